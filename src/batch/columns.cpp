/*
 * Records where each known column sits in a header; slots are filled by name order and read by
 * enum value, so kInputColumnNames must follow InputColumn.
 */
#include "batch/columns.hpp"

#include "core/text.hpp"

bool InputColumns::hasIdentifier() const {
  // Tests presence, not position: a column at index 0 counts.
  return (*this)[InputColumn::FirstName] || (*this)[InputColumn::FullName] ||
         (*this)[InputColumn::Email];
}

InputColumns findInputColumns(std::span<const std::string> header) {
  InputColumns columns;
  for (size_t column = 0; column < header.size(); ++column) {
    for (size_t known = 0; known < kInputColumnNames.size(); ++known) {
      // For "email,EMAIL" the filled slot stays 0.
      if (!columns.index[known] &&
          equalsIgnoringAsciiCase(header[column], kInputColumnNames[known])) {
        columns.index[known] = column;
      }
    }
  }
  return columns;
}
