#include "core/csv.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// Where the header line that `text` begins ends (just before its line
// break outside quotes), after the empty lines before it; npos when no such
// line break comes. `start`: where the header begins.
size_t headerLineEnd(std::string_view text, size_t& start) {
  start = 0;
  while (start < text.size() && isLineBreak(text[start])) ++start;
  bool inQuotes = false;
  for (size_t k = start; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && isLineBreak(c)) {
      return k;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Delimiters

namespace {

// Quotes are only counted, as in CsvWholeRecords: exact for a well-formed
// header, and a malformed one fails when it is read anyway.
// The delimiter of a header that `text` begins, past the byte order mark.
char headerDelimiter(std::string_view text) {
  size_t start = 0;
  const size_t end = std::min(headerLineEnd(text, start), text.size());
  size_t counts[std::size(kCsvDelimiters)] = {};
  bool inQuotes = false;
  for (size_t k = start; k < end; ++k) {
    const char c = text[k];
    if (c == '"') inQuotes = !inQuotes;
    if (inQuotes) continue;
    for (size_t d = 0; d < std::size(kCsvDelimiters); ++d) {
      if (c == kCsvDelimiters[d]) ++counts[d];
    }
  }
  size_t best = 0;
  for (size_t d = 1; d < std::size(kCsvDelimiters); ++d) {
    if (counts[d] > counts[best]) best = d;
  }
  return kCsvDelimiters[best];
}

}  // namespace

char detectCsvDelimiter(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return headerDelimiter(text);
}

std::string_view csvDelimiterName(char delimiter) {
  switch (delimiter) {
    case ',':
      return ",";
    case ';':
      return ";";
    case '\t':
      return "tab";
    default:
      return "?";
  }
}

std::optional<char> csvDelimiterNamed(std::string_view name) {
  for (const char delimiter : kCsvDelimiters) {
    if (name == csvDelimiterName(delimiter)) return delimiter;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading

CsvReader::CsvReader(CsvLimits limits, std::optional<char> delimiter)
    : limits_(limits), delimiter_(delimiter) {}

void CsvReader::feed(std::string_view chunk) {
  if (finished_) return;
  // Drops the bytes already read, so that the buffer holds the unread rest and the new chunk; pos_
  // has to return to 0 with them.
  input_.erase(0, pos_);
  pos_ = 0;
  input_.append(chunk);
}

void CsvReader::finish() {
  finished_ = true;
}

CsvReader::Step CsvReader::next(CsvRecord& record) {
  if (failed_) return Step::Failed;
  if (!byteOrderMarkChecked_ && !skipByteOrderMark()) return Step::NeedInput;
  if (!delimiter_ && !findDelimiter()) return Step::NeedInput;
  while (pos_ < input_.size()) {
    switch (state_) {
      case State::RecordStart:
        readRecordStart();
        break;
      case State::FieldStart:
        readFieldStart();
        break;
      case State::Unquoted:
        readUnquoted(record);
        break;
      case State::Quoted:
        readQuoted();
        break;
      case State::QuoteInQuoted:
        readQuoteInQuoted(record);
        break;
    }
    if (failed_) return Step::Failed;
    if (recordReady_) {
      recordReady_ = false;
      return Step::Record;
    }
  }
  input_.clear();
  pos_ = 0;
  if (!finished_) return Step::NeedInput;
  return readEndOfInput(record);
}

// Waits until the first three bytes are known, as the mark may be split
// across chunks.
bool CsvReader::skipByteOrderMark() {
  const std::string_view unread = std::string_view(input_).substr(pos_);
  const size_t known = std::min(unread.size(), kByteOrderMark.size());
  // Compares as many bytes as are there: a lone EF still matches and waits for more, while "a"
  // differs at once. After finish() a partial mark is left in place as data.
  if (unread.substr(0, known) == kByteOrderMark.substr(0, known)) {
    if (known < kByteOrderMark.size() && !finished_) return false;
    if (known == kByteOrderMark.size()) {
      pos_ += known;
      sawByteOrderMark_ = true;
    }
  }
  byteOrderMarkChecked_ = true;
  return true;
}

// Waits for the header line's end, or the record limit's worth of it, or
// the end of the input.
bool CsvReader::findDelimiter() {
  const std::string_view unread = std::string_view(input_).substr(pos_);
  size_t start = 0;
  const size_t end = headerLineEnd(unread, start);
  if (end == std::string_view::npos && !finished_ &&
      unread.size() - start <= limits_.maxRecordBytes) {
    return false;
  }
  const size_t header = std::min(unread.size() - start, limits_.maxRecordBytes);
  delimiter_ = headerDelimiter(unread.substr(0, start + header));
  return true;
}

void CsvReader::readRecordStart() {
  const char c = input_[pos_];
  if (isLineBreak(c)) {
    takeLineBreak(c);  // an empty line, or the LF of a CRLF
    return;
  }
  recordLine_ = line_;
  recordBytes_ = 0;
  fields_.clear();
  if (startField()) state_ = State::FieldStart;
}

void CsvReader::readFieldStart() {
  if (input_[pos_] == '"') {
    quoteLine_ = line_;
    takeOrdinary(1);
    state_ = State::Quoted;
  } else {
    // The byte stays unread, since it may be the comma or line break that ends an empty field, as
    // the second comma of `a,,b` does.
    state_ = State::Unquoted;
  }
}

void CsvReader::readUnquoted(CsvRecord& record) {
  if (const size_t run = ordinaryRun(true); run != 0) {
    fields_.back().append(input_, pos_, run);
    takeOrdinary(run);
    return;
  }
  const char c = input_[pos_];
  if (c == *delimiter_) {
    takeOrdinary(1);
    if (startField()) state_ = State::FieldStart;
  } else if (c == '"') {
    fail(line_, "quote inside an unquoted field");
  } else {
    takeLineBreak(c);
    emitRecord(record);
  }
}

void CsvReader::readQuoted() {
  if (const size_t run = ordinaryRun(false); run != 0) {
    fields_.back().append(input_, pos_, run);
    takeOrdinary(run);
    return;
  }
  const char c = input_[pos_];
  if (c == '"') {
    takeOrdinary(1);
    state_ = State::QuoteInQuoted;
  } else {
    fields_.back() += c;
    takeLineBreak(c);
    // takeLineBreak() counts lines but no record bytes, so a break kept as data is added here; one
    // that ends a record is not counted.
    addRecordBytes(1);
  }
}

void CsvReader::readQuoteInQuoted(CsvRecord& record) {
  const char c = input_[pos_];
  if (c == '"') {
    fields_.back() += '"';
    takeOrdinary(1);
    state_ = State::Quoted;
  } else if (c == *delimiter_) {
    takeOrdinary(1);
    if (startField()) state_ = State::FieldStart;
  } else if (isLineBreak(c)) {
    takeLineBreak(c);
    emitRecord(record);
  } else {
    fail(line_, "text after a closing quote");
  }
}

CsvReader::Step CsvReader::readEndOfInput(CsvRecord& record) {
  switch (state_) {
    case State::RecordStart:
      return Step::End;
    case State::Quoted:
      fail(quoteLine_, "unclosed quote");
      return Step::Failed;
    // Input ending in `a,` stops here with a second, empty field begun; in QuoteInQuoted the last
    // quote read was the closing one.
    case State::FieldStart:
    case State::Unquoted:
    case State::QuoteInQuoted:
      break;
  }
  // A last record without a line break.
  emitRecord(record);
  // The record is returned directly, not through the loop in next(). The state is RecordStart
  // again, so the next call gives End.
  recordReady_ = false;
  return Step::Record;
}

// The length of the unread bytes before the first quote or line break, or
// delimiter when `delimiterStops`. A plain loop: find_first_of makes a call
// per byte.
size_t CsvReader::ordinaryRun(bool delimiterStops) const {
  const char delimiter = *delimiter_;
  size_t end = pos_;
  for (; end < input_.size(); ++end) {
    const char c = input_[end];
    if (c == '"' || isLineBreak(c) || (c == delimiter && delimiterStops)) break;
  }
  return end - pos_;
}

void CsvReader::takeOrdinary(size_t length) {
  pos_ += length;
  // Without this, the LF in CR, "a", LF would pass for the second half of a CRLF and not be
  // counted.
  afterCr_ = false;
  addRecordBytes(length);
}

void CsvReader::takeLineBreak(char c) {
  ++pos_;
  if (c == '\r' || !afterCr_) ++line_;
  afterCr_ = c == '\r';
}

bool CsvReader::addRecordBytes(size_t count) {
  recordBytes_ += count;
  // Separating commas and the quotes around or inside fields count too; a record of exactly the
  // limit passes.
  if (recordBytes_ <= limits_.maxRecordBytes) return true;
  fail(recordLine_, "record longer than " + std::to_string(limits_.maxRecordBytes) + " bytes");
  return false;
}

bool CsvReader::startField() {
  if (fields_.size() == limits_.maxFields) {
    fail(recordLine_, "record of more than " + std::to_string(limits_.maxFields) + " fields");
    return false;
  }
  fields_.emplace_back();
  return true;
}

// Hands the strings over and takes back the caller's emptied list. Reusing
// the strings too would save allocations, but each would keep the capacity
// of the longest field it ever held: memory would follow the whole input.
void CsvReader::emitRecord(CsvRecord& record) {
  record.fields.clear();
  record.fields.swap(fields_);
  record.line = recordLine_;
  state_ = State::RecordStart;
  recordReady_ = true;
}

void CsvReader::fail(size_t line, std::string message) {
  // Keeps the first error, as a handler can fail twice in one step: a comma may exceed the byte
  // limit and then the field limit.
  if (failed_) return;
  failed_ = true;
  error_ = CsvError{line, std::move(message)};
}

// ---------------------------------------------------------------------------
// Writing

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool needsQuotes(std::string_view field, char delimiter) {
  for (const char c : field) {
    if (c == delimiter || c == ',' || c == '"' || isLineBreak(c)) return true;
  }
  if (!field.empty() && (isBlank(field.front()) || isBlank(field.back()))) return true;
  return field.starts_with(kByteOrderMark);
}

}  // namespace

void appendCsvField(std::string& out, std::string_view field, char delimiter) {
  if (!needsQuotes(field, delimiter)) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendCsvLine(std::string& out, std::span<const std::string> fields, char delimiter) {
  if (fields.size() == 1 && fields.front().empty()) {
    out += "\"\"";
  } else {
    for (size_t k = 0; k < fields.size(); ++k) {
      if (k != 0) out += delimiter;
      appendCsvField(out, fields[k], delimiter);
    }
  }
  out += '\n';
}

std::string csvLine(std::span<const std::string> fields, char delimiter) {
  std::string line;
  appendCsvLine(line, fields, delimiter);
  return line;
}

// ---------------------------------------------------------------------------
// Whole records of a written file

void CsvWholeRecords::feed(std::string_view chunk) {
  for (size_t k = 0; k < chunk.size(); ++k) {
    const char c = chunk[k];
    if (c == '"') {
      // A doubled quote flips this twice and so leaves it unchanged. The value carries over to the
      // next chunk, which may begin inside a quoted field.
      inQuotes_ = !inQuotes_;
    } else if (!inQuotes_ && isLineBreak(c)) {
      // offset_ counts the bytes of earlier chunks: after "a\n", the chunk "b\nc" has its break at
      // k = 1, giving 2 + 1 + 1 = 4. In a CRLF the LF moves the end on by one.
      end_ = offset_ + k + 1;
    }
  }
  offset_ += chunk.size();
}

uint64_t wholeRecordsEnd(std::string_view bytes) {
  CsvWholeRecords scanner;
  scanner.feed(bytes);
  return scanner.end();
}
