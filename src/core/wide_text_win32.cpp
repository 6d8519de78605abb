// UTF-8 to and from UTF-16 on Windows, for every call into the system.
//
// Keep <windows.h> from defining min and max as macros and from pulling in
// the rarely used parts of the API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/wide_text.hpp"

std::string toUtf8(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > 0x7fffffffu) return {};
  const int length = static_cast<int>(utf8.size());
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
  return out;
}

std::optional<std::string> systemMessage(uint32_t code) {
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
