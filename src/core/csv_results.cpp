#include "core/csv_results.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/csv.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace {

using result_format::cannotResume;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An output record is an input record (at most the reader's default limits)
// plus the result columns, which may hold a long error body, each quote of
// it doubled: far below this, which still bounds what a damaged file costs.
constexpr CsvLimits kOutputLimits{size_t{64} << 20, CsvLimits{}.maxFields + 8};

// A header's cells are quoted in messages only up to this many bytes.
constexpr size_t kMaxHeaderShown = 200;

// A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isPlainNumber(std::string_view text) {
  size_t pos = 0;
  auto digits = [&] {
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return pos - start;
  };
  if (pos < text.size() && text[pos] == '-') ++pos;
  const size_t whole = pos;
  const size_t wholeDigits = digits();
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
  return pos == text.size();
}

class CsvWriter final : public ResultWriter {
 public:
  explicit CsvWriter(const ResultLayout& layout)
      : header_(outputHeader(layout.inputHeader, layout.query, layout.formulas)),
        formulas_(layout.formulas),
        delimiter_(layout.delimiter) {}

  // A spreadsheet opened by double-click reads a file without a byte order
  // mark in the local code page.
  std::string header(bool byteOrderMark) const override {
    std::string line;
    if (byteOrderMark) line = kByteOrderMark;
    appendCsvLine(line, header_, delimiter_);
    return line;
  }

  std::string line(uint64_t /*rowNumber*/, std::span<const std::string> inputCells,
                   const RowResult& result) const override {
    return csvResultLine(inputCells, result, formulas_, delimiter_);
  }

 private:
  std::vector<std::string> header_;
  FormulaCells formulas_;
  char delimiter_;
};

// The file is cut after its last whole record; what is kept must begin with
// exactly the header this run writes (compared field by field, so the
// quoting may differ), separated by the same delimiter, and every row must
// have as many fields.
class CsvKeptFileScanner final : public KeptFileScanner {
 public:
  explicit CsvKeptFileScanner(const ResultLayout& layout)
      : header_(outputHeader(layout.inputHeader, layout.query, layout.formulas)),
        delimiter_(layout.delimiter),
        reader_(kOutputLimits, layout.delimiter) {}

  void feed(std::string_view chunk) override {
    if (refusal_) return;
    if (!headerSeen_ && start_.size() < kOutputLimits.maxRecordBytes) {
      start_.append(chunk.substr(0, kOutputLimits.maxRecordBytes - start_.size()));
    }
    whole_.feed(chunk);
    pending_ += chunk;
    offset_ += chunk.size();
    if (pending_.size() > kOutputLimits.maxRecordBytes) {
      return refuse("the output file ends in a record longer than any this program writes");
    }
    const uint64_t pendingStart = offset_ - pending_.size();
    if (whole_.end() <= pendingStart) return;
    const auto complete = static_cast<size_t>(whole_.end() - pendingStart);
    reader_.feed(std::string_view(pending_).substr(0, complete));
    pending_.erase(0, complete);
    plan_.keepBytes = whole_.end();
    drain();
  }

  Expected<ResumePlan> finish() override {
    if (!refusal_) {
      reader_.finish();
      drain();
      plan_.writeHeader = !headerSeen_;
    }
    if (refusal_) return Failure{*refusal_};
    return plan_;
  }

 private:
  void refuse(std::string_view message) {
    if (!refusal_) refusal_ = cannotResume(message);
  }

