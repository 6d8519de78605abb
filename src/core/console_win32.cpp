// The console module on Windows: UTF-16 to a console, bytes to anything else.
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
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/console.hpp"
#include "core/wide_text.hpp"

namespace {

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

// Bytes to a file or a pipe. WriteFile says how much it wrote even when it
// fails, so a write that fails for a moment is taken up where it stopped,
// never writing a byte twice: wine's pipes now and then refuse a write
// that the next attempt takes. A reader that has gone, or a handle that
// is none, ends it at once.
bool writeToHandle(HANDLE handle, std::string_view bytes) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  constexpr int kAttempts = 5;
  int failures = 0;
  while (!bytes.empty()) {
    // 1 GiB at a time keeps the count well inside a DWORD.
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    const bool wrote = WriteFile(handle, bytes.data(), chunk, &written, nullptr) != 0;
    bytes.remove_prefix(written);
    if (wrote && written > 0) {
      failures = 0;
      continue;
    }
    const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_INVALID_HANDLE ||
        error == ERROR_DISK_FULL || ++failures == kAttempts) {
      return false;
    }
    Sleep(1);
  }
  return true;
}

}  // namespace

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
  return writeToHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), bytes);
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) words.push_back(toUtf8(argv[i]));
  return words;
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
