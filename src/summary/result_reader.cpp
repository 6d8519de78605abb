#include "summary/result_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "core/json_reader.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A header's cells are quoted in messages only up to this many bytes.
constexpr size_t kMaxHeaderShown = 200;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A probability as the batch writes it: a plain number from 0 to 1.
std::optional<double> probabilityOf(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0 || value > 1) {
    return std::nullopt;
  }
  return value;
}

std::string notAProbability(size_t line, std::string_view text) {
  return errorText("line " + std::to_string(line) + ": the probability " + quote(text) +
                   " is not a number from 0 to 1");
}

// `what`: the columns the results have, or why there are none to name.
std::string noTruthColumn(std::string_view column, std::string_view what) {
  return errorText("the results have no column " + quote(column) + " for -truth" +
                   std::string(what));
}

GenderGuess guessOf(std::string_view gender) {
  if (gender == "female") return GenderGuess::Female;
  if (gender == "male") return GenderGuess::Male;
  return GenderGuess::Unknown;
}

std::string headerText(std::span<const std::string> header) {
  std::string text = csvLine(header);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() > kMaxHeaderShown) {
    // Cut at a character's start, so that the quoted text stays readable.
    size_t cut = kMaxHeaderShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return quote(text);
}

// "SE:0.31 NO:0.12", as the batch writes country_of_origin.
bool readCountries(std::string_view cell, std::vector<CountryChance>& countries) {
  countries.clear();
  size_t pos = 0;
  while (pos < cell.size()) {
    size_t end = cell.find(' ', pos);
    if (end == std::string_view::npos) end = cell.size();
    const std::string_view entry = cell.substr(pos, end - pos);
    const size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::optional<double> probability = probabilityOf(entry.substr(colon + 1));
    if (!probability) return false;
    countries.push_back({std::string(entry.substr(0, colon)), *probability});
    pos = end + 1;
  }
  return true;
}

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

struct JsonRow {
  int64_t Row = -1;
  std::string Error;
  JsonAnswer Answer;
  std::string Group;
  std::string Truth;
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

constexpr JsonField kRowFields[] = {
    jsonField<&JsonRow::Row, JsonKind::Int64>("row"),
    jsonField<&JsonRow::Error, JsonKind::Text>("error"),
    jsonField<&JsonRow::Answer, JsonKind::Record>("answer", kAnswerFields),
};

}  // namespace

ResultReader::ResultReader(std::optional<std::string> groupColumn,
                           std::optional<std::string> truthColumn)
    : groupColumn_(std::move(groupColumn)), truthColumn_(std::move(truthColumn)) {}

void ResultReader::feed(std::string_view chunk) {
  switch (format_) {
    case Format::Unknown:
      pending_.append(chunk);
      break;
    case Format::Csv:
      csv_.feed(chunk);
      break;
    case Format::Jsonl:
      if (pos_ > 0) {
        input_.erase(0, pos_);
        pos_ = 0;
      }
      input_.append(chunk);
      break;
  }
}

void ResultReader::finish() {
  finished_ = true;
  if (format_ == Format::Csv) csv_.finish();
}

ResultReader::Step ResultReader::fail(std::string message) {
  failed_ = true;
  message_ = std::move(message);
  return Step::Failed;
}

// The first byte that is neither blank nor a byte order mark decides: JSON
// lines begin with "{", which no header of a CSV file the batch wrote does
// (its first cell is an input column's name, and a "{" there would be quoted).
bool ResultReader::detectFormat() {
  std::string_view rest = pending_;
  if (rest.starts_with(kByteOrderMark)) {
    rest.remove_prefix(kByteOrderMark.size());
  } else if (!finished_ && kByteOrderMark.starts_with(rest)) {
    return false;
  }
  const auto first = std::find_if_not(rest.begin(), rest.end(), isBlank);
  if (first == rest.end() && !finished_) return false;
  if (first != rest.end() && *first == '{') {
    format_ = Format::Jsonl;
    input_ = std::string(rest);
    // The lines skipped before it still count.
    line_ = 1;
  } else {
    format_ = Format::Csv;
    csv_.feed(pending_);
    if (finished_) csv_.finish();
  }
  pending_.clear();
  pending_.shrink_to_fit();
  return true;
}

