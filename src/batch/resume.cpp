#include "batch/resume.hpp"

#include <algorithm>
#include <utility>

namespace {

constexpr std::string_view kCannotResume = "Error: cannot resume: ";

// An output record is an input record (at most the reader's default limits)
// plus the result columns, which may hold a long error body, each quote of
// it doubled: far below this, which still bounds what a damaged file costs.
constexpr CsvLimits kOutputLimits{size_t{64} << 20, CsvLimits{}.maxFields + 8};

// Enough of a line to hold {"row":N, for any 64-bit N.
constexpr size_t kLineStartKept = 32;

std::string expectedLineStart(uint64_t row) {
  return "{\"row\":" + std::to_string(row) + ",";
}

}  // namespace

ResumeScanner::ResumeScanner(BatchFormat format, std::vector<std::string> header)
    : format_(format), header_(std::move(header)), reader_(kOutputLimits) {}

void ResumeScanner::refuse(std::string message) {
  if (!refusal_) refusal_ = std::string(kCannotResume) + std::move(message);
}

void ResumeScanner::feed(std::string_view chunk) {
  if (refusal_) return;
  if (format_ == BatchFormat::Csv) {
    feedCsv(chunk);
  } else {
    feedJsonLines(chunk);
  }
  offset_ += chunk.size();
}

void ResumeScanner::feedCsv(std::string_view chunk) {
  whole_.feed(chunk);
  pending_ += chunk;
  if (pending_.size() > kOutputLimits.maxRecordBytes) {
    return refuse("the output file ends in a record longer than any this program writes");
  }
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
  if (format_ == BatchFormat::Csv && !refusal_) {
    reader_.finish();
    drainCsv();
    plan_.writeHeader = !headerSeen_;
  }
  if (refusal_) return Failure{*refusal_};
  return plan_;
}
