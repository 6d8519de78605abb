// Fuzzes nomira-summary's reading and printing. The input is read as a
// batch's results (its first byte picks a -by column or none, and a -truth
// column or none), whole, byte by byte and in chunks of 7, which must all give the same rows and
// the same message; every row read keeps its probabilities within 0 and 1; and the figures of
// whatever was read print, the JSON report as valid JSON and the CSV table as lines of the same
// width.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"
#include "core/json_reader.hpp"
#include "summary/methods_paragraph.hpp"
#include "summary/result_reader.hpp"
#include "summary/svg_chart.hpp"
#include "summary/table.hpp"
#include "summary/tally.hpp"

#include "fuzz_support.hpp"

namespace {

struct Reading {
  std::vector<std::string> rows;  // each row described
  std::string message;
  bool operator==(const Reading&) const = default;
};

std::string describe(const ResultRow& row) {
  std::string text = std::to_string(row.line) + "|" + row.group + "|" + std::to_string(row.failed) +
                     "|" + std::to_string(static_cast<int>(row.gender)) + "|" +
                     std::to_string(row.probability) + "|" +
                     std::to_string(static_cast<int>(row.label));
  for (const CountryChance& country : row.countries) {
    text += "|" + country.code + ":" + std::to_string(country.probability);
  }
  return text;
}

Reading readAll(std::string_view input, const std::optional<std::string>& by,
                const std::optional<std::string>& truth, size_t chunk, Tally* tally) {
  ResultReader reader(by, truth);
  Reading reading;
  ResultRow row;
  for (;;) {
    switch (reader.next(row)) {
      case ResultReader::Step::Row:
        check(row.failed || row.gender == GenderGuess::Unknown ||
                  (row.probability >= 0 && row.probability <= 1),
              "a guess's probability is within 0 and 1");
        for (const CountryChance& country : row.countries) {
          check(country.probability >= 0 && country.probability <= 1,
                "a country's probability is within 0 and 1");
        }
        reading.rows.push_back(describe(row));
        if (tally != nullptr) tally->add(row);
        continue;
      case ResultReader::Step::End:
        return reading;
      case ResultReader::Step::Failed:
        check(!reader.message().empty(), "a failure has a message");
        reading.message = reader.message();
        return reading;
      case ResultReader::Step::NeedInput:
        break;
    }
    if (input.empty()) {
      reader.finish();
    } else {
      const size_t length = chunk == 0 ? input.size() : std::min(chunk, input.size());
      reader.feed(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::optional<std::string> by =
      data[0] % 3 == 0 ? std::nullopt
                       : std::optional<std::string>(data[0] % 3 == 1 ? "country" : "gender");
  const std::optional<std::string> truth =
      data[0] / 3 % 2 == 0 ? std::nullopt : std::optional<std::string>("truth");
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  Tally tally(by, 0.8);
  const Reading whole = readAll(input, by, truth, 0, &tally);
  check(readAll(input, by, truth, 1, nullptr) == whole, "byte by byte reads as whole");
  check(readAll(input, by, truth, 7, nullptr) == whole, "chunks of 7 read as whole");

  const Summary summary =
      tally.summary(data[0] % 4, truth ? std::optional<std::string>("-truth") : std::nullopt);
  const std::string json = jsonReport(summary, true);
  check(static_cast<bool>(validateJson(json)), "the JSON report is valid JSON", json);

  CsvReader csv;
  csv.feed(csvTable(summary));
  csv.finish();
  CsvRecord record;
  std::optional<size_t> width;
  for (CsvReader::Step step = csv.next(record); step != CsvReader::Step::End;
       step = csv.next(record)) {
    check(step == CsvReader::Step::Record, "the CSV table reads as CSV");
    if (!width) width = record.fields.size();
    check(record.fields.size() == *width, "every CSV line has the header's width");
  }
  check(!textTable(summary).empty(), "the table prints");
  const std::string paragraph = methodsParagraph(summary);
  check(paragraph.ends_with("\n") && paragraph.find('\n') == paragraph.size() - 1,
        "the methods paragraph is one line");
  check(svgChart(summary).ends_with("</svg>\n"), "the chart ends");
  return 0;
}
