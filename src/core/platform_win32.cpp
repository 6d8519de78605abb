// The platform module on Windows: UTF-16 at every boundary with the system,
// UTF-8 inside the program.
//
// Keep <windows.h> from defining min and max as macros and from pulling in
// the rarely used parts of the API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/platform.hpp"
#include "core/text.hpp"

TrustStore trustStore(std::optional<std::string> bundleFile, std::optional<std::string> directory) {
  TrustStore store;
  store.bundleFile = std::move(bundleFile);
  store.directory = std::move(directory);
  store.systemStore = !store.bundleFile && !store.directory;
  store.revocationBestEffort = true;
  return store;
}

bool holdsHashedCertificates(const std::string&) {
  return false;
}

namespace {

std::string toUtf8(const wchar_t* wide);

// The system's text for a code, in the user's language, its first line.
std::optional<std::string> systemText(uint32_t code) {
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, static_cast<DWORD>(std::size(text)), nullptr);
  if (length == 0) return std::nullopt;
  std::string words = toUtf8(text);
  words = words.substr(0, words.find_first_of("\r\n"));
  while (!words.empty() && words.back() == ' ') words.pop_back();
  if (words.empty()) return std::nullopt;
  return words;
}

}  // namespace

std::string libraryMessage(std::string_view message) {
  return repairedSystemText(message, systemText);
}

bool certificateDirectorySupported() {
  return false;
}

bool proxyLogonCredentialsSupported() {
  return true;
}

namespace {

std::string toUtf8(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// Converts by length, so text for the console keeps any NUL it carries.
std::wstring toWide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > 0x7fffffffu) return {};
  const int length = static_cast<int>(utf8.size());
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
  return out;
}

