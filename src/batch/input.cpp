#include "batch/input.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/files.hpp"

namespace {

// Large enough that reading costs few calls, small enough to be no memory.
constexpr size_t kChunkBytes = size_t{64} * 1024;
// Read ahead of the parser: enough to ride out a slow moment of either side.
constexpr size_t kChunksAhead = 16;

}  // namespace

// What the reading thread hands over. The thread keeps its own share, so
// that it may outlive the reader when it is left blocked on a silent
// producer (see the destructor).
struct CsvFileReader::Ahead {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;      // at most kChunksAhead
  bool ended = false;                  // nothing follows the chunks
  std::optional<std::string> failure;  // why, when reading failed
  bool stop = false;                   // the reader is gone: read no more
  bool done = false;                   // the thread has left its loop
};

CsvFileReader::CsvFileReader(FILE* file, std::optional<char> delimiter)
    : file_(file), reader_({}, delimiter), buffer_(kChunkBytes) {}

CsvFileReader::CsvFileReader(FILE* file, std::string_view ahead, std::optional<char> delimiter)
    : CsvFileReader(file, delimiter) {
  if (take(ahead) && file_ == nullptr) static_cast<void>(takeEnd());
}

CsvFileReader::~CsvFileReader() {
  if (!thread_.joinable()) return;
  bool done = false;
  {
    std::lock_guard lock(ahead_->mutex);
    ahead_->stop = true;
    done = ahead_->done;
  }
  ahead_->changed.notify_all();
  // A thread still inside a read of standard input may wait there for as
  // long as the producer is silent. Standard input stays open until the
  // process ends and the thread touches nothing else of ours, so it is left
  // to end on its own. Any other file is closed after this: wait for the
  // read in progress (a regular file's returns at once).
  if (done || file_ != stdin) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void CsvFileReader::readAhead() {
  // Without a file, everything is at hand already.
  if (ahead_ || file_ == nullptr) return;
  ahead_ = std::make_shared<Ahead>();
  buffer_ = {};
  thread_ = std::thread([ahead = ahead_, file = file_] {
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
      {
        std::unique_lock lock(ahead->mutex);
        ahead->changed.wait(lock,
                            [&] { return ahead->stop || ahead->chunks.size() < kChunksAhead; });
        if (ahead->stop) break;
      }
      const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
      std::optional<std::string> failure;
      bool ended = false;
      if (got < buffer.size() && std::ferror(file)) {
        // An interrupt meant for the process may land on this thread:
        // the run notices it on its own, and the read goes on.
        if (errno == EINTR) {
          std::clearerr(file);
        } else {
          failure = lastFileError();
        }
      } else if (got == 0) {
        ended = true;
      }
      std::lock_guard lock(ahead->mutex);
      if (got > 0) ahead->chunks.emplace_back(buffer.data(), got);
      if (failure) ahead->failure = std::move(failure);
      ahead->ended = ended || ahead->failure.has_value();
      ahead->changed.notify_all();
      if (ahead->ended) break;
    }
    std::lock_guard lock(ahead->mutex);
    ahead->done = true;
    ahead->changed.notify_all();
  });
}

CsvFileReader::Step CsvFileReader::next(CsvRecord& record) {
  return *step(record, true);
}

std::optional<CsvFileReader::Step> CsvFileReader::nextAtHand(CsvRecord& record) {
  return step(record, false);
}

bool CsvFileReader::gather(std::string& copy, size_t limit, std::chrono::milliseconds patience) {
  if (!ahead_) return false;
  const auto deadline = SteadyClock::now() + patience;
  while (copy.size() < limit) {
    std::string chunk;
    {
      std::unique_lock lock(ahead_->mutex);
      if (!ahead_->changed.wait_until(lock, deadline,
                                      [&] { return !ahead_->chunks.empty() || ahead_->ended; })) {
        return false;
      }
      if (ahead_->chunks.empty()) return !ahead_->failure.has_value();
      chunk = std::move(ahead_->chunks.front());
      ahead_->chunks.pop_front();
    }
    ahead_->changed.notify_all();
    copy += chunk;
    // Broken UTF-16 is reported once the rows before it are read.
    static_cast<void>(take(chunk));
  }
  return false;
}

void CsvFileReader::awaitInput(std::chrono::milliseconds timeout) {
  if (!ahead_) return;
  std::unique_lock lock(ahead_->mutex);
  ahead_->changed.wait_for(lock, timeout, [&] { return !ahead_->chunks.empty() || ahead_->ended; });
}

std::optional<CsvFileReader::Step> CsvFileReader::step(CsvRecord& record, bool waitForInput) {
  for (;;) {
    switch (reader_.next(record)) {
      case CsvReader::Step::Record:
        return Step::Record;
      case CsvReader::Step::End:
        return Step::End;
      case CsvReader::Step::Failed:
        return Step::Malformed;
      case CsvReader::Step::NeedInput:
        break;
    }
    if (notUtf16_) return Step::ReadError;
    if (!ahead_) {
      if (!readChunk()) return Step::ReadError;
      continue;
    }
    std::string chunk;
    {
      std::unique_lock lock(ahead_->mutex);
      if (waitForInput) {
        ahead_->changed.wait(lock, [&] { return !ahead_->chunks.empty() || ahead_->ended; });
      } else if (ahead_->chunks.empty() && !ahead_->ended) {
        return std::nullopt;
      }
      if (!ahead_->chunks.empty()) {
        chunk = std::move(ahead_->chunks.front());
        ahead_->chunks.pop_front();
      } else if (ahead_->failure) {
        readError_ = *ahead_->failure;
        return Step::ReadError;
      }
    }
    ahead_->changed.notify_all();
    if (chunk.empty()) {
      static_cast<void>(takeEnd());
    } else {
      static_cast<void>(take(chunk));
    }
  }
}

bool CsvFileReader::readChunk() {
  const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (got > 0) {
    static_cast<void>(take(std::string_view(buffer_.data(), got)));
  } else if (std::ferror(file_)) {
    readError_ = lastFileError();
    return false;
  } else {
    static_cast<void>(takeEnd());
  }
  return true;
}

bool CsvFileReader::take(std::string_view chunk) {
  if (notUtf16_) return false;
  reader_.feed(text_.feed(chunk));
  return noteFault();
}

bool CsvFileReader::takeEnd() {
  if (notUtf16_) return false;
  reader_.feed(text_.finish());
  if (!noteFault()) return false;
  reader_.finish();
  return true;
}

bool CsvFileReader::noteFault() {
  if (!text_.fault()) return true;
  notUtf16_ = true;
  readError_ = notUtf16Reason(*text_.fault());
  return false;
}

std::string CsvFileReader::readErrorMessage() const {
  if (notUtf16_ && inputName_) return cannotRead(*inputName_, readError_).message;
  return cannotReadInputText(readError_);
}
