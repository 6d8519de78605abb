/*
 * Matches labelled rows to result rows by the text of the input cells they share. The calls go in
 * the order read, bind, labelOfRow for each result row, then finish. Parsed rows wait in rows_
 * until bind knows which columns form the key and moves them into the map entries_; labelOfRow
 * then looks rows up there and marks them, and finish searches for one left unmarked. Both sides
 * build their keys with keyOf, so a match needs equal text in every key column.
 */
#include "summary/label_book.hpp"

#include <algorithm>
#include <utility>

#include "core/csv.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace {

// Several columns may share a name; the n-th of a name in the labels file
// is the n-th of that name in the results.
std::optional<size_t> nthColumn(const std::vector<std::string>& header, std::string_view name,
                                size_t nth) {
  for (size_t k = 0; k < header.size(); ++k) {
    // The count goes down only where the name matches, since && skips the decrement otherwise.
    // With the header a, b, a and nth 1, the first a takes nth to 0 and position 2 is returned.
    if (header[k] == name && nth-- == 0) return k;
  }
  return std::nullopt;
}

}  // namespace

std::string LabelBook::at(size_t line) const {
  return "line " + std::to_string(line) + " of the labels file " + quotePath(path_);
}

Expected<LabelBook> LabelBook::read(std::string_view bytes, std::string path) {
  LabelBook book;
  book.path_ = std::move(path);
  // Its own delimiter: a sample is often labelled in a spreadsheet and saved
  // again, which may change it.
  CsvReader reader({}, std::nullopt);
  reader.feed(bytes);
  reader.finish();
  CsvRecord record;
  for (;;) {
    const CsvReader::Step step = reader.next(record);
    if (step == CsvReader::Step::End) break;
    if (step == CsvReader::Step::Failed) {
      return Failure{malformedCsvAt(book.at(reader.error().line), reader.error().message)};
    }
    if (step != CsvReader::Step::Record) continue;
    // The first record becomes the header. Every later one must have as many fields, which is what
    // lets bind index a row by header positions without checking bounds.
    if (book.header_.empty()) {
      book.header_ = record.fields;
      continue;
    }
    if (record.fields.size() != book.header_.size()) {
      return Failure{malformedCsvAt(book.at(record.line), std::to_string(record.fields.size()) +
                                                              " fields where the header has " +
                                                              std::to_string(book.header_.size()))};
    }
    book.rows_.push_back(std::move(record.fields));
    // Kept in step with rows_: the same index gives a row and its line.
    book.rowLines_.push_back(record.line);
  }
  const auto truth = std::find(book.header_.begin(), book.header_.end(), kTruthColumn);
  if (truth == book.header_.end()) {
    return errorFailure("the labels file " + quotePath(book.path_) + " has no column " +
                        quote(kTruthColumn));
  }
  book.truthAt_ = static_cast<size_t>(truth - book.header_.begin());
  return book;
}

Expected<void> LabelBook::bind(const std::vector<std::string>& header, size_t inputColumns) {
  std::vector<size_t> labelPositions;
  std::unordered_map<std::string, size_t> seen;
  for (size_t k = 0; k < header_.size(); ++k) {
    if (k == truthAt_) continue;
    // The count in seen starts at 0 for a new name and grows with each use, so a second column
    // named id is looked up as the second id of the results.
    const std::optional<size_t> column = nthColumn(header, header_[k], seen[header_[k]]++);
    if (!column) {
      return errorFailure("the labels file " + quotePath(path_) + " has a column " +
                          quote(header_[k]) + " that the results do not have");
    }
    if (*column >= inputColumns) continue;  // an answer's column, which may be reformatted
    // Both lists grow together, so the n-th cell of a labels key and the n-th cell of a results
    // key come from columns of the same name.
    labelPositions.push_back(k);
    resultPositions_.push_back(*column);
  }
  if (labelPositions.empty()) {
    return errorFailure("the labels file " + quotePath(path_) +
                        " has none of the input columns that tell the results' rows apart");
  }
  for (size_t row = 0; row < rows_.size(); ++row) {
    const Entry entry{rowLines_[row], labelOf(rows_[row][truthAt_]), 0};
    // emplace leaves an existing entry as it is, so for a duplicate key place points to the
    // earlier row, whose line the message names.
    const auto [place, added] = entries_.emplace(keyOf(rows_[row], labelPositions), entry);
    if (!added) {
      return errorFailure(at(entry.line) + " has the same input cells as its line " +
                          std::to_string(place->second.line));
    }
  }
  rows_.clear();
  rows_.shrink_to_fit();
  return {};
}

std::string LabelBook::keyOf(const std::vector<std::string>& cells,
                             const std::vector<size_t>& positions) const {
  // Each cell after its length, so that no two rows' cells join alike.
  std::string key;
  // The cells "ab", "c" give 2:ab1:c and "a", "bc" give 1:a2:bc, where plain joining would make
  // both abc.
  for (const size_t position : positions) {
    const std::string& cell = cells[position];
    key += std::to_string(cell.size());
    key += ':';
    key += cell;
  }
  return key;
}

Expected<Label> LabelBook::labelOfRow(const std::vector<std::string>& cells, size_t line) {
  const auto found = entries_.find(keyOf(cells, resultPositions_));
  if (found == entries_.end()) return Label::None;
  Entry& entry = found->second;
  // Zero means not matched yet, so callers must pass line numbers that start at 1.
  if (entry.matched != 0) {
    return errorFailure(at(entry.line) + " matches two rows of the results, at lines " +
                        std::to_string(entry.matched) + " and " + std::to_string(line) +
                        ": add a column that tells them apart, such as an id");
  }
  entry.matched = line;
  return entry.label;
}

Expected<void> LabelBook::finish() const {
  const Entry* first = nullptr;
  for (const auto& [key, entry] : entries_) {
    // The map has no useful order, so the smallest line is sought; the message then names the
    // first unmatched row of the file.
    if (entry.matched == 0 && (first == nullptr || entry.line < first->line)) first = &entry;
  }
  if (first == nullptr) return {};
  return errorFailure(at(first->line) + " matches no row of the results");
}
