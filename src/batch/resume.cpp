/*
 * Decides whether a batch may go on writing to an existing output file, in two passes over its
 * bytes. ResumeScanner counts the whole rows chunk by chunk, and finish() turns the count and the
 * cut position into a plan. KeptRowChecker then reads the kept bytes again and compares them, row
 * by row, with the input. Each class has a CSV path, built on the CSV reader, and a JSON lines
 * path that finds the line breaks itself. In both, the first refusal sticks.
 */
#include "batch/resume.hpp"

#include <algorithm>
#include <utility>

#include "core/json_writer.hpp"
#include "core/messages.hpp"

namespace {

// An output record is an input record (at most the reader's default limits)
// plus the result columns, which may hold a long error body, each quote of
// it doubled: far below this, which still bounds what a damaged file costs.
constexpr CsvLimits kOutputLimits{size_t{64} << 20, CsvLimits{}.maxFields + 8};

// Enough of a line to hold {"row":N, for any 64-bit N.
constexpr size_t kLineStartKept = 32;

// The comma closes the number: without it, a line for row 12 would pass as row 1. The longest
// start, with a 20-digit number, takes 28 characters and so fits in the kept part.
std::string expectedLineStart(uint64_t row) {
  return "{\"row\":" + std::to_string(row) + ",";
}

}  // namespace

ResumeScanner::ResumeScanner(BatchFormat format, std::vector<std::string> header)
    : format_(format), header_(std::move(header)), reader_(kOutputLimits) {}

void ResumeScanner::refuse(std::string message) {
  if (!refusal_) refusal_ = cannotResumeText(std::move(message));
}

void ResumeScanner::feed(std::string_view chunk) {
  if (refusal_) return;
  if (format_ == BatchFormat::Csv) {
    feedCsv(chunk);
  } else {
    feedJsonLines(chunk);
  }
  // Moved on only after the chunk is handled: both paths take offset_ as the file position of the
  // chunk's first byte.
  offset_ += chunk.size();
}

void ResumeScanner::feedCsv(std::string_view chunk) {
  whole_.feed(chunk);
  pending_ += chunk;
  if (pending_.size() > kOutputLimits.maxRecordBytes) {
    return refuse("the output file ends in a record longer than any this program writes");
  }
  // The file position of the first byte in pending_. With 100 bytes fed before, a chunk of 50 and
  // 70 bytes pending, it is 80; if the last whole record ends at 130, the first 50 pending bytes
  // go to the reader and 20 stay.
  const uint64_t pendingStart = offset_ + chunk.size() - pending_.size();
  if (whole_.end() <= pendingStart) return;
  const auto complete = static_cast<size_t>(whole_.end() - pendingStart);
  reader_.feed(std::string_view(pending_).substr(0, complete));
  pending_.erase(0, complete);
  plan_.keepBytes = whole_.end();
  drainCsv();
}

void ResumeScanner::drainCsv() {
  for (;;) {
    switch (reader_.next(record_)) {
      case CsvReader::Step::Record:
        if (!headerSeen_) {
          headerSeen_ = true;
          if (record_.fields != header_) {
            return refuse("the output file's header is not the one this run writes");
          }
        } else if (record_.fields.size() != header_.size()) {
          return refuse("line " + std::to_string(record_.line) + " of the output file has " +
                        std::to_string(record_.fields.size()) + " fields, its header " +
                        std::to_string(header_.size()));
        } else {
          ++plan_.rowsDone;
        }
        break;
      case CsvReader::Step::Failed:
        return refuse("malformed CSV in the output file at line " +
                      std::to_string(reader_.error().line) + ": " + reader_.error().message);
      case CsvReader::Step::NeedInput:
      case CsvReader::Step::End:
        return;
    }
  }
}

void ResumeScanner::feedJsonLines(std::string_view chunk) {
  for (size_t pos = 0; pos < chunk.size() && !refusal_;) {
    const size_t lineEnd = chunk.find('\n', pos);
    const size_t end = lineEnd == std::string_view::npos ? chunk.size() : lineEnd;
    if (lineStart_.size() < kLineStartKept) {
      lineStart_ += chunk.substr(pos, std::min(end - pos, kLineStartKept - lineStart_.size()));
    }
    // A line still without its break leaves keepBytes at the end of the line before, which is
    // where the file is cut if no more bytes come.
    if (lineEnd == std::string_view::npos) break;
    endJsonLine();
    plan_.keepBytes = offset_ + lineEnd + 1;
    pos = lineEnd + 1;
  }
}

void ResumeScanner::endJsonLine() {
  const uint64_t row = plan_.rowsDone + 1;
  if (!lineStart_.starts_with(expectedLineStart(row))) {
    return refuse("line " + std::to_string(row) + " of the output file is not row " +
                  std::to_string(row) + " of a batch");
  }
  ++plan_.rowsDone;
  lineStart_.clear();
}

Expected<ResumePlan> ResumeScanner::finish() {
  // Only CSV has a header to plan for. A file with no whole record gives keepBytes 0 and
  // writeHeader true; one with just a whole header keeps it and gives rowsDone 0.
  if (format_ == BatchFormat::Csv && !refusal_) {
    reader_.finish();
    drainCsv();
    plan_.writeHeader = !headerSeen_;
  }
  if (refusal_) return Failure{*refusal_};
  return plan_;
}

