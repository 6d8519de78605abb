// Fuzzes the CSV module. The input is read as CSV, with a delimiter picked
// by its length (comma, semicolon or tab):
// - by the streaming reader whole, byte by byte and in chunks, which must all
//   agree with a plain model that sees the whole input at once;
// - by a reader that finds the delimiter from the header line, which must
//   agree with the reader given the one detectCsvDelimiter() finds;
// - with tight limits, which may only stop the reading early;
// - by the whole-record scanner, whole and in chunks.
// It is also taken as a list of records (0x1E between records, 0x1F between
// fields), written as CSV and read back, which must give the same records,
// and cut short, which the scanner must cut back to whole records; written
// with the picked delimiter, it must also read back by a reader that finds
// it, when the first record has more than one field of plain names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/columns.hpp"
#include "core/csv.hpp"

#include "fuzz_support.hpp"

namespace {

// The model knows no limits, so a comparison with it is exact only when the reader cannot stop
// because of size.
constexpr CsvLimits kUnlimited{std::numeric_limits<size_t>::max(),
                               std::numeric_limits<size_t>::max()};

// The outcome of one reading. Records completed before a failure stay beside the error, and
// equality covers both, so a reader that fails in the right place but loses an earlier record
// still differs.
struct Reading {
  std::vector<CsvRecord> records;
  std::optional<CsvError> error;

  bool operator==(const Reading&) const = default;
};

Reading readInChunks(std::string_view input, size_t chunkSize, CsvLimits limits,
                     std::optional<char> delimiter) {
  CsvReader reader(limits, delimiter);
  Reading reading;
  CsvRecord record;
  for (;;) {
    switch (reader.next(record)) {
      case CsvReader::Step::Record:
        check(!record.fields.empty(), "a record has fields");
        reading.records.push_back(record);
        break;
      case CsvReader::Step::NeedInput:
        if (input.empty()) {
          reader.finish();
        } else {
          const size_t length = std::min(chunkSize, input.size());
          reader.feed(input.substr(0, length));
          input.remove_prefix(length);
        }
        break;
      case CsvReader::Step::End:
        return reading;
      case CsvReader::Step::Failed:
        reading.error = reader.error();
        return reading;
    }
  }
}

// ---------------------------------------------------------------------------
// The model: the same rules, written as plainly as possible over the whole
// input.

bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// Only A to Z are folded, so '[' and '{', which also differ by 0x20, stay distinct. Sizes are
// compared first because std::equal takes the length of the second range on trust.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The line of every offset: CR, LF and CRLF each end one line.
std::vector<size_t> lineNumbers(std::string_view input) {
  std::vector<size_t> lines(input.size() + 1, 1);
  for (size_t k = 0; k < input.size(); ++k) {
    const bool endsLine =
        input[k] == '\r' || (input[k] == '\n' && (k == 0 || input[k - 1] != '\r'));
    lines[k + 1] = lines[k] + (endsLine ? 1 : 0);
  }
  return lines;
}

Reading modelRead(std::string_view input, char delimiter) {
  const std::string stops = std::string(1, delimiter) + "\"\r\n";
  const std::vector<size_t> lines = lineNumbers(input);
  Reading reading;
  const auto failAt = [&](size_t offset, const char* message) {
    reading.error = CsvError{lines[offset], message};
    return reading;
  };
  size_t pos = input.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (pos < input.size()) {
    if (isLineBreak(input[pos])) {
      ++pos;
      continue;
    }
    CsvRecord record{{}, lines[pos]};
    for (;;) {
      std::string field;
      if (pos < input.size() && input[pos] == '"') {
        const size_t open = pos++;
        for (;;) {
          if (pos == input.size()) return failAt(open, "unclosed quote");
          if (input[pos] != '"') {
            field += input[pos++];
          } else if (pos + 1 < input.size() && input[pos + 1] == '"') {
            field += '"';
            pos += 2;
          } else {
            ++pos;
            break;
          }
        }
        if (pos < input.size() && input[pos] != delimiter && !isLineBreak(input[pos])) {
          return failAt(pos, "text after a closing quote");
        }
      } else {
        const size_t end = std::min(input.find_first_of(stops, pos), input.size());
        if (end < input.size() && input[end] == '"') {
          return failAt(end, "quote inside an unquoted field");
        }
        field = input.substr(pos, end - pos);
        pos = end;
      }
      record.fields.push_back(field);
      if (pos < input.size() && input[pos] == delimiter) {
        ++pos;
        continue;
      }
      break;
    }
    reading.records.push_back(record);
    if (pos < input.size()) ++pos;  // the line break
  }
  return reading;
}

// ---------------------------------------------------------------------------

char pickedDelimiter(std::string_view input) {
  return kCsvDelimiters[input.size() % std::size(kCsvDelimiters)];
}

void checkReading(std::string_view input) {
  const char delimiter = pickedDelimiter(input);
  const Reading model = modelRead(input, delimiter);
  const Reading whole = readInChunks(input, input.size() + 1, kUnlimited, delimiter);
  check(whole == model, "the reader agrees with the model", input);
  check(readInChunks(input, 1, kUnlimited, delimiter) == model,
        "reading byte by byte changes nothing", input);
  const size_t chunkSize = input.empty() ? 1 : 2 + static_cast<unsigned char>(input.back()) % 61;
  check(readInChunks(input, chunkSize, kUnlimited, delimiter) == model,
        "chunk size changes nothing", input);

  const Reading detected =
      readInChunks(input, input.size() + 1, kUnlimited, detectCsvDelimiter(input));
  check(readInChunks(input, chunkSize, kUnlimited, std::nullopt) == detected,
        "the reader finds the delimiter detectCsvDelimiter finds", input);

  // Tight limits may only end the reading early, and only with their own error.
  const Reading limited = readInChunks(input, chunkSize, CsvLimits{48, 6}, delimiter);
  check(limited.records.size() <= model.records.size() &&
            std::equal(limited.records.begin(), limited.records.end(), model.records.begin()),
        "limits keep the records before them", input);
  if (!limited.error || limited.error == model.error) {
    check(limited == model, "limits change nothing else", input);
  } else {
    check(limited.error->message.starts_with("record "), "only a limit stops a limited reading",
          limited.error->message);
  }

  if (!model.records.empty()) {
    const std::vector<std::string>& header = model.records.front().fields;
    const InputColumns columns = findInputColumns(header);
    for (size_t known = 0; known < kInputColumnNames.size(); ++known) {
      const std::optional<size_t> index = columns.index[known];
      if (!index) continue;
      check(*index < header.size(), "a column is inside the header");
      check(equalsIgnoringAsciiCase(header[*index], kInputColumnNames[known]),
            "a column has the name", header[*index]);
      for (size_t before = 0; before < *index; ++before) {
        check(!equalsIgnoringAsciiCase(header[before], kInputColumnNames[known]),
              "the first column of a name counts", header[before]);
      }
    }
  }
}

void checkScanner(std::string_view input) {
  const uint64_t end = wholeRecordsEnd(input);
  check(end <= input.size(), "the end is inside the input");
  check(end == 0 || isLineBreak(input[end - 1]), "the end follows a line break", input);
  CsvWholeRecords scanner;
  for (size_t k = 0; k < input.size(); k += 7) scanner.feed(input.substr(k, 7));
  check(scanner.end() == end, "chunks change nothing for the scanner", input);
}

// Starts with one record of one empty field and adds new ones in the same form, so back().back()
// always exists. Empty input gives that single record; "a\x1f" gives the fields "a" and "".
std::vector<std::vector<std::string>> splitRecords(std::string_view input) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  for (const char c : input) {
    if (c == '\x1e') {
      records.emplace_back(1);
    } else if (c == '\x1f') {
      records.back().emplace_back();
    } else {
      records.back().back() += c;
    }
  }
  return records;
}

