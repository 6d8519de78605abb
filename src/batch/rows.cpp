#include "batch/rows.hpp"

#include <utility>

#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace {

constexpr std::string_view kNoIdentifier = "Error: the row has no first_name, full_name or email";

std::string_view cell(const std::vector<std::string>& cells, const CsvColumns& columns,
                      CsvColumn column) {
  const std::optional<size_t> index = columns[column];
  return index ? std::string_view(cells[*index]) : std::string_view();
}

void addWhenGiven(Payload& payload, std::string_view name, std::string_view value) {
  if (!value.empty()) payload.emplace(name, value);
}

// The same members as the single gender query: the first identifier given,
// then each narrowing member that is not empty.
Payload genderPayload(const std::vector<std::string>& cells, const CsvColumns& columns) {
  Payload payload;
  for (const CsvColumn column : {CsvColumn::FirstName, CsvColumn::FullName, CsvColumn::Email}) {
    const std::string_view value = cell(cells, columns, column);
    if (!value.empty()) {
      payload.emplace(kCsvColumnNames[static_cast<size_t>(column)], value);
      break;
    }
  }
  if (payload.empty()) return payload;
  addWhenGiven(payload, "country", cell(cells, columns, CsvColumn::Country));
  addWhenGiven(payload, "locale", cell(cells, columns, CsvColumn::Locale));
  addWhenGiven(payload, "ip", cell(cells, columns, CsvColumn::Ip));
  return payload;
}

// Every identifier given, as the single origin query sends them.
Payload originPayload(const std::vector<std::string>& cells, const CsvColumns& columns) {
  Payload payload;
  for (const CsvColumn column : {CsvColumn::FirstName, CsvColumn::FullName, CsvColumn::Email}) {
    addWhenGiven(payload, kCsvColumnNames[static_cast<size_t>(column)],
                 cell(cells, columns, column));
  }
  return payload;
}

}  // namespace

std::string requestKey(const BatchRequest& request) {
  std::string key;
  key.reserve(request.method.size() + request.path.size() + request.body.size() + 2);
  key += request.method;
  key += ' ';
  key += request.path;
  key += ' ';
  key += request.body;
  return key;
}

std::optional<std::string> headerProblem(std::span<const std::string> header,
                                         const CsvColumns& columns) {
  if (columns.hasIdentifier()) return std::nullopt;
  // Quoted one by one, so that a name holding a comma or a line break
  // still shows where it ends, on one line.
  std::string message =
      "Error: the header names none of the columns first_name, full_name and email; it has:";
  for (const std::string& name : header) {
    message += ' ';
    message += quote(name);
  }
  return message;
}

std::variant<BatchRow, CsvError> prepareRow(BatchQuery query, const CsvColumns& columns,
                                            size_t headerWidth, CsvRecord record) {
  if (record.fields.size() > headerWidth) {
    return CsvError{record.line, "the row has " + std::to_string(record.fields.size()) +
                                     " fields, the header " + std::to_string(headerWidth)};
  }
  BatchRow row;
  row.cells = std::move(record.fields);
  row.cells.resize(headerWidth);
  const bool gender = query == BatchQuery::Gender;
  const Payload payload =
      gender ? genderPayload(row.cells, columns) : originPayload(row.cells, columns);
  if (payload.empty()) {
    row.request = std::string(kNoIdentifier);
  } else {
    row.request = BatchRequest{"POST", gender ? "/v2/gender" : "/v2/country-of-origin",
                               writeJsonObject(payload)};
  }
  return row;
}

std::string malformedInputMessage(const CsvError& error) {
  return "Error: malformed CSV at line " + std::to_string(error.line) + ": " + error.message;
}
