// Windows only: UTF-8, the program's text, to and from UTF-16, the text of
// every call into the system. Shared by the Windows siblings of the console,
// environment, files and trust modules (wide_text_win32.cpp).
#pragma once

#ifdef _WIN32
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A NUL-terminated UTF-16 string as UTF-8; empty for an empty or
// unconvertible one.
std::string toUtf8(const wchar_t* wide);
// Converts by length, so text for the console keeps any NUL it carries.
std::wstring toWide(std::string_view utf8);
// The system's text for an error code (FormatMessageW), in the language of
// Windows, as UTF-8: its first line, without the trailing blanks; nullopt
// when the system has none.
std::optional<std::string> systemMessage(uint32_t code);
#endif