  void drain() {
    for (;;) {
      switch (reader_.next(record_)) {
        case CsvReader::Step::Record:
          if (!headerSeen_) {
            headerSeen_ = true;
            if (record_.fields != header_) return refuseHeader();
            start_ = {};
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

  // A header of other cells may be the same one with another delimiter:
  // then that is what the user must hear.
  void refuseHeader() {
    const char kept = detectCsvDelimiter(start_);
    if (kept != delimiter_) {
      return refuse(otherDelimiterText(csvDelimiterName(kept), csvDelimiterName(delimiter_)));
    }
    refuse("the output file's header is not the one this run writes");
  }

  std::vector<std::string> header_;
  char delimiter_;
  std::string start_;  // the file's first bytes, until its header is read
  std::optional<std::string> refusal_;
  uint64_t offset_ = 0;  // bytes fed so far
  ResumePlan plan_;
  // Records are passed to the reader only up to the last whole one.
  CsvWholeRecords whole_;
  CsvReader reader_;
  CsvRecord record_;
  std::string pending_;  // bytes after the last whole record
  bool headerSeen_ = false;
};

// Each row's input cells must be the input row's cells, as this run writes
// them.
class CsvKeptRowChecker final : public KeptRowChecker {
 public:
  explicit CsvKeptRowChecker(const ResultLayout& layout)
      : formulas_(layout.formulas),
        width_(layout.inputHeader.size()),
        reader_(kOutputLimits, layout.delimiter) {}

  void feed(std::string_view chunk) override { reader_.feed(chunk); }

  Step check(uint64_t row, std::span<const std::string> cells) override {
    if (!refusal_.empty()) return Step::Refused;
    for (;;) {
      switch (reader_.next(record_)) {
        case CsvReader::Step::Record:
          break;
        case CsvReader::Step::NeedInput:
          return Step::NeedInput;
        case CsvReader::Step::End:
        case CsvReader::Step::Failed:
          // The plan counted these rows in these bytes.
          return refuse(kOutputChangedWhileRead);
      }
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
      if (fields.size() < width_ || cells.size() != width_ ||
          !std::equal(cells.begin(), cells.end(), fields.begin(), written)) {
        return refuse(result_format::otherRow(row));
      }
      lastFailed_ = !fields.back().empty();  // the error column is the last
      return Step::Matched;
    }
  }

  const std::string& refusal() const override { return refusal_; }
  bool lastRowFailed() const override { return lastFailed_; }

 private:
  Step refuse(std::string_view message) {
    if (refusal_.empty()) refusal_ = cannotResume(message);
    return Step::Refused;
  }

  bool lastFailed_ = false;
  FormulaCells formulas_;
  size_t width_;
  std::string refusal_;
  CsvReader reader_;
  CsvRecord record_;
  bool headerRead_ = false;
};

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
    const std::string_view code = entry.substr(0, colon);
    // A country twice would count its rows twice over.
    if (std::any_of(countries.begin(), countries.end(),
                    [&](const CountryChance& listed) { return listed.code == code; })) {
      return false;
    }
    countries.push_back({std::string(code), *probability});
    pos = end + 1;
  }
  return true;
}

// The results' columns are found by the names the batch gives them at the
// header's end, whatever input columns come before.
class CsvRowReader final : public ResultRowReader {
 public:
  CsvRowReader(std::optional<std::string> groupColumn, std::optional<std::string> truthColumn,
               std::optional<char> delimiter)
      : groupColumn_(std::move(groupColumn)),
        truthColumn_(std::move(truthColumn)),
        csv_({}, delimiter) {}

  void feed(std::string_view chunk) override { csv_.feed(chunk); }
  void finish() override { csv_.finish(); }

  Step next(ResultRow& row) override {
    if (failed_) return Step::Failed;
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
        if (readHeader() == Step::Failed) return Step::Failed;
        continue;
      }
      return readRow(row);
    }
  }

  const std::string& message() const override { return message_; }
  bool givesCells() const override { return true; }
  const std::vector<std::string>& header() const override { return header_; }
  size_t inputColumnCount() const override { return genderAt_; }
  const std::vector<std::string>& cells() const override { return record_.fields; }
  bool sawByteOrderMark() const override { return csv_.sawByteOrderMark(); }
  char delimiter() const override { return csv_.delimiter(); }

 private:
  Step fail(std::string message) {
    failed_ = true;
    message_ = std::move(message);
    return Step::Failed;
  }

