/*
 * Supplies what the result formats have in common: the added column names, a splitter that cuts
 * kept output into records, the defaults of a reader without cells, and shared readings and
 * messages. The splitter gathers bytes in one pending record and queues it when the next record
 * begins. So next() lags behind feed(), and the last record comes out only after finish().
 */
#include "core/result_format.hpp"

#include <array>
#include <deque>
#include <utility>

#include "core/messages.hpp"
#include "core/text.hpp"

namespace {

constexpr std::array<std::string_view, 3> kGenderColumns = {"gender", "probability", "error"};
constexpr std::array<std::string_view, 4> kOriginColumns = {"gender", "probability",
                                                            "country_of_origin", "error"};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// At namespace scope because header() and cells() return references to it, which must outlive the
// call.
const std::vector<std::string> kNoCells;

class LineSplitter final : public KeptRowSplitter {
 public:
  explicit LineSplitter(bool csvQuotes) : csvQuotes_(csvQuotes) {}

  void feed(std::string_view chunk) override {
    for (const char c : chunk) {
      // With csvQuotes, "a\r\n\r\nb\n" gives "a\r\n\r\n" when b arrives, then "b\n" at finish().
      // The state lives in members, so a chunk may end anywhere, even between CR and LF.
      const bool lineBreak = c == '\n' || (csvQuotes_ && c == '\r');
      // A record ends where the next one's first byte comes: the line
      // breaks after it, and empty lines, are its own.
      if (ended_ && !(lineBreak && !inQuotes_)) {
        ready_.push_back(std::move(record_));
        // A moved-from string has unspecified contents, so it is cleared before the next record is
        // gathered.
        record_.clear();
        ended_ = false;
        content_ = false;
      }
      record_ += c;
      // A doubled quote inside a quoted cell flips this twice and leaves the state as it was.
      if (csvQuotes_ && c == '"') inQuotes_ = !inQuotes_;
      if (lineBreak && !inQuotes_) {
        // Line breaks before any content do not end a record, so leading empty lines join the
        // first one.
        ended_ = ended_ || content_;
      } else {
        content_ = true;
      }
    }
  }

  void finish() override {
    // Also queues a last record that has no line break.
    if (!record_.empty()) ready_.push_back(std::move(record_));
    record_.clear();
    ended_ = false;
    content_ = false;
  }

  std::optional<std::string> next() override {
    if (ready_.empty()) return std::nullopt;
    std::string record = std::move(ready_.front());
    ready_.pop_front();
    return record;
  }

 private:
  bool csvQuotes_;
  bool inQuotes_ = false;
  bool ended_ = false;    // record_ holds a whole record: a line break ended it
  bool content_ = false;  // record_ holds more than line breaks
  std::string record_;
  std::deque<std::string> ready_;
};

}  // namespace

std::span<const std::string_view> resultColumnNames(QueryKind query) {
  // The spans view constants with static storage, so callers may keep them. Any kind but Gender
  // gets the origin columns.
  if (query == QueryKind::Gender) return kGenderColumns;
  return kOriginColumns;
}

Label labelOf(std::string_view cell) {
  while (!cell.empty() && isBlank(cell.front())) cell.remove_prefix(1);
  while (!cell.empty() && isBlank(cell.back())) cell.remove_suffix(1);
  if (cell.empty()) return Label::None;
  if (equalsIgnoringAsciiCase(cell, "female")) return Label::Female;
  if (equalsIgnoringAsciiCase(cell, "male")) return Label::Male;
  return Label::Other;
}

const std::vector<std::string>& ResultRowReader::header() const {
  return kNoCells;
}

const std::vector<std::string>& ResultRowReader::cells() const {
  return kNoCells;
}

const std::string& ResultRowReader::warning() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string none;
  return none;
}

namespace result_format {

std::unique_ptr<KeptRowSplitter> lineSplitter(bool csvQuotes) {
  return std::make_unique<LineSplitter>(csvQuotes);
}

std::string cannotResume(std::string_view reason) {
  return cannotResumeText(std::string(reason));
}

std::string otherRow(uint64_t row) {
  const std::string number = std::to_string(row);
  return "row " + number + " of the output file is not row " + number + " of the input";
}

GenderGuess guessOf(std::string_view gender) {
  // Exact match, unlike labelOf: "Female" is Unknown here but a Female label there.
  if (gender == "female") return GenderGuess::Female;
  if (gender == "male") return GenderGuess::Male;
  return GenderGuess::Unknown;
}

std::string notAProbability(size_t line, std::string_view text) {
  return errorText("line " + std::to_string(line) + ": the probability " + quote(text) +
                   " is not a number from 0 to 1");
}

std::string noTruthColumn(std::string_view column, std::string_view what) {
  return errorText("the results have no column " + quote(column) + " for -truth" +
                   std::string(what));
}

}  // namespace result_format
