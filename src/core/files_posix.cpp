// The files module on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace {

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

namespace {

// Why a file someone else could have planted or can change is not the
// user's own, as ssh refuses such keys; nothing when it is, or is missing.
std::optional<std::string> notOwnFile(const std::string& path, std::string_view named) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  const std::string what(named);
  if (S_ISLNK(info.st_mode)) return what + " is a symbolic link";
  if (info.st_uid != geteuid()) return what + " belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return what + " may be written by others (chmod 600 it)";
  }
  return std::nullopt;
}

}  // namespace

Expected<void> createPrivateFile(const std::string& path) {
  // O_EXCL: an existing file (or a link planted in its place) is never
  // opened here, nor its permissions changed.
  const Descriptor made(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!made.valid() && errno != EEXIST) return Failure{lastFileError()};
  if (made.valid()) return {};
  // An existing file, and SQLite's companions beside it, must be the user's.
  if (std::optional<std::string> why = notOwnFile(path, "it")) return Failure{*why};
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = path + suffix;
    if (std::optional<std::string> why = notOwnFile(companion, "its file " + companion)) {
      return Failure{*why};
    }
  }
  return {};
}

Expected<OwnedFile> createNewPrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    Failure failure{lastFileError()};
    errno = error;
    return failure;
  }
  OwnedFile file(fdopen(fd, "wb"));
  if (!file) {
    const int error = errno;
    Failure failure{lastFileError()};
    close(fd);
    static_cast<void>(std::remove(path.c_str()));
    errno = error;
    return failure;
  }
  setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

bool folderTakesNewFiles(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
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

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

std::string lastFileError() {
  return std::strerror(errno);
}

std::string systemFileErrorText(int code) {
  return std::strerror(code);
}
