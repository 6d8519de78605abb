// Reading CSV records from an open file or standard input, a chunk at a
// time, so that memory does not grow with the input.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/csv.hpp"
#include "core/messages.hpp"

class CsvFileReader {
 public:
  enum class Step { Record, End, Malformed, ReadError };

  // `delimiter`: nullopt finds it from the header line.
  explicit CsvFileReader(FILE* file, std::optional<char> delimiter = ',');
  // Reads `ahead`, bytes already read from `file`, before the rest of it;
  // a null `file`: nothing follows them.
  CsvFileReader(FILE* file, std::string_view ahead, std::optional<char> delimiter = ',');
  ~CsvFileReader();
  CsvFileReader(const CsvFileReader&) = delete;
  CsvFileReader& operator=(const CsvFileReader&) = delete;

  // The next record, or why there is none; waits for input to arrive.
  Step next(CsvRecord& record);
  // Whether the input began with a UTF-8 byte order mark (known once the
  // header has been read).
  bool sawByteOrderMark() const { return reader_.sawByteOrderMark(); }
  // The delimiter between cells (known once the header has been read).
  char delimiter() const { return reader_.delimiter(); }
  // Malformed: where and why.
  const CsvError& error() const { return reader_.error(); }
  // ReadError: the system's words for it.
  const std::string& readError() const { return readError_; }
  // ReadError: the whole message.
  std::string readErrorMessage() const { return cannotReadInputText(readError_); }

  // From here on the file is read on a thread of its own, a bounded number
  // of chunks ahead, so that a caller with other work need never wait on a
  // slow producer: nextAtHand() says when nothing has arrived yet. Records
  // are parsed on the caller's thread, as before.
  void readAhead();
  // After readAhead(): takes in what the reading thread brings, up to about
  // `limit` bytes, until the input ends or `patience` has passed, and gives a
  // copy of those bytes (which next() still reads). True when the input ended
  // within them: the caller then holds all of it.
  bool gather(std::string& copy, size_t limit, std::chrono::milliseconds patience);
  // Like next(), but nullopt at once when reading ahead and the next record
  // needs input that has not arrived yet.
  std::optional<Step> nextAtHand(CsvRecord& record);
  // Waits at most `timeout` for more input (or its end) to arrive.
  void awaitInput(std::chrono::milliseconds timeout);

 private:
  struct Ahead;  // shared with the reading thread

  std::optional<Step> step(CsvRecord& record, bool waitForInput);
  // Reads the next chunk on this thread: false on a read error.
  bool readChunk();

  FILE* file_;
  CsvReader reader_;
  std::vector<char> buffer_;
  std::string readError_;
  std::shared_ptr<Ahead> ahead_;
  std::thread thread_;
};
