/*
 * Turns bytes into CSV records and records back into bytes, and finds where the last whole record
 * of a byte stream ends. Reading is a state machine: feed() buffers input, and next() runs the
 * current state's handler over and over until a record is ready, the buffer is used up or a
 * failure is recorded. The handlers share the read position, the fields gathered so far and the
 * line count, so a record may span many chunks. Once finish() was called, a used-up buffer means
 * the end of the input instead of a request for more.
 */
#include "core/csv.hpp"

#include <algorithm>
#include <utility>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

CsvReader::CsvReader(CsvLimits limits) : limits_(limits) {}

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
  // Each handler takes at least one byte, moves to another state or fails, so the loop cannot
  // stall.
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
    // Checked first: a handler may still change the state after takeOrdinary() has failed on the
    // byte limit.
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
  if (c == ',') {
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
  } else if (c == ',') {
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
// comma when `commaStops`. A plain loop: find_first_of makes a call per byte.
size_t CsvReader::ordinaryRun(bool commaStops) const {
  size_t end = pos_;
  for (; end < input_.size(); ++end) {
    const char c = input_[end];
    if (c == '"' || isLineBreak(c) || (c == ',' && commaStops)) break;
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

bool needsQuotes(std::string_view field) {
  for (const char c : field) {
    if (c == ',' || c == '"' || isLineBreak(c)) return true;
  }
  // An empty field has no front or back to look at, and needs no quotes here: appendCsvLine()
  // handles the one that stands alone.
  if (!field.empty() && (isBlank(field.front()) || isBlank(field.back()))) return true;
  return field.starts_with(kByteOrderMark);
}

}  // namespace

void appendCsvField(std::string& out, std::string_view field) {
  if (!needsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    // Doubles a quote inside the field: `a"b` is written as `"a""b"`.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendCsvLine(std::string& out, std::span<const std::string> fields) {
  if (fields.size() == 1 && fields.front().empty()) {
    out += "\"\"";
  } else {
    for (size_t k = 0; k < fields.size(); ++k) {
      if (k != 0) out += ',';
      appendCsvField(out, fields[k]);
    }
  }
  out += '\n';
}

std::string csvLine(std::span<const std::string> fields) {
  std::string line;
  appendCsvLine(line, fields);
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
