/*
 * Turns an answer body into a RowResult, and a RowResult into one line of CSV or JSON.
 * answeredRow() lets the single query's decoder judge the body, reads it again for the cells to
 * show, and goes through failedRow() when either reading fails. The CSV side joins those cells to
 * the input's, while the JSON side inserts the answer's text unquoted and so depends on it being
 * one line of well-formed JSON. Nothing is kept between calls.
 */
#include "batch/results.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "core/csv.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/responses.hpp"
#include "core/service.hpp"
#include "core/text.hpp"

namespace {

// The order here is the order in which answeredRow() pushes its cells, and failedRow() relies on
// the error being last; change them together.
constexpr std::array<std::string_view, 3> kGenderColumns = {"gender", "probability", "error"};
constexpr std::array<std::string_view, 4> kOriginColumns = {"gender", "probability",
                                                            "country_of_origin", "error"};

// Only the members the result columns show, with numbers kept as written.
// The body is decoded into the single query's own record first, which
// decides whether it is readable at all; these tables name a subset of its
// members with the same kinds, so reading them again cannot fail.
struct CountryCells {
  std::string Country;
  JsonNumber Probability;
};

struct AnswerCells {
  std::string Gender;
  JsonNumber Probability;
  std::vector<CountryCells> CountryOfOrigin;
};

constexpr JsonField kCountryCellFields[] = {
    jsonField<&CountryCells::Country, JsonKind::Text>("country"),
    jsonField<&CountryCells::Probability, JsonKind::Number>("probability"),
};

constexpr JsonField kGenderCellFields[] = {
    jsonField<&AnswerCells::Gender, JsonKind::Text>("gender"),
    jsonField<&AnswerCells::Probability, JsonKind::Number>("probability"),
};

constexpr JsonField kOriginCellFields[] = {
    jsonField<&AnswerCells::Gender, JsonKind::Text>("gender"),
    jsonField<&AnswerCells::Probability, JsonKind::Number>("probability"),
    jsonField<&AnswerCells::CountryOfOrigin, JsonKind::List>("country_of_origin",
                                                             kCountryCellFields),
};

// The single query's own reading of the body: nothing, or why it fails.
Expected<void> decodable(QueryKind query, std::string_view body) {
  // The decoded record is thrown away: only whether it could be read, and the message if not,
  // matters here.
  if (query == QueryKind::Gender) {
    if (Expected<GenderResponse> record = decodeAnswer<GenderResponse>(body); !record) {
      return std::move(record).failure();
    }
    return {};
  }
  if (Expected<CountryOfOriginResponse> record = decodeAnswer<CountryOfOriginResponse>(body);
      !record) {
    return std::move(record).failure();
  }
  return {};
}

// Two entries become, for example, "NG:0.61 GH:0.12"; an empty list gives an empty cell. The
// probability is copied as its literal, so no digit changes.
std::string countryList(const std::vector<CountryCells>& entries) {
  std::string list;
  for (const CountryCells& entry : entries) {
    if (!list.empty()) list += ' ';
    list += entry.Country;
    list += ':';
    list += entry.Probability.literal;
  }
  return list;
}

// The answer on one line: a well-formed body holds line breaks only as
// white space between tokens (inside strings they must be escaped), and no
// two tokens need a blank between them, so dropping them changes nothing.
// Bytes of 0x80 and above can only stand inside strings, so one that starts
// no valid UTF-8 character becomes the escape \ufffd, as in the input's
// cells: a JSON reader refuses a line that is not UTF-8.
std::string oneLine(std::string_view body) {
  std::string line;
  line.reserve(body.size());
  size_t pos = 0;
  while (pos < body.size()) {
    const char c = body[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c != '\n' && c != '\r') line += c;
      ++pos;
      continue;
    }
    char32_t ignored = 0;
    const size_t length = decodeUtf8(body.substr(pos), ignored);
    // Only one byte is skipped after a failure, so that a valid character right behind a bad byte
    // is still found. Each bad byte gets its own escape.
    if (length == 0) {
      line += "\\ufffd";
      ++pos;
    } else {
      line.append(body.substr(pos, length));
      pos += length;
    }
  }
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // The tail goes first, because erasing the front would shift the position found for it.
  line.erase(line.find_last_not_of(" \t") + 1);
  line.erase(0, first);
  return line;
}

// A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isPlainNumber(std::string_view text) {
  size_t pos = 0;
  auto digits = [&] {
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return pos - start;
  };
  // "-1e-3" passes as sign, whole digit 1, no fraction, then exponent sign and digit 3, which ends
  // the text.
  if (pos < text.size() && text[pos] == '-') ++pos;
  const size_t whole = pos;
  const size_t wholeDigits = digits();
  // A leading zero is allowed only on its own: "0.5" passes, "007" and ".5" do not.
  if (wholeDigits == 0 || (wholeDigits > 1 && text[whole] == '0')) return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (digits() == 0) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (digits() == 0) return false;
  }
  // Anything left over disqualifies the text: "-1+2" stops at the plus sign and so still counts as
  // a possible formula.
  return pos == text.size();
}

// The leading comma assumes a member already stands before this one; jsonResultLine() starts with
// "row" for that reason.
void appendMember(std::string& out, std::string_view name) {
  out += ',';
  appendJsonString(out, name);
  out += ':';
}

}  // namespace