  Step readHeader() {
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
      if (at == header.end()) {
        return fail(
            result_format::noTruthColumn(*truthColumn_, "; they have: " + headerText(header)));
      }
      truthAt_ = static_cast<size_t>(at - header.begin());
    }
    header_ = header;
    headerRead_ = true;
    return Step::Row;
  }

  Step readRow(ResultRow& row) {
    const std::vector<std::string>& cells = record_.fields;
    if (cells.size() != fieldCount_) {
      return fail(malformedCsvAtLine(record_.line, std::to_string(cells.size()) +
                                                       " fields where the header has " +
                                                       std::to_string(fieldCount_)));
    }
    row.line = record_.line;
    row.group = groupColumn_ ? cells[groupAt_] : std::string();
    row.label = truthColumn_ ? labelOf(cells[truthAt_]) : Label::None;
    // The batch writes a blank input row through with every cell empty.
    row.blank =
        std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
    row.failed = !cells[errorAt_].empty();
    row.gender = GenderGuess::Unknown;
    row.probability = 0;
    row.countries.clear();
    if (row.failed) return Step::Row;
    row.gender = result_format::guessOf(cells[genderAt_]);
    if (row.gender != GenderGuess::Unknown) {
      const std::optional<double> probability = probabilityOf(cells[probabilityAt_]);
      if (!probability) {
        return fail(result_format::notAProbability(row.line, cells[probabilityAt_]));
      }
      row.probability = *probability;
    }
    if (originAt_ && !readCountries(cells[*originAt_], row.countries)) {
      return fail(errorText("line " + std::to_string(row.line) + ": the country_of_origin cell " +
                            quote(cells[*originAt_]) + " is not a list of country:probability"));
    }
    return Step::Row;
  }

  std::optional<std::string> groupColumn_;
  std::optional<std::string> truthColumn_;
  bool failed_ = false;
  std::string message_;
  CsvReader csv_;
  CsvRecord record_;
  bool headerRead_ = false;
  size_t fieldCount_ = 0;
  size_t genderAt_ = 0;
  size_t probabilityAt_ = 0;
  std::optional<size_t> originAt_;
  size_t errorAt_ = 0;
  size_t groupAt_ = 0;
  size_t truthAt_ = 0;
  std::vector<std::string> header_;
};

class CsvResults final : public ResultFormat {
 public:
  std::string_view name() const override { return "csv"; }
  std::string_view description() const override { return "CSV"; }
  // Any file that is not another format's: a header's first cell is an
  // input column's name.
  bool claims(std::optional<char> /*first*/) const override { return true; }

  std::unique_ptr<ResultWriter> writer(const ResultLayout& layout) const override {
    return std::make_unique<CsvWriter>(layout);
  }
  std::unique_ptr<KeptFileScanner> keptFileScanner(const ResultLayout& layout) const override {
    return std::make_unique<CsvKeptFileScanner>(layout);
  }
  std::unique_ptr<KeptRowChecker> keptRowChecker(const ResultLayout& layout) const override {
    return std::make_unique<CsvKeptRowChecker>(layout);
  }
  std::unique_ptr<KeptRowSplitter> keptRowSplitter() const override {
    return result_format::lineSplitter(true);
  }
  std::unique_ptr<ResultRowReader> rowReader(std::optional<std::string> groupColumn,
                                             std::optional<std::string> truthColumn,
                                             std::optional<char> delimiter) const override {
    return std::make_unique<CsvRowReader>(std::move(groupColumn), std::move(truthColumn),
                                          delimiter);
  }
};

}  // namespace

const ResultFormat& csvResults() {
  static const CsvResults format;
  return format;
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
  for (const std::string_view name : resultColumnNames(query)) header.emplace_back(name);
  return header;
}

std::string csvResultLine(std::span<const std::string> inputCells, const RowResult& result,
                          FormulaCells formulas, char delimiter) {
  // Only a cell that changes is copied.
  auto append = [&](std::string& out, const std::string& cell) {
    if (formulas == FormulaCells::Defused && mayRunAsFormula(cell)) {
      appendCsvField(out, "'" + cell, delimiter);
    } else {
      appendCsvField(out, cell, delimiter);
    }
  };
  std::string line;
  for (const std::string& cell : inputCells) {
    append(line, cell);
    line += delimiter;
  }
  for (size_t k = 0; k < result.cells.size(); ++k) {
    if (k != 0) line += delimiter;
    append(line, result.cells[k]);
  }
  line += '\n';
  return line;
}
