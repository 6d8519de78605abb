// Fuzzes how the batch reads an answer. The first byte picks the query, the
// rest is the body. Reading it for the batch must agree with the single
// query's decoding: the same verdict and message; a probability cell that is
// the very number the record holds, written as the body wrote it; an answer
// that stays well-formed JSON on one line, valid UTF-8 whatever the body's
// bytes and otherwise the body's own bytes; and JSON output lines that are
// well-formed JSON and valid UTF-8 themselves.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch/results.hpp"
#include "core/json_reader.hpp"
#include "core/jsonl_results.hpp"
#include "core/responses.hpp"
#include "core/text.hpp"

#include "fuzz_support.hpp"

namespace {

// The cell as the reader would store it: the nearest double, or a zero for
// a number too small to hold.
void checkNumberCell(std::string_view body, std::string_view cell, double stored) {
  if (cell.empty()) {
    const double zero = 0;
    check(std::memcmp(&zero, &stored, sizeof zero) == 0, "no number cell, no number", body);
    return;
  }
  check(body.find(cell) != std::string_view::npos, "a number cell is text of the body", cell);
  double parsed = 0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), parsed);
  if (ec == std::errc::result_out_of_range) parsed = cell.starts_with('-') ? -0.0 : 0.0;
  check(end == cell.data() + cell.size(), "a number cell is one number", cell);
  check(std::memcmp(&parsed, &stored, sizeof parsed) == 0, "a number cell is the stored number",
        cell);
}

bool validUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t ignored = 0;
    const size_t length = decodeUtf8(text.substr(pos), ignored);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// The body as the answer should hold it: line breaks dropped, blanks and
// tabs around it trimmed, every byte that starts no UTF-8 character as the
// escape \ufffd (decoded one character at a time by this loop's own reading).
std::string expectedAnswer(std::string_view body) {
  std::string kept;
  for (size_t pos = 0; pos < body.size();) {
    char32_t ignored = 0;
    const size_t length = decodeUtf8(body.substr(pos), ignored);
    if (length == 0) {
      kept += "\\ufffd";
      ++pos;
      continue;
    }
    if (body[pos] != '\n' && body[pos] != '\r') kept.append(body.substr(pos, length));
    pos += length;
  }
  const size_t first = kept.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return kept.substr(first, kept.find_last_not_of(" \t") + 1 - first);
}

template <class Record>
std::optional<Record> decodeAsTheQuery(std::string_view body, const RowResult& result) {
  Record record;
  const Expected<void, JsonProblem> decoded = decodeResponse(body, record);
  check(result.failed == !decoded, "the same verdict as the single query", body);
  if (!decoded) {
    check(result.cells.back() == "Error parsing JSON: " + decoded.failure().description,
          "the same message", body);
    check(result.answer.empty(), "a failed row has no answer");
    return std::nullopt;
  }
  return record;
}

void checkJsonLine(const RowResult& result) {
  static const std::vector<std::string> kNames = {"first_name", "row", "note"};
  static const std::vector<std::string> kCells = {"A\xff", "\"\\\n", ""};
  const std::string line = jsonResultLine(7, jsonMemberNames(kNames), kCells, result);
  check(line.ends_with('\n'), "a JSON line ends in a line feed", line);
  const std::string_view object = std::string_view(line).substr(0, line.size() - 1);
  check(object.find('\n') == std::string_view::npos, "a JSON line is one line", line);
  check(validateJson(object).ok(), "a JSON line is well formed", line);
  check(validUtf8(line), "a JSON line is valid UTF-8", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QueryKind query = data[0] % 2 == 0 ? QueryKind::Gender : QueryKind::Origin;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const RowResult result = answeredRow(query, body);
  check(result.cells.size() == resultColumnNames(query).size(), "one cell per result column");
  checkJsonLine(result);
  if (query == QueryKind::Gender) {
    const std::optional<GenderResponse> record = decodeAsTheQuery<GenderResponse>(body, result);
    if (!record) return 0;
    check(result.cells[0] == record->Gender, "the gender cell is the decoded gender", body);
    checkNumberCell(body, result.cells[1], record->Probability);
  } else {
    const std::optional<CountryOfOriginResponse> record =
        decodeAsTheQuery<CountryOfOriginResponse>(body, result);
    if (!record) return 0;
    check(result.cells[0] == record->Gender, "the gender cell is the decoded gender", body);
    checkNumberCell(body, result.cells[1], record->Probability);
    // Entries are listed as code:number, blank-separated; a code holding a
    // blank makes the split ambiguous, so only the rest is checked then.
    for (size_t k = 0; k < record->CountryOfOrigin.size(); ++k) {
      if (record->CountryOfOrigin[k].Country.find(' ') != std::string::npos) return 0;
    }
    std::vector<std::string_view> tokens;
    const std::string_view list = result.cells[2];
    for (size_t pos = 0; !record->CountryOfOrigin.empty();) {
      const size_t blank = std::min(list.find(' ', pos), list.size());
      tokens.push_back(list.substr(pos, blank - pos));
      if (blank == list.size()) break;
      pos = blank + 1;
    }
    check(tokens.size() == record->CountryOfOrigin.size(), "one token per entry", list);
    for (size_t k = 0; k < tokens.size(); ++k) {
      const CountryEntry& entry = record->CountryOfOrigin[k];
      check(tokens[k].starts_with(entry.Country + ":"), "a token begins with its code", list);
      checkNumberCell(body, tokens[k].substr(entry.Country.size() + 1), entry.Probability);
    }
  }
  check(result.answer.find_first_of("\r\n") == std::string::npos, "the answer is one line");
  check(validateJson(result.answer).ok(), "the answer stays well formed", result.answer);
  check(validUtf8(result.answer), "the answer is valid UTF-8", result.answer);
  check(result.answer == expectedAnswer(body), "the answer is the body's bytes, repaired only",
        result.answer);
  return 0;
}
