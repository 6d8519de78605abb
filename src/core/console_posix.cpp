// The console module on POSIX systems.
#include <limits.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/console.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define NOMIRA_CHECKS_LEAKS_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOMIRA_CHECKS_LEAKS_AT_EXIT 1
#endif
#endif

void endProcess(int status) {
#ifdef NOMIRA_CHECKS_LEAKS_AT_EXIT
  std::exit(status);
#else
  _exit(status);
#endif
}

void prepareProcess() {
  // A reader that goes away must not kill us; the failed write is ignored.
  signal(SIGPIPE, SIG_IGN);
}

namespace {

// The most pieces one writev takes: IOV_MAX where the system names it, else
// the least POSIX allows.
#ifdef IOV_MAX
constexpr size_t kMaxVectors = IOV_MAX;
#else
constexpr size_t kMaxVectors = 16;
#endif
// Pieces up to this many are gathered on the stack: a line and its line feed,
// or a row and its separators.
constexpr size_t kLocalVectors = 8;

}  // namespace

bool writeToStream(StdStream stream, std::span<const std::string_view> pieces) {
  int fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
  iovec local[kLocalVectors];
  std::vector<iovec> spilled;
  iovec* vectors = local;
  if (pieces.size() > kLocalVectors) {
    spilled.resize(pieces.size());
    vectors = spilled.data();
  }
  size_t count = 0;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  iovec* next = vectors;
  while (count > 0) {
    ssize_t written = writev(fd, next, static_cast<int>(std::min(count, kMaxVectors)));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // Skip what went out; a short write resumes inside the current piece.
    size_t done = static_cast<size_t>(written);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

FILE* standardInput() {
  return stdin;
}

bool isTerminal(StdStream stream) {
  return isatty(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

namespace {

volatile sig_atomic_t interrupted = 0;

void noteInterrupt(int) {
  interrupted = 1;
}

}  // namespace

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() {
  return interrupted != 0;
}
