// The platform module on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "core/platform.hpp"

TrustStore trustStore(std::optional<std::string> bundleFile, std::optional<std::string> directory) {
  TrustStore store;
  store.bundleFile = std::move(bundleFile);
  store.directory = std::move(directory);
  return store;
}

std::string libraryMessage(std::string_view message) {
  return std::string(message);
}

bool certificateDirectorySupported() {
  return true;
}

bool proxyLogonCredentialsSupported() {
  return false;
}

namespace {

// Eight lowercase hexadecimal digits of the subject hash, a dot and a
// sequence number for subjects that share a hash.
bool isHashedCertificateName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view hash = name.substr(0, 8);
  std::string_view sequence = name.substr(9);
  return std::all_of(hash.begin(), hash.end(), isHex) &&
         std::all_of(sequence.begin(), sequence.end(), isDigit);
}

struct DirectoryCloser {
  void operator()(DIR* listing) const noexcept { closedir(listing); }
};

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

bool holdsHashedCertificates(const std::string& directory) {
  std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.c_str()));
  if (!listing) return false;
  while (const dirent* entry = readdir(listing.get())) {
    if (isHashedCertificateName(entry->d_name)) return true;
  }
  return false;
}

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

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

void unsetEnv(const char* name) {
  ::unsetenv(name);
}

std::optional<std::string> homeDirectory() {
  return getEnv("HOME");
}

std::string joinPath(std::string_view directory, std::string_view fileName) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += fileName;
  return path;
}

// Only a regular file counts. It is opened without blocking, since opening a
// named pipe would otherwise wait for a writer, and then checked: a pipe or a
// device such as /dev/zero could block the read or never end it.
std::optional<std::string> readWholeFile(const std::string& path) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  const int fd = file.get();
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, static_cast<size_t>(got));
  }
}

Expected<OwnedFile> openUserFile(const std::string& path, const char* mode) {
  OwnedFile file(std::fopen(path.c_str(), mode));
  if (!file) {
    const int error = errno;
    Failure failure{lastFileError()};
    errno = error;
    return failure;
  }
  setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

Expected<void> createPrivateFile(const std::string& path) {
  // O_EXCL: an existing file (or a link planted in its place) is never
  // opened here, nor its permissions changed.
  const Descriptor made(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!made.valid() && errno != EEXIST) return Failure{lastFileError()};
  return {};
}

bool isRegularFile(FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

PathKind pathKind(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Other;
  if (S_ISREG(info.st_mode)) return PathKind::Regular;
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
      S_ISBLK(info.st_mode)) {
    return PathKind::Stream;
  }
  return PathKind::Other;
}

std::string libraryPath(const std::string& path) {
  return path;
}

bool removeUserFile(const std::string& path) {
  return std::remove(path.c_str()) == 0;
}

bool sameFile(FILE* first, FILE* second) {
  struct stat a, b;
  return fstat(fileno(first), &a) == 0 && fstat(fileno(second), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool isFileAt(FILE* file, const std::string& path) {
  struct stat open, named;
  return fstat(fileno(file), &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool truncateFile(FILE* file, uint64_t size) {
  return fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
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
