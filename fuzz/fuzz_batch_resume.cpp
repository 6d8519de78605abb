// Fuzzes resume planning over any file. The first byte picks the format and
// a chunk size; the rest is the file, whose length picks the delimiter a CSV
// run writes (comma, semicolon or tab). The plan must not depend on how the
// file is cut into chunks, must keep a prefix of whole lines, and for CSV
// must count exactly the rows that a fresh reading of the kept part finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/csv.hpp"
#include "core/csv_results.hpp"
#include "core/jsonl_results.hpp"
#include "core/result_format.hpp"

#include "fuzz_support.hpp"

namespace {

const std::vector<std::string> kHeader = {"a", "b"};

// The plan, or the refusal's message.
std::variant<ResumePlan, std::string> plan(const ResultFormat& format, std::string_view file,
                                           size_t chunkSize, char delimiter) {
  const std::unique_ptr<KeptFileScanner> scanner =
      format.keptFileScanner({QueryKind::Gender, kHeader, FormulaCells::AsTheyAre, delimiter});
  for (size_t pos = 0; pos < file.size(); pos += chunkSize) {
    scanner->feed(file.substr(pos, chunkSize));
  }
  Expected<ResumePlan> scanned = scanner->finish();
  if (!scanned) return std::move(scanned).failure().message;
  return *scanned;
}

// The records of a kept CSV part, read whole, or -1 when it is malformed.
int64_t recordCount(std::string_view kept, char delimiter) {
  CsvReader reader({}, delimiter);
  reader.feed(kept);
  reader.finish();
  CsvRecord record;
  int64_t count = 0;
  for (;;) {
    switch (reader.next(record)) {
      case CsvReader::Step::Record:
        ++count;
        break;
      case CsvReader::Step::Failed:
        return -1;
      case CsvReader::Step::NeedInput:
      case CsvReader::Step::End:
        return count;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool csv = data[0] % 2 == 0;
  const ResultFormat& format = csv ? csvResults() : jsonlResults();
  const size_t chunkSize = 1 + data[0] / 2;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

  const char delimiter = kCsvDelimiters[file.size() % std::size(kCsvDelimiters)];

  const auto whole = plan(format, file, file.size() + 1, delimiter);
  check(plan(format, file, chunkSize, delimiter) == whole, "chunks change nothing", file);
  const ResumePlan* kept = std::get_if<ResumePlan>(&whole);
  if (kept == nullptr) return 0;
  check(kept->keepBytes <= file.size(), "the kept part is inside the file");
  // CSV records may also end in a lone CR, as the reader takes them.
  const char last = kept->keepBytes == 0 ? '\n' : file[kept->keepBytes - 1];
  check(last == '\n' || (csv && last == '\r'), "the kept part ends a line", file);
  const std::string_view part = file.substr(0, kept->keepBytes);
  if (!csv) {
    check(kept->rowsDone == static_cast<uint64_t>(std::count(part.begin(), part.end(), '\n')),
          "one row a line", file);
  } else {
    const int64_t records = recordCount(part, delimiter);
    check(records >= 0, "the kept part reads", file);
    check(kept->writeHeader == (records == 0), "a header is written only into an empty part");
    check(kept->rowsDone == static_cast<uint64_t>(std::max<int64_t>(records - 1, 0)),
          "the rows are the records after the header", file);
  }
  return 0;
}