ResultReader::Step ResultReader::next(ResultRow& row) {
  if (failed_) return Step::Failed;
  if (format_ == Format::Unknown && !detectFormat()) return Step::NeedInput;
  return format_ == Format::Csv ? nextCsv(row) : nextJsonl(row);
}

ResultReader::Step ResultReader::readCsvHeader() {
  const std::vector<std::string>& header = record_.fields;
  // A truth column that a join added after the results' own is theirs too.
  const bool truthLast = truthColumn_ && !header.empty() && header.back() == *truthColumn_;
  const size_t count = header.size() - (truthLast ? 1 : 0);
  auto named = [&](size_t fromEnd, std::string_view name) {
    return count >= fromEnd && header[count - fromEnd] == name;
  };
  if (named(1, "error") && named(2, "probability") && named(3, "gender")) {
    genderAt_ = count - 3;
  } else if (named(1, "error") && named(2, "country_of_origin") && named(3, "probability") &&
             named(4, "gender")) {
    genderAt_ = count - 4;
    originAt_ = count - 2;
  } else {
    return fail(errorText(
        "not a result of nomira-batch: the header " + headerText(header) +
        " does not end in the columns gender, probability (country_of_origin) and error"));
  }
  probabilityAt_ = genderAt_ + 1;
  errorAt_ = count - 1;
  fieldCount_ = header.size();
  if (groupColumn_) {
    auto at = std::find(header.begin(), header.end(), *groupColumn_);
    if (at == header.end()) {
      return fail(errorText("the input has no column " + quote(*groupColumn_) +
                            " for -by: its header is " + headerText(header)));
    }
    groupAt_ = static_cast<size_t>(at - header.begin());
  }
  if (truthColumn_) {
    auto at = std::find(header.begin(), header.end(), *truthColumn_);
    if (at == header.end())
      return fail(noTruthColumn(*truthColumn_, "; they have: " + headerText(header)));
    truthAt_ = static_cast<size_t>(at - header.begin());
  }
  header_ = header;
  headerRead_ = true;
  return Step::Row;
}

ResultReader::Step ResultReader::nextCsv(ResultRow& row) {
  for (;;) {
    switch (csv_.next(record_)) {
      case CsvReader::Step::NeedInput:
        return Step::NeedInput;
      case CsvReader::Step::Failed:
        return fail(malformedCsvAtLine(csv_.error().line, csv_.error().message));
      case CsvReader::Step::End:
        // An empty input holds no rows; a header alone, none either.
        return Step::End;
      case CsvReader::Step::Record:
        break;
    }
    if (!headerRead_) {
      if (readCsvHeader() == Step::Failed) return Step::Failed;
      continue;
    }
    const std::vector<std::string>& cells = record_.fields;
    if (cells.size() != fieldCount_) {
      return fail(malformedCsvAtLine(record_.line, std::to_string(cells.size()) +
                                                       " fields where the header has " +
                                                       std::to_string(fieldCount_)));
    }
    row.line = record_.line;
    row.group = groupColumn_ ? cells[groupAt_] : std::string();
    row.label = truthColumn_ ? labelOf(cells[truthAt_]) : Label::None;
    row.failed = !cells[errorAt_].empty();
    row.gender = GenderGuess::Unknown;
    row.probability = 0;
    row.countries.clear();
    if (row.failed) return Step::Row;
    row.gender = guessOf(cells[genderAt_]);
    if (row.gender != GenderGuess::Unknown) {
      const std::optional<double> probability = probabilityOf(cells[probabilityAt_]);
      if (!probability) return fail(notAProbability(row.line, cells[probabilityAt_]));
      row.probability = *probability;
    }
    if (originAt_ && !readCountries(cells[*originAt_], row.countries)) {
      return fail(errorText("line " + std::to_string(row.line) + ": the country_of_origin cell " +
                            quote(cells[*originAt_]) + " is not a list of country:probability"));
    }
    return Step::Row;
  }
}