namespace {

constexpr std::string_view kOriginMember = "\"country_of_origin\"";

// Whether a one-line JSON answer has a "country_of_origin" member. Inside a
// string every quote is escaped, so the quoted name followed by a colon is
// only ever a member's name.
bool holdsOriginMember(std::string_view answer) {
  for (size_t at = answer.find(kOriginMember); at != std::string_view::npos;
       at = answer.find(kOriginMember, at + 1)) {
    size_t next = at + kOriginMember.size();
    while (next < answer.size() && (answer[next] == ' ' || answer[next] == '\t')) ++next;
    if (next < answer.size() && answer[next] == ':') return true;
  }
  return false;
}

std::string_view queryName(QueryKind query) {
  return query == QueryKind::Origin ? "origin" : "gender";
}

std::string otherRow(uint64_t row) {
  const std::string number = std::to_string(row);
  return "row " + number + " of the output file is not row " + number + " of the input";
}

}  // namespace

KeptRowChecker::KeptRowChecker(BatchFormat format, QueryKind query,
                               std::span<const std::string> inputHeader, FormulaCells formulas)
    : format_(format),
      query_(query),
      formulas_(formulas),
      width_(inputHeader.size()),
      memberNames_(jsonMemberNames(inputHeader)),
      reader_(kOutputLimits) {}

KeptRowChecker::Step KeptRowChecker::refuse(std::string message) {
  if (refusal_.empty()) refusal_ = cannotResumeText(std::move(message));
  return Step::Refused;
}

void KeptRowChecker::feed(std::string_view chunk) {
  if (format_ == BatchFormat::Csv) {
    reader_.feed(chunk);
  } else {
    // Checked lines are dropped once per chunk, not after each match, which would shift the
    // remaining bytes every time. checked_ is an index into pending_, so it must go back to 0 with
    // them.
    pending_.erase(0, checked_);
    checked_ = 0;
    pending_ += chunk;
  }
}

KeptRowChecker::Step KeptRowChecker::check(uint64_t row, std::span<const std::string> cells) {
  if (!refusal_.empty()) return Step::Refused;
  return format_ == BatchFormat::Csv ? checkCsv(row, cells) : checkJsonLine(row, cells);
}

KeptRowChecker::Step KeptRowChecker::checkCsv(uint64_t row, std::span<const std::string> cells) {
  for (;;) {
    switch (reader_.next(record_)) {
      case CsvReader::Step::Record:
        break;
      case CsvReader::Step::NeedInput:
        return Step::NeedInput;
      case CsvReader::Step::End:
      case CsvReader::Step::Failed:
        // The plan counted these rows in these bytes.
        return refuse(std::string(kOutputChangedWhileRead));
    }
    // The reader returns the header as a record too, so it is passed over once; ResumeScanner is
    // what compares its names.
    if (!headerRead_) {
      headerRead_ = true;
      continue;
    }
    const std::vector<std::string>& fields = record_.fields;
    // The output holds each cell as this run writes it.
    const auto written = [&](const std::string& cell, const std::string& field) {
      return formulas_ == FormulaCells::AsTheyAre ? cell == field
                                                  : outputCell(cell, formulas_) == field;
    };
    // The sizes are tested first because std::equal takes its length from cells alone and would
    // read past the end of a shorter fields. Only the first width_ fields are compared; the result
    // columns after them are not.
    if (fields.size() < width_ || cells.size() != width_ ||
        !std::equal(cells.begin(), cells.end(), fields.begin(), written)) {
      return refuse(otherRow(row));
    }
    return Step::Matched;
  }
}

KeptRowChecker::Step KeptRowChecker::checkJsonLine(uint64_t row,
                                                   std::span<const std::string> cells) {
  const size_t lineEnd = pending_.find('\n', checked_);
  if (lineEnd == std::string::npos) return Step::NeedInput;
  const std::string_view line = std::string_view(pending_).substr(checked_, lineEnd - checked_);
  // The expected text grows member by member, and the line must start with it at each step, so the
  // place of the first mismatch picks the message: a differing name means other columns, a
  // differing cell another row. For row 3, a member city and a cell Oslo, it grows from {"row":3
  // to {"row":3,"city": and then to {"row":3,"city":"Oslo". Encoded text is compared, so the line
  // must be escaped just as appendJsonString does it.
  std::string expected = "{\"row\":" + std::to_string(row);
  if (!line.starts_with(expected)) return refuse(otherRow(row));
  const size_t count = std::min(memberNames_.size(), cells.size());
  for (size_t k = 0; k < count; ++k) {
    expected += ',';
    appendJsonString(expected, memberNames_[k]);
    expected += ':';
    if (!line.starts_with(expected)) {
      return refuse("row " + std::to_string(row) +
                    " of the output file holds other columns than the input's");
    }
    appendJsonString(expected, cells[k]);
    if (!line.starts_with(expected)) return refuse(otherRow(row));
  }
  const std::string_view rest = line.substr(expected.size());
  // An error does not tell which query was asked, so a line with one passes for either; only an
  // answer is held against query_.
  if (rest.starts_with(",\"answer\":")) {
    const bool origin = holdsOriginMember(rest);
    if (origin != (query_ == QueryKind::Origin)) {
      return refuse("row " + std::to_string(row) + " of the output file holds " +
                    std::string(queryName(origin ? QueryKind::Origin : QueryKind::Gender)) +
                    " answers, this run asks for " + std::string(queryName(query_)));
    }
  } else if (!rest.starts_with(",\"error\":")) {
    return refuse("row " + std::to_string(row) +
                  " of the output file holds other columns than the input's");
  }
  checked_ = lineEnd + 1;
  return Step::Matched;
}