HANDLE consoleHandle(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

// The stream's console, or null for a file or a pipe. Asked once per stream:
// the question is a call into the system (a round trip to the server under
// wine), which per line cost more than the write itself.
HANDLE consoleOf(int fd) {
  static const HANDLE out = consoleHandle(1);
  static const HANDLE err = consoleHandle(2);
  return fd == 1 ? out : err;
}

// A console shows the bytes it gets in its own code page, which is hardly
// ever UTF-8, so text for a console goes out as UTF-16 instead. False when
// the descriptor is no console (a file or a pipe gets the bytes unchanged).
bool writeToConsole(int fd, std::string_view bytes) {
  HANDLE handle = consoleOf(fd);
  if (handle == nullptr) return false;
  std::wstring text = toWide(bytes);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    // Bounded pieces, as older consoles reject large writes, never ending
    // between the two halves of a surrogate pair.
    size_t chunk = rest.size() > 8192 ? 8192 : rest.size();
    if (chunk < rest.size() && IS_HIGH_SURROGATE(rest[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(chunk), &written, nullptr) ||
        written == 0) {
      break;
    }
    rest.remove_prefix(written);
  }
  return true;
}

// A handle this program opened, closed when it goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace

// A path the user gave, as the system's file calls get it: absolute and with
// the \\?\ prefix (\\?\UNC\ for \\server\share), which lifts the 260
// character limit on every Windows, whatever its long path setting. The
// prefix also turns off the system's own clean-up of the path, so
// GetFullPathNameW does that first: separators, "." and "..", a relative
// path against the current directory. Devices (NUL, CON, COM1) keep their
// \\.\ form, and a path that cannot be resolved stays as given (the call
// then fails on it as before).
std::wstring systemPath(const std::string& path) {
  const std::wstring wide = toWide(path);
  if (wide.empty() || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

void prepareProcess() {
  // Lines end in a line feed alone on every platform. A process started
  // without a stream has no descriptor for it (negative), and the runtime
  // would end the process for passing one to _setmode.
  for (FILE* stream : {stdout, stderr}) {
    const int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
  }
}

bool writeToStream(StdStream stream, std::span<const std::string_view> pieces) {
  int fd = stream == StdStream::Out ? 1 : 2;
  std::string joined;
  for (std::string_view piece : pieces) joined += piece;
  std::string_view bytes = joined;
  if (bytes.empty() || writeToConsole(fd, bytes)) return true;
  while (!bytes.empty()) {
    // _write takes an unsigned count and returns an int: 1 GiB at a time
    // keeps both well inside their range.
    unsigned chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(bytes.size());
    int written = _write(fd, bytes.data(), chunk);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::optional<std::string> getEnv(const char* name) {
  std::wstring wideName = toWide(name);
  const wchar_t* value = _wgetenv(wideName.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return toUtf8(value);
}

void unsetEnv(const char* name) {
  // An empty value removes the variable, from the C runtime's copy as well.
  std::wstring wideName = toWide(name) + L"=";
  _wputenv(wideName.c_str());
  SetEnvironmentVariableW(toWide(name).c_str(), nullptr);
}

std::optional<std::string> homeDirectory() {
  return getEnv("USERPROFILE");
}

std::string joinPath(std::string_view directory, std::string_view fileName) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += fileName;
  return path;
}

// Only a file on disk counts: a pipe, a console or another device could block
// the read or never end it.
std::optional<std::string> readWholeFile(const std::string& path) {
  const std::wstring widePath = systemPath(path);
  const OwnedHandle file(CreateFileW(widePath.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, got);
  }
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) words.push_back(toUtf8(argv[i]));
  return words;
}

bool isRegularFile(FILE* file) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

PathKind pathKind(const std::string& path) {
  const std::wstring wide = systemPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      // Devices such as NUL and CON have no attributes of their own.
      HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return PathKind::Missing;
      const DWORD type = GetFileType(handle);
      CloseHandle(handle);
      return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Stream;
    }
    return PathKind::Other;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Other;
  return PathKind::Regular;
}

Expected<void> createPrivateFile(const std::string& path) {
  // Default security: the file inherits its folder's ACLs, which in the
  // user's profile grant the user, SYSTEM and Administrators only.
  const int made = _wopen(systemPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
  if (made < 0) {
    if (errno == EEXIST) return {};
    return Failure{lastFileError()};
  }
  _close(made);
  return {};
}

bool removeUserFile(const std::string& path) {
  return _wremove(systemPath(path).c_str()) == 0;
}

bool sameFile(FILE* first, FILE* second) {
  BY_HANDLE_FILE_INFORMATION a, b;
  HANDLE one = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(first)));
  HANDLE two = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(second)));
  return one != INVALID_HANDLE_VALUE && two != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(one, &a) && GetFileInformationByHandle(two, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool isFileAt(FILE* file, const std::string& path) {
  // A handle of Windows' own: its locks are its own, and closing it leaves
  // other handles' locks alone.
  HANDLE named = CreateFileW(systemPath(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  HANDLE open = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = open != INVALID_HANDLE_VALUE && GetFileInformationByHandle(open, &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

bool truncateFile(FILE* file, uint64_t size) {
  return fflush(file) == 0 && _chsize_s(_fileno(file), static_cast<long long>(size)) == 0;
}

FILE* standardInput() {
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

bool isTerminal(StdStream stream) {
  return consoleOf(stream == StdStream::Out ? 1 : 2) != nullptr;
}

namespace {

volatile LONG interrupted = 0;

BOOL WINAPI noteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&interrupted, 1);
  return TRUE;
}

}  // namespace

void catchInterrupts() {
  SetConsoleCtrlHandler(noteInterrupt, TRUE);
}

bool interruptRequested() {
  return InterlockedCompareExchange(&interrupted, 0, 0) != 0;
}

Expected<OwnedFile> openUserFile(const std::string& path, const char* mode) {
  OwnedFile file(_wfopen(systemPath(path).c_str(), toWide(mode).c_str()));
  if (!file) {
    const int error = errno;
    Failure failure{lastFileError()};
    errno = error;
    return failure;
  }
  setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

std::string libraryPath(const std::string& path) {
  return toUtf8(systemPath(path).c_str());
}