ResultReader::Step ResultReader::nextJsonl(ResultRow& row) {
  for (;;) {
    const size_t end = input_.find('\n', pos_);
    std::string_view line;
    if (end == std::string::npos) {
      if (input_.size() - pos_ > kMaxJsonLineBytes) {
        return fail(errorText("malformed JSON line at line " + std::to_string(line_) +
                              ": longer than " + std::to_string(kMaxJsonLineBytes) + " bytes"));
      }
      if (!finished_) return Step::NeedInput;
      if (pos_ == input_.size()) return endOfJsonLines();
      line = std::string_view(input_).substr(pos_);
      pos_ = input_.size();
    } else {
      line = std::string_view(input_).substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    const size_t number = line_++;
    if (std::all_of(line.begin(), line.end(), isBlank)) continue;
    row.line = number;
    return readJsonLine(line, row);
  }
}

ResultReader::Step ResultReader::endOfJsonLines() {
  if (truthColumn_ && jsonRowsRead_ && !truthSeen_) {
    return fail(noTruthColumn(*truthColumn_, ": no line has a member of that name"));
  }
  return Step::End;
}

ResultReader::Step ResultReader::readJsonLine(std::string_view line, ResultRow& row) {
  const std::string at = "line " + std::to_string(row.line);
  JsonRow decoded;
  std::vector<JsonField> fields(std::begin(kRowFields), std::end(kRowFields));
  if (groupColumn_) {
    decoded.Group = kNoMember;
    fields.push_back(jsonField<&JsonRow::Group, JsonKind::Text>(*groupColumn_));
  }
  if (truthColumn_) {
    decoded.Truth = kNoMember;
    fields.push_back(jsonField<&JsonRow::Truth, JsonKind::Text>(*truthColumn_));
  }
  if (const Expected<void, JsonProblem> read = decodeJson(line, fields, &decoded); !read) {
    const std::string& description = read.failure().description;
    if (const Expected<void, JsonProblem> valid = validateJson(line); !valid) {
      return fail(errorText("malformed JSON line at " + at + ": " + description));
    }
    if (description.find("answer.probability") != std::string::npos) {
      return fail(errorText(at + ": the probability is not a number: " + description));
    }
    return fail(errorText(at + ": not a result of nomira-batch: " + description));
  }
  if (decoded.Row < 0) {
    return fail(errorText(at + ": not a result of nomira-batch: it has no \"row\" member"));
  }
  if (groupColumn_ && decoded.Group == kNoMember) {
    return fail(errorText(at + ": the line has no member " + quote(*groupColumn_) + " for -by"));
  }
  row.group = std::move(decoded.Group);
  jsonRowsRead_ = true;
  // A line without the member is a row without a label: a join may add it
  // to the labelled lines only.
  row.label = Label::None;
  if (truthColumn_ && decoded.Truth != kNoMember) {
    truthSeen_ = true;
    row.label = labelOf(decoded.Truth);
  }
  row.failed = !decoded.Error.empty();
  row.gender = GenderGuess::Unknown;
  row.probability = 0;
  row.countries.clear();
  if (row.failed) return Step::Row;
  const JsonAnswer& answer = decoded.Answer;
  row.gender = guessOf(answer.Gender);
  if (row.gender != GenderGuess::Unknown) {
    const JsonNumber& probability = answer.Probability;
    if (probability.literal.empty() || !std::isfinite(probability.value) || probability.value < 0 ||
        probability.value > 1) {
      return fail(notAProbability(row.line, probability.literal));
    }
    row.probability = probability.value;
  }
  for (const JsonCountry& country : answer.CountryOfOrigin) {
    const JsonNumber& probability = country.Probability;
    if (probability.literal.empty() || probability.value < 0 || probability.value > 1) {
      return fail(errorText(at + ": the probability " + quote(probability.literal) + " of " +
                            quote(country.Country) +
                            " in country_of_origin is not a number from 0 to 1"));
    }
    row.countries.push_back({country.Country, probability.value});
  }
  return Step::Row;
}
