#include "batch/results.hpp"

#include <span>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/responses.hpp"
#include "core/service.hpp"
#include "core/text.hpp"

namespace {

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

}  // namespace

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

RowResult blankRow(QueryKind query) {
  RowResult result;
  result.cells.resize(resultColumnNames(query).size());
  result.blank = true;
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