// A name that no delimiter, quote or line break can make ambiguous.
bool isPlainName(std::string_view field) {
  return std::all_of(field.begin(), field.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void checkRoundTrip(std::string_view input) {
  const char delimiter = pickedDelimiter(input);
  const std::vector<std::vector<std::string>> records = splitRecords(input);
  std::string text;
  std::vector<size_t> ends;
  for (const std::vector<std::string>& fields : records) {
    const std::string line = csvLine(fields, delimiter);
    check(line.ends_with('\n') && !line.ends_with("\r\n"), "a line ends in LF alone", line);
    text += line;
    ends.push_back(text.size());
  }
  const Reading reading = readInChunks(text, 5, kUnlimited, delimiter);
  check(!reading.error, "written CSV reads back", text);
  check(reading.records.size() == records.size(), "one record per written line", text);
  for (size_t k = 0; k < records.size(); ++k) {
    check(reading.records[k].fields == records[k], "fields read back as written", text);
  }
  const std::vector<std::string>& header = records.front();
  if (header.size() > 1 && std::all_of(header.begin(), header.end(), isPlainName)) {
    check(readInChunks(text, 5, kUnlimited, std::nullopt) == reading,
          "the delimiter is found from a header of plain names", text);
  }
  check(wholeRecordsEnd(text) == text.size(), "written CSV is whole records", text);

  // Torn anywhere, the scanner cuts back to the last whole line written.
  const size_t tornAt =
      input.empty() ? 0 : text.size() * static_cast<unsigned char>(input[0]) / 255;
  const std::string_view torn = std::string_view(text).substr(0, tornAt);
  const auto whole = std::upper_bound(ends.begin(), ends.end(), torn.size()) - ends.begin();
  const uint64_t expectedEnd = whole == 0 ? 0 : ends[static_cast<size_t>(whole) - 1];
  check(wholeRecordsEnd(torn) == expectedEnd, "a torn write is cut after the last whole line",
        text);
  const Reading kept = readInChunks(torn.substr(0, expectedEnd), 64, kUnlimited, delimiter);
  check(!kept.error && kept.records.size() == static_cast<size_t>(whole),
        "the kept part reads as the whole lines", text);
}

}  // namespace

// Empty input is checked too: it reads as no records, but makes the round trip as one record with
// one empty field.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkReading(input);
  checkScanner(input);
  checkRoundTrip(input);
  return 0;
}
