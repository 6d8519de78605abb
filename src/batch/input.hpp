// Reading CSV records from an open file or standard input, a chunk at a
// time, so that memory does not grow with the input. Input saved as UTF-16
// with its byte order mark (Excel's "Unicode Text", Windows PowerShell 5.1's
// `>`) is read as the UTF-8 it stands for, its mark as a UTF-8 mark.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/csv.hpp"
#include "core/messages.hpp"
#include "core/utf16_input.hpp"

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
  // ReadError: the system's words for it, or why the UTF-16 is broken.
  const std::string& readError() const { return readError_; }
  // ReadError: the whole message.
  std::string readErrorMessage() const;
  // Whether reading stopped at broken UTF-16 (a ReadError).
  bool textBroken() const { return notUtf16_; }
  // The input's path, for messages that name the file it is in.
  void nameInput(std::string path) { inputName_ = std::move(path); }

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
  // Hands the next chunk, or the input's end, to the CSV reader as UTF-8:
  // false when the UTF-16 is broken, after the text before the fault.
  bool take(std::string_view chunk);
  bool takeEnd();
  // Whether the text has no fault; notes one for the read error.
  bool noteFault();

  FILE* file_;
  Utf16Input text_;
  CsvReader reader_;
  std::vector<char> buffer_;
  std::string readError_;
  bool notUtf16_ = false;  // readError_ says why the UTF-16 is broken
  std::optional<std::string> inputName_;
  std::shared_ptr<Ahead> ahead_;
  std::thread thread_;
};