std::span<const std::string_view> resultColumnNames(QueryKind query) {
  if (query == QueryKind::Gender) return kGenderColumns;
  return kOriginColumns;
}

RowResult answeredRow(QueryKind query, std::string_view body) {
  // The first reading comes before the cells are read, so that a bad body gets the same message as
  // in a single query.
  if (Expected<void> readable = decodable(query, body); !readable) {
    return failedRow(query, std::move(readable).failure().message);
  }
  AnswerCells cells;
  const std::span<const JsonField> fields = query == QueryKind::Gender
                                                ? std::span<const JsonField>(kGenderCellFields)
                                                : kOriginCellFields;
  const Expected<void, JsonProblem> read = decodeJson(body, fields, &cells);
  if (!read) return failedRow(query, answerFailure(read.failure()).message);  // see AnswerCells
  RowResult result;
  result.cells.push_back(std::move(cells.Gender));
  result.cells.push_back(std::move(cells.Probability.literal));
  if (query == QueryKind::Origin) result.cells.push_back(countryList(cells.CountryOfOrigin));
  // The error cell, empty on success; without it the line would be one column short of the header.
  result.cells.emplace_back();
  result.answer = oneLine(body);
  return result;
}

RowResult failedRow(QueryKind query, std::string message) {
  RowResult result;
  // A failed row keeps its full set of columns, so its CSV line is as wide as an answered one.
  result.cells.resize(resultColumnNames(query).size());
  result.cells.back() = std::move(message);
  result.failed = true;
  return result;
}

bool mayRunAsFormula(std::string_view cell) {
  if (cell.empty()) return false;
  switch (cell.front()) {
    case '=':
    case '+':
    case '@':
    case '\t':
    case '\r':
      return true;
    // Negative numbers are common in data and must stay numbers: "-0.5" is left alone, "-A1" is
    // not.
    case '-':
      return !isPlainNumber(cell);
    default:
      return false;
  }
}

std::string outputCell(std::string_view cell, FormulaCells formulas) {
  if (formulas == FormulaCells::Defused && mayRunAsFormula(cell)) return "'" + std::string(cell);
  return std::string(cell);
}

std::vector<std::string> outputHeader(std::span<const std::string> inputHeader, QueryKind query,
                                      FormulaCells formulas) {
  std::vector<std::string> header;
  header.reserve(inputHeader.size() + resultColumnNames(query).size());
  for (const std::string& name : inputHeader) header.push_back(outputCell(name, formulas));
  // These names are constants that do not begin like a formula, so they need no defusing.
  for (const std::string_view name : resultColumnNames(query)) header.emplace_back(name);
  return header;
}

std::string csvResultLine(std::span<const std::string> inputCells, const RowResult& result,
                          FormulaCells formulas) {
  // Only a cell that changes is copied.
  auto append = [&](std::string& out, const std::string& cell) {
    // The single quote goes in before CSV quoting and so becomes part of the field's content: =1+1
    // is written as '=1+1. The rule must agree with outputCell(), by which a resumed run compares
    // the rows it kept.
    if (formulas == FormulaCells::Defused && mayRunAsFormula(cell)) {
      appendCsvField(out, "'" + cell);
    } else {
      appendCsvField(out, cell);
    }
  };
  std::string line;
  for (const std::string& cell : inputCells) {
    append(line, cell);
    // A comma follows each input cell, the last one too, since result cells come next; those put
    // the comma in front instead, so the line has none at its end.
    line += ',';
  }
  for (size_t k = 0; k < result.cells.size(); ++k) {
    if (k != 0) line += ',';
    append(line, result.cells[k]);
  }
  line += '\n';
  return line;
}

std::vector<std::string> jsonMemberNames(std::span<const std::string> inputHeader) {
  // Starting with the line's own members makes an input column named "row" come out as "row_2".
  std::unordered_set<std::string> taken = {"row", "answer", "error"};
  std::vector<std::string> names;
  names.reserve(inputHeader.size());
  for (const std::string& name : inputHeader) {
    std::string unique = name;
    // Tries suffixes until one is free, also against names made up earlier: the header row, row_2,
    // row gives row_2, row_2_2, row_3. The result depends on the header's order alone, so a
    // resumed run gets the same names.
    for (size_t suffix = 2; taken.contains(unique); ++suffix) {
      unique = name + "_" + std::to_string(suffix);
    }
    taken.insert(unique);
    names.push_back(std::move(unique));
  }
  return names;
}

std::string jsonResultLine(uint64_t rowNumber, std::span<const std::string> memberNames,
                           std::span<const std::string> inputCells, const RowResult& result) {
  std::string line = "{\"row\":" + std::to_string(rowNumber);
  // Stops at the shorter list, so neither is read past its end if the row's width differs from the
  // header's.
  const size_t count = std::min(memberNames.size(), inputCells.size());
  for (size_t k = 0; k < count; ++k) {
    appendMember(line, memberNames[k]);
    appendJsonString(line, inputCells[k]);
  }
  if (result.failed) {
    appendMember(line, "error");
    // failedRow() puts the message in the last cell; a failed result without cells gives an empty
    // message.
    appendJsonString(line, result.cells.empty() ? std::string_view() : result.cells.back());
  } else {
    appendMember(line, "answer");
    // Already JSON, so it goes in without quoting or escaping. A line break left in it would split
    // the record in two.
    line += result.answer;
  }
  line += "}\n";
  return line;
}
