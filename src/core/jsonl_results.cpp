/*
 * Writes batch results as JSON lines, checks a kept output file so that a run can resume, and
 * reads result lines back as rows. One factory object hands out a fresh writer, scanner, checker
 * or reader for each request. On resume the scanner finds how many whole lines can be kept, and
 * the checker compares a kept line with the input by encoding the row's cells again with the
 * functions the writer uses. Scanner, checker and reader take chunks of any size, carry an
 * unfinished line over to the next chunk, and stay stopped after their first refusal or failure.
 */
#include "core/jsonl_results.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace {

using result_format::cannotResume;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The comma is unconditional, so `out` must already hold a member: both callers start their text
// with {"row":N.
void appendMember(std::string& out, std::string_view name) {
  out += ',';
  appendJsonString(out, name);
  out += ':';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class JsonlWriter final : public ResultWriter {
 public:
  // The names are settled once from the header, so that every line of the run uses the same ones.
  explicit JsonlWriter(const ResultLayout& layout)
      : memberNames_(jsonMemberNames(layout.inputHeader)) {}

  // JSON lines have no header line, and no byte order mark is written even when one is asked for.
  std::string header(bool /*byteOrderMark*/) const override { return {}; }

  std::string line(uint64_t rowNumber, std::span<const std::string> inputCells,
                   const RowResult& result) const override {
    return jsonResultLine(rowNumber, memberNames_, inputCells, result);
  }

 private:
  std::vector<std::string> memberNames_;
};

// Enough of a line to hold {"row":N, for any 64-bit N.
constexpr size_t kLineStartKept = 32;

// The closing comma matters: without it the start for row 1, {"row":1, would also match the line
// of row 12.
std::string expectedLineStart(uint64_t row) {
  return "{\"row\":" + std::to_string(row) + ",";
}

// The file is cut after its last line break; line N must be row N
// ({"row":N,...}), which catches a file from another batch and rows skipped
// by mistake.
class JsonlKeptFileScanner final : public KeptFileScanner {
 public:
  // A line may span several chunks: its start gathers in `lineStart_`, while the line break alone
  // decides when it is judged. Bytes after the last break never reach `keepBytes`, so a torn last
  // line is cut off on resume.
  void feed(std::string_view chunk) override {
    if (refusal_) return;
    for (size_t pos = 0; pos < chunk.size() && !refusal_;) {
      const size_t lineEnd = chunk.find('\n', pos);
      const size_t end = lineEnd == std::string_view::npos ? chunk.size() : lineEnd;
      // Only the first 32 bytes of a line are held, however long it is. The longest start needed
      // is 28 bytes: 7 for {"row":, 20 digits and the comma.
      if (lineStart_.size() < kLineStartKept) {
        lineStart_ += chunk.substr(pos, std::min(end - pos, kLineStartKept - lineStart_.size()));
      }
      if (lineEnd == std::string_view::npos) break;
      endLine();
      // `lineEnd` counts from the start of this chunk, `offset_` from the start of the file. With
      // 100 bytes fed before and a break at index 9, 110 bytes are kept, the break included.
      plan_.keepBytes = offset_ + lineEnd + 1;
      pos = lineEnd + 1;
    }
    // Added after the loop, since the positions inside it rely on the offset at which this chunk
    // began.
    offset_ += chunk.size();
  }

  // A refusal outweighs the plan, whose `keepBytes` may by then count the refused line.
  Expected<ResumePlan> finish() override {
    if (refusal_) return Failure{*refusal_};
    return plan_;
  }

 private:
  // Expects the row after those counted so far. Clearing the start is what lets the next line
  // gather its own; a refused line leaves the count as it was.
  void endLine() {
    const uint64_t row = plan_.rowsDone + 1;
    if (!lineStart_.starts_with(expectedLineStart(row))) {
      refusal_ = cannotResume("line " + std::to_string(row) + " of the output file is not row " +
                              std::to_string(row) + " of a batch");
      return;
    }
    ++plan_.rowsDone;
    lineStart_.clear();
  }

  std::optional<std::string> refusal_;
  uint64_t offset_ = 0;  // bytes fed so far
  ResumePlan plan_;
  std::string lineStart_;  // the start of the line being read
};

constexpr std::string_view kOriginMember = "\"country_of_origin\"";

// Whether a one-line JSON answer has a "country_of_origin" member. Inside a
// string every quote is escaped, so the quoted name followed by a colon is
// only ever a member's name.
bool holdsOriginMember(std::string_view answer) {
  // The name can also turn up as a string value, as in "note":"country_of_origin", where no colon
  // follows; the search then goes on one byte further.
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

// Each line must hold the input's members, in order, with the input row's
// cells, then an answer to this run's query (an origin answer holds
// "country_of_origin", a gender answer does not) or an error.
class JsonlKeptRowChecker final : public KeptRowChecker {
 public:
  explicit JsonlKeptRowChecker(const ResultLayout& layout)
      : query_(layout.query), memberNames_(jsonMemberNames(layout.inputHeader)) {}

  // Drops the lines already matched before adding the chunk, so the buffer holds little more than
  // the unread part. `checked_` must return to 0 with the erase, as it is an index into the
  // buffer.
  void feed(std::string_view chunk) override {
    pending_.erase(0, checked_);
    checked_ = 0;
    pending_ += chunk;
  }

  // Matches one line against one input row. `NeedInput` leaves the position alone, so the caller
  // feeds more and asks again with the same row and cells; a match moves past the line break.
  Step check(uint64_t row, std::span<const std::string> cells) override {
    if (!refusal_.empty()) return Step::Refused;
    const size_t lineEnd = pending_.find('\n', checked_);
    if (lineEnd == std::string::npos) return Step::NeedInput;
    const std::string_view line = std::string_view(pending_).substr(checked_, lineEnd - checked_);
    // `expected` grows member by member and the line must start with it at each step: {"row":3,
    // then {"row":3,"first":, then {"row":3,"first":"Ann". The step that fails tells the cause: a
    // wrong name means other columns, a wrong cell another row.
    std::string expected = "{\"row\":" + std::to_string(row);
    if (!line.starts_with(expected)) return refuse(result_format::otherRow(row));
    const size_t count = std::min(memberNames_.size(), cells.size());
    for (size_t k = 0; k < count; ++k) {
      appendMember(expected, memberNames_[k]);
      if (!line.starts_with(expected)) return refuse(otherColumns(row));
      appendJsonString(expected, cells[k]);
      if (!line.starts_with(expected)) return refuse(result_format::otherRow(row));
    }
    // What follows the input's members. A line with more columns than the input has its next
    // member's name here, and is refused below as holding other columns.
    const std::string_view rest = line.substr(expected.size());
    lastFailed_ = rest.starts_with(",\"error\":");
    if (rest.starts_with(",\"answer\":")) {
      // Mixing origin and gender answers in one file would spoil it, so an answer of the other
      // kind is refused even though its row matches the input.
      const bool origin = holdsOriginMember(rest);
      if (origin != (query_ == QueryKind::Origin)) {
        return refuse("row " + std::to_string(row) + " of the output file holds " +
                      std::string(queryName(origin ? QueryKind::Origin : QueryKind::Gender)) +
                      " answers, this run asks for " + std::string(queryName(query_)));
      }
    } else if (!rest.starts_with(",\"error\":") && rest != ",\"blank\":true}") {
      return refuse(otherColumns(row));
    }
    checked_ = lineEnd + 1;
    return Step::Matched;
  }

  const std::string& refusal() const override { return refusal_; }
  bool lastRowFailed() const override { return lastFailed_; }

 private:
  static std::string otherColumns(uint64_t row) {
    return "row " + std::to_string(row) +
           " of the output file holds other columns than the input's";
  }

  // Keeps the first reason, and `check` returns `Refused` from then on because `refusal_` is no
  // longer empty.
  Step refuse(std::string_view message) {
    if (refusal_.empty()) refusal_ = cannotResume(message);
    return Step::Refused;
  }

  QueryKind query_;
  std::vector<std::string> memberNames_;
  bool lastFailed_ = false;
  std::string refusal_;
  std::string pending_;  // bytes fed, checked up to `checked_`
  size_t checked_ = 0;
};

// Only the members the figures use; numbers as JSON numbers, so that a
// string in their place is named as such.
struct JsonCountry {
  std::string Country;
  JsonNumber Probability;
};

struct JsonAnswer {
  std::string Gender;
  JsonNumber Probability;
  std::vector<JsonCountry> CountryOfOrigin;
};

// A decoded text never holds this byte (invalid UTF-8 is replaced), so a
// group still holding it was missing from the line.
constexpr std::string_view kNoMember = "\xFF";

// The defaults stand for members the line lacks: -1 is no row number, and the two `Seen` flags
// tell an absent "error" or "answer" from an empty one.
struct JsonRow {
  int64_t Row = -1;
  std::string Error;
  JsonAnswer Answer;
  std::string Group;
  std::string Truth;
  bool Blank = false;
  bool ErrorSeen = false;
  bool AnswerSeen = false;
};

constexpr JsonField kCountryFields[] = {
    jsonField<&JsonCountry::Country, JsonKind::Text>("country"),
    jsonField<&JsonCountry::Probability, JsonKind::Number>("probability"),
};

constexpr JsonField kAnswerFields[] = {
    jsonField<&JsonAnswer::Gender, JsonKind::Text>("gender"),
    jsonField<&JsonAnswer::Probability, JsonKind::Number>("probability"),
    jsonField<&JsonAnswer::CountryOfOrigin, JsonKind::List>("country_of_origin", kCountryFields),
};

// `readLine` reaches "error" and "answer" by their places, 1 and 2, so a change of order here must
// be made there too.
constexpr JsonField kRowFields[] = {
    jsonField<&JsonRow::Row, JsonKind::Int64>("row"),
    jsonField<&JsonRow::Error, JsonKind::Text>("error"),
    jsonField<&JsonRow::Answer, JsonKind::Record>("answer", kAnswerFields),
    jsonField<&JsonRow::Blank, JsonKind::Truth>("blank"),
};

// Lines are read whole, blank ones skipped but counted; a byte order mark
// before the first is skipped.
class JsonlRowReader final : public ResultRowReader {
 public:
  JsonlRowReader(std::optional<std::string> groupColumn, std::optional<std::string> truthColumn)
      : groupColumn_(std::move(groupColumn)), truthColumn_(std::move(truthColumn)) {}

  // Erases the lines already read and keeps the unread rest, to which the chunk is joined. `next`
  // is done with its views into the buffer by the time it returns, so none is left dangling.
  void feed(std::string_view chunk) override {
    if (pos_ > 0) {
      input_.erase(0, pos_);
      pos_ = 0;
    }
    input_.append(chunk);
  }

  // Tells `next` that no bytes will follow, so that a last line without a line feed is judged
  // rather than waited for.
  void finish() override { finished_ = true; }

  // Gives one row a call, or asks for input, ends or fails. Callers feed on `NeedInput` and call
  // again; a failure is final.
  Step next(ResultRow& row) override {
    if (failed_) return Step::Failed;
    if (!byteOrderMarkChecked_) {
      // The mark's three bytes may arrive in separate chunks. While the input is empty or a mere
      // beginning of the mark, the answer is to wait, unless the input has ended.
      if (input_.starts_with(kByteOrderMark)) {
        pos_ = kByteOrderMark.size();
      } else if (!finished_ && kByteOrderMark.starts_with(input_)) {
        return Step::NeedInput;
      }
      byteOrderMarkChecked_ = true;
    }
    for (;;) {
      const size_t end = input_.find('\n', pos_);
      std::string_view line;
      if (end == std::string::npos) {
        // Bounds how much of a line without an end is buffered: past the limit the reader fails
        // instead of asking for more.
        if (input_.size() - pos_ > kMaxJsonLineBytes) {
          return fail(errorText("malformed JSON line at line " + std::to_string(line_) +
                                ": longer than " + std::to_string(kMaxJsonLineBytes) + " bytes"));
        }
        if (!finished_) return Step::NeedInput;
        if (pos_ == input_.size()) return endOfLines();
        line = std::string_view(input_).substr(pos_);
        pos_ = input_.size();
        // A run killed while writing into a pipe leaves its last line torn:
        // what it held is no row, and -resume would cut it off too.
        if (!validateJson(line)) {
          warning_ = "Warning: line " + std::to_string(line_) +
                     " ends without a line feed and is no whole JSON line: it is left out";
          ++line_;
          return endOfLines();
        }
      } else {
        line = std::string_view(input_).substr(pos_, end - pos_);
        pos_ = end + 1;
      }
      const size_t number = line_++;
      if (std::all_of(line.begin(), line.end(), isBlank)) continue;
      row.line = number;
      return readLine(line, row);
    }
  }

  const std::string& message() const override { return message_; }
  const std::string& warning() const override { return warning_; }

 private:
  Step fail(std::string message) {
    failed_ = true;
    message_ = std::move(message);
    return Step::Failed;
  }

  // A wanted truth column that no line held is a failure, but only once rows were read: an input
  // without rows ends normally.
  Step endOfLines() {
    if (truthColumn_ && rowsRead_ && !truthSeen_) {
      return fail(
          result_format::noTruthColumn(*truthColumn_, ": no line has a member of that name"));
    }
    return Step::End;
  }

  // Decodes one line and checks it, then fills `row` in full. The table of fields is copied for
  // each line because the group and truth members have names known only at run time.
  Step readLine(std::string_view line, ResultRow& row) {
    const std::string at = "line " + std::to_string(row.line);
    JsonRow decoded;
    std::vector<JsonField> fields(std::begin(kRowFields), std::end(kRowFields));
    fields[1].seen = [](void* record) { return &static_cast<JsonRow*>(record)->ErrorSeen; };
    fields[2].seen = [](void* record) { return &static_cast<JsonRow*>(record)->AnswerSeen; };
    if (groupColumn_) {
      decoded.Group = kNoMember;
      fields.push_back(jsonField<&JsonRow::Group, JsonKind::Text>(*groupColumn_));
    }
    if (truthColumn_) {
      decoded.Truth = kNoMember;
      fields.push_back(jsonField<&JsonRow::Truth, JsonKind::Text>(*truthColumn_));
    }
    // The batch writes every member name exactly so: another spelling is
    // an input column's, never the answer or the error.
    if (const Expected<void, JsonProblem> read =
            decodeJson(line, fields, &decoded, JsonNames::Exact);
        !read) {
      // A failed decode has two causes, told apart by a second pass: text that is no JSON at all,
      // or sound JSON whose members have the wrong kind.
      const std::string& description = read.failure().description;
      if (const Expected<void, JsonProblem> valid = validateJson(line); !valid) {
        return fail(errorText("malformed JSON line at " + at + ": " + description));
      }
      if (description.find("answer.probability") != std::string::npos) {
        return fail(errorText(at + ": the probability is not a number: " + description));
      }
      return fail(errorText(at + ": not a result of nomira-batch: " + description));
    }
    // Catches both a missing "row", which leaves the default -1, and a negative one.
    if (decoded.Row < 0) {
      return fail(errorText(at + ": not a result of nomira-batch: it has no \"row\" member"));
    }
    if (!decoded.ErrorSeen && !decoded.AnswerSeen && !decoded.Blank) {
      return fail(errorText(at +
                            ": not a result of nomira-batch: it has neither an \"answer\" nor an "
                            "\"error\""));
    }
    // An empty group text is a value like any other and passes; only the untouched marker means
    // the member was missing.
    if (groupColumn_ && decoded.Group == kNoMember) {
      return fail(errorText(at + ": the line has no member " + quote(*groupColumn_) + " for -by"));
    }
    row.group = std::move(decoded.Group);
    rowsRead_ = true;
    // A line without the member is a row without a label: a join may add it
    // to the labelled lines only.
    row.label = Label::None;
    if (truthColumn_ && decoded.Truth != kNoMember) {
      truthSeen_ = true;
      row.label = labelOf(decoded.Truth);
    }
    row.blank = decoded.Blank && !decoded.ErrorSeen && !decoded.AnswerSeen;
    row.failed = !decoded.Error.empty();
    // Reset first, as `row` may still hold the previous line's figures; a failed row is returned
    // with these neutral values.
    row.gender = GenderGuess::Unknown;
    row.probability = 0;
    row.countries.clear();
    if (row.failed) return Step::Row;
    const JsonAnswer& answer = decoded.Answer;
    row.gender = result_format::guessOf(answer.Gender);
    // The probability counts only beside a guessed gender; otherwise it is not checked and stays
    // 0. An empty literal means the member was absent. So 0.98 is taken, while 1.2 or no number at
    // all fails the read.
    if (row.gender != GenderGuess::Unknown) {
      const JsonNumber& probability = answer.Probability;
      if (probability.literal.empty() || !std::isfinite(probability.value) ||
          probability.value < 0 || probability.value > 1) {
        return fail(result_format::notAProbability(row.line, probability.literal));
      }
      row.probability = probability.value;
    }
    for (const JsonCountry& country : answer.CountryOfOrigin) {
      const JsonNumber& probability = country.Probability;
      // The countries already taken from this answer serve as the list to compare with, so the
      // second mention of a code fails the read.
      const bool listed =
          std::any_of(row.countries.begin(), row.countries.end(),
                      [&](const CountryChance& c) { return c.code == country.Country; });
      if (listed) {
        return fail(errorText(at + ": the country " + quote(country.Country) +
                              " is listed twice in country_of_origin"));
      }
      if (probability.literal.empty() || probability.value < 0 || probability.value > 1) {
        return fail(errorText(at + ": the probability " + quote(probability.literal) + " of " +
                              quote(country.Country) +
                              " in country_of_origin is not a number from 0 to 1"));
      }
      row.countries.push_back({country.Country, probability.value});
    }
    return Step::Row;
  }

  std::optional<std::string> groupColumn_;
  std::optional<std::string> truthColumn_;
  bool failed_ = false;
  bool finished_ = false;
  bool byteOrderMarkChecked_ = false;
  std::string message_;
  std::string warning_;
  // The unread input and the number of the next line.
  std::string input_;
  size_t pos_ = 0;
  size_t line_ = 1;
  // Whether rows were read, and whether any line held the truth member.
  bool rowsRead_ = false;
  bool truthSeen_ = false;
};

// Holds no state of its own, so one instance can serve every caller; what belongs to a single file
// lives in the objects it makes.
class JsonlResults final : public ResultFormat {
 public:
  std::string_view name() const override { return "jsonl"; }
  std::string_view description() const override { return "JSON lines"; }
  // A line is an object; no header of a CSV file the batch wrote begins
  // with "{" (its first cell is an input column's name, and a "{" there
  // would be quoted).
  bool claims(std::optional<char> first) const override { return first == '{'; }

  std::unique_ptr<ResultWriter> writer(const ResultLayout& layout) const override {
    return std::make_unique<JsonlWriter>(layout);
  }
  std::unique_ptr<KeptFileScanner> keptFileScanner(const ResultLayout& /*layout*/) const override {
    return std::make_unique<JsonlKeptFileScanner>();
  }
  std::unique_ptr<KeptRowChecker> keptRowChecker(const ResultLayout& layout) const override {
    return std::make_unique<JsonlKeptRowChecker>(layout);
  }
  std::unique_ptr<KeptRowSplitter> keptRowSplitter() const override {
    return result_format::lineSplitter(false);
  }
  std::unique_ptr<ResultRowReader> rowReader(std::optional<std::string> groupColumn,
                                             std::optional<std::string> truthColumn,
                                             std::optional<char> /*delimiter*/) const override {
    return std::make_unique<JsonlRowReader>(std::move(groupColumn), std::move(truthColumn));
  }
};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers to hold.
const ResultFormat& jsonlResults() {
  static const JsonlResults format;
  return format;
}

// Names are settled from left to right, so the first holder keeps its name: "name", "row", "name"
// become "name", "row_2", "name_2". The result depends on the header alone, which lets a resumed
// run expect the names the earlier run wrote.
std::vector<std::string> jsonMemberNames(std::span<const std::string> inputHeader) {
  std::unordered_set<std::string> taken = {"row", "answer", "error"};
  std::vector<std::string> names;
  names.reserve(inputHeader.size());
  for (const std::string& name : inputHeader) {
    std::string unique = name;
    // Tries suffixes until one is free, also against real columns: after "a" and "a_2", another
    // "a" becomes "a_3".
    for (size_t suffix = 2; taken.contains(unique); ++suffix) {
      unique = name + "_" + std::to_string(suffix);
    }
    taken.insert(unique);
    names.push_back(std::move(unique));
  }
  return names;
}

// Row 3 with the cell "Ann" under "first" gives {"row":3,"first":"Ann","answer":...}. The checker
// compares kept lines byte for byte with this layout, so a change here must be made there as well.
std::string jsonResultLine(uint64_t rowNumber, std::span<const std::string> memberNames,
                           std::span<const std::string> inputCells, const RowResult& result) {
  std::string line = "{\"row\":" + std::to_string(rowNumber);
  // Stops at the shorter of names and cells; the checker pairs them the same way.
  const size_t count = std::min(memberNames.size(), inputCells.size());
  for (size_t k = 0; k < count; ++k) {
    appendMember(line, memberNames[k]);
    appendJsonString(line, inputCells[k]);
  }
  if (result.blank) {
    appendMember(line, "blank");
    line += "true";
  } else if (result.failed) {
    appendMember(line, "error");
    // The message is the last of the result's cells; with no cells the member is still written,
    // with an empty text.
    appendJsonString(line, result.cells.empty() ? std::string_view() : result.cells.back());
  } else {
    appendMember(line, "answer");
    // Added as it stands, without quoting, so it must already be JSON on a single line: a line
    // break in it would split the row in two.
    line += result.answer;
  }
  line += "}\n";
  return line;
}
