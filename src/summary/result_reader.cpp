/*
 * Holds back the first bytes of the input until they show which result format it is, then hands
 * them to that format's row reader and passes later calls on to it. feed() fills pending_ only
 * while rows_ is null; next() runs the detection, after which format_ and rows_ are both set and
 * pending_ is empty. Before that the accessors answer with defaults.
 */
#include "summary/result_reader.hpp"

#include <algorithm>
#include <utility>

#include "core/result_formats.hpp"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What is known before the format is: nothing.
const std::string kNoMessage;
// An object with static lifetime, like kNoMessage, because the accessors return references.
const std::vector<std::string> kNoCells;

}  // namespace

ResultReader::ResultReader(std::optional<std::string> groupColumn,
                           std::optional<std::string> truthColumn, std::optional<char> delimiter)
    : groupColumn_(std::move(groupColumn)),
      truthColumn_(std::move(truthColumn)),
      delimiter_(delimiter) {}

void ResultReader::feed(std::string_view chunk) {
  if (rows_) {
    rows_->feed(chunk);
  } else {
    pending_.append(chunk);
  }
}

void ResultReader::finish() {
  finished_ = true;
  if (rows_) rows_->finish();
}

// The format is picked once the first byte that is neither blank nor part
// of a byte order mark is known, or the input ended without one. Its reader
// is fed every byte from the start.
bool ResultReader::detectFormat() {
  std::string_view rest = pending_;
  if (rest.starts_with(kByteOrderMark)) {
    rest.remove_prefix(kByteOrderMark.size());
  } else if (!finished_ && kByteOrderMark.starts_with(rest)) {
    // A mark may be split between chunks: after EF BB the next byte decides, so the choice waits.
    // An empty buffer is a prefix too and waits the same way.
    return false;
  }
  const auto first = std::find_if_not(rest.begin(), rest.end(), isBlank);
  if (first == rest.end() && !finished_) return false;
  format_ =
      &resultFormatStartingWith(first == rest.end() ? std::nullopt : std::optional<char>(*first));
  // The column names are moved out, so this can run only once; next() asks for it only while rows_
  // is null.
  rows_ = format_->rowReader(std::move(groupColumn_), std::move(truthColumn_), delimiter_);
  // Feeds pending_, not rest, so that the reader sees the byte order mark itself.
  rows_->feed(pending_);
  // A finish() that came before the detection had no reader to tell, so it is passed on here.
  if (finished_) rows_->finish();
  pending_.clear();
  pending_.shrink_to_fit();
  return true;
}

ResultReader::Step ResultReader::next(ResultRow& row) {
  if (!rows_ && !detectFormat()) return Step::NeedInput;
  return rows_->next(row);
}

const std::string& ResultReader::warning() const {
  return rows_ ? rows_->warning() : kNoMessage;
}

const std::string& ResultReader::message() const {
  return rows_ ? rows_->message() : kNoMessage;
}

std::string_view ResultReader::formatDescription() const {
  return format_ ? format_->description() : std::string_view();
}

bool ResultReader::givesCells() const {
  return rows_ && rows_->givesCells();
}

const std::vector<std::string>& ResultReader::header() const {
  return rows_ ? rows_->header() : kNoCells;
}

size_t ResultReader::inputColumnCount() const {
  return rows_ ? rows_->inputColumnCount() : 0;
}

const std::vector<std::string>& ResultReader::cells() const {
  return rows_ ? rows_->cells() : kNoCells;
}

bool ResultReader::sawByteOrderMark() const {
  return rows_ && rows_->sawByteOrderMark();
}

char ResultReader::delimiter() const {
  return rows_ ? rows_->delimiter() : ',';
}
