#include "batch/input.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct Closer {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, Closer>;

File fileWith(const std::string& text) {
  File file(std::tmpfile());
  if (file) {
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
  }
  return file;
}

struct Read {
  std::vector<std::string> seen;  // each record's first cell and line
  CsvFileReader::Step last = CsvFileReader::Step::End;
  CsvError error;
};

// Everything the reader gives, the first record read before any read-ahead
// (as the header is), the rest through nextAtHand() when `ahead`.
Read readAll(FILE* file, bool ahead) {
  Read read;
  CsvFileReader reader(file);
  CsvRecord record;
  CsvFileReader::Step step = reader.next(record);
  if (ahead) reader.readAhead();
  while (step == CsvFileReader::Step::Record) {
    read.seen.push_back(record.fields.front() + "@" + std::to_string(record.line));
    record = {};
    if (!ahead) {
      step = reader.next(record);
      continue;
    }
    std::optional<CsvFileReader::Step> got;
    while (!(got = reader.nextAtHand(record))) reader.awaitInput(100ms);
    step = *got;
  }
  read.last = step;
  read.error = reader.error();
  return read;
}

// ASCII text as UTF-16 LE with its mark.
std::string utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

std::string manyRows(int count) {
  std::string text = "first_name,n\n";
  for (int i = 0; i < count; ++i) text += "N" + std::to_string(i) + "," + std::to_string(i) + "\n";
  return text;
}

// Reading ahead on a thread gives what reading in turn gives: every record
// in order (across many chunks, more than are held ahead), then the end, or
// the malformed record with its line.
TEST(CsvFileReader, ReadingAheadGivesWhatReadingInTurnGives) {
  struct Case {
    const char* name;
    std::string text;
    CsvFileReader::Step last;
    size_t records;
  };
  const Case cases[] = {
      {"empty", "", CsvFileReader::Step::End, 0},
      {"a header alone, no newline", "first_name", CsvFileReader::Step::End, 1},
      {"many chunks", manyRows(200000), CsvFileReader::Step::End, 200001},
      {"malformed after many chunks", manyRows(100000) + "\"open,1\n",
       CsvFileReader::Step::Malformed, 100001},
      {"a quote left open at the end", "first_name\nA\n\"B", CsvFileReader::Step::Malformed, 2},
      {"UTF-16 in many chunks", utf16(manyRows(100000)), CsvFileReader::Step::End, 100001},
      // A lone low surrogate: the rows before it, then the fault.
      {"broken UTF-16 after many chunks", utf16(manyRows(100000)) + std::string("\x00\xDC", 2),
       CsvFileReader::Step::ReadError, 100001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File inTurn = fileWith(c.text);
    File ahead = fileWith(c.text);
    ASSERT_TRUE(inTurn && ahead);
    const Read expected = readAll(inTurn.get(), false);
    const Read read = readAll(ahead.get(), true);
    EXPECT_EQ(expected.last, c.last);
    EXPECT_EQ(expected.seen.size(), c.records);
    EXPECT_EQ(read.last, expected.last);
    EXPECT_TRUE(read.seen == expected.seen);
    EXPECT_EQ(read.error, expected.error);
  }
}

// A reader dropped halfway leaves no thread behind blocked on a full queue.
TEST(CsvFileReader, AReaderDroppedHalfwayEndsItsThread) {
  File file = fileWith(manyRows(300000));
  ASSERT_TRUE(file);
  CsvFileReader reader(file.get());
  CsvRecord record;
  ASSERT_EQ(reader.next(record), CsvFileReader::Step::Record);
  reader.readAhead();
  reader.awaitInput(100ms);
}

// A file that cannot be read gives a read error in the system's words,
// read ahead or not.
TEST(CsvFileReader, AReadErrorIsReportedWithItsCause) {
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "ahead" : "in turn");
    // A directory opens for reading on POSIX systems, and every read fails.
    File directory(std::fopen(".", "rb"));
    if (!directory) GTEST_SKIP() << "a directory does not open as a file here";
    CsvFileReader reader(directory.get());
    if (ahead) reader.readAhead();
    CsvRecord record;
    EXPECT_EQ(reader.next(record), CsvFileReader::Step::ReadError);
    EXPECT_FALSE(reader.readError().empty());
  }
}

// UTF-16 gives the records UTF-8 gives, its mark seen as UTF-8's, so that
// the output keeps one; broken UTF-16 is a read error naming the file, the
// line and the offset.
TEST(CsvFileReader, ReadsUtf16AsTheUtf8ItStandsFor) {
  const std::u16string units = u"first_name,note\nZo\u00eb,\U0001F600\n";
  for (const bool big : {false, true}) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : units) {
      const auto high = static_cast<char>(unit >> 8);
      const auto low = static_cast<char>(unit & 0xFF);
      bytes += big ? high : low;
      bytes += big ? low : high;
    }
    File file = fileWith(bytes);
    ASSERT_TRUE(file);
    CsvFileReader reader(file.get());
    CsvRecord record;
    ASSERT_EQ(reader.next(record), CsvFileReader::Step::Record);
    EXPECT_EQ(record.fields, (std::vector<std::string>{"first_name", "note"}));
    EXPECT_TRUE(reader.sawByteOrderMark());
    ASSERT_EQ(reader.next(record), CsvFileReader::Step::Record);
    EXPECT_EQ(record.fields, (std::vector<std::string>{"Zo\xC3\xAB", "\xF0\x9F\x98\x80"}));
    EXPECT_EQ(reader.next(record), CsvFileReader::Step::End);
  }
  File broken = fileWith(utf16("first_name\nA\n") + "B");
  ASSERT_TRUE(broken);
  for (const bool named : {false, true}) {
    std::rewind(broken.get());
    CsvFileReader reader(broken.get());
    if (named) reader.nameInput("names.txt");
    CsvRecord record;
    ASSERT_EQ(reader.next(record), CsvFileReader::Step::Record);
    ASSERT_EQ(reader.next(record), CsvFileReader::Step::Record);
    EXPECT_EQ(reader.next(record), CsvFileReader::Step::ReadError);
    EXPECT_TRUE(reader.textBroken());
    const std::string reason =
        "not valid UTF-16 on line 3, at byte offset 28: the file ends inside a character (an odd "
        "number of bytes)";
    EXPECT_EQ(reader.readErrorMessage(), named ? "Error: cannot read \"names.txt\": " + reason
                                               : "Error: cannot read the input: " + reason);
  }
}

}  // namespace
