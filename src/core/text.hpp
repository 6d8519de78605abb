// Text helpers shared by several modules: UTF-8 decoding, quoting for
// messages, Unicode white-space trimming, ASCII case and hex digits. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Small hexadecimal digits, for every escape the program writes.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// ASCII letters in small letters; every other byte unchanged.
constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowerAscii(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Decodes the UTF-8 character at the start of `bytes`. Returns its length in
// bytes (1 to 4) and stores its code point, or returns 0 when no valid
// character starts there (overlong forms, surrogates, values above U+10FFFF,
// truncated sequences and an empty view all count as invalid).
size_t decodeUtf8(std::string_view bytes, char32_t& codePoint);

// Whether every byte of `bytes` belongs to a valid UTF-8 character, by the
// rules of decodeUtf8.
bool isValidUtf8(std::string_view bytes);
// The columns a terminal gives the text: two for East Asian wide and full
// width characters, none for combining marks, one for anything else (an
// invalid byte too), so that tables line up in every script.
size_t displayWidth(std::string_view text);

// Appends the UTF-8 encoding of a code point (which must be valid).
void appendUtf8(std::string& out, char32_t codePoint);

// Quotes a text for messages: double quotes around it, backslash escapes for
// quotes, backslashes, invalid bytes and every character that is not graphic
// (graphic: a letter, mark, number, punctuation or symbol, or the ASCII space).
std::string quote(std::string_view text);
// Quotes a path the user gave for messages, as quote() does but with its
// backslashes as typed: on Windows they are the separators, and doubled
// they would show another path than the user's. The same on every system.
// A quote, a control character or an invalid byte is still escaped, so the
// path stays on one line and its end is seen. "C:\new" then reads as an
// escaped line break too, but Windows forbids control characters in file
// names, and elsewhere a backslash in one is rare.
std::string quotePath(std::string_view path);

// True for the characters with the Unicode White_Space property.
bool isUnicodeSpace(char32_t codePoint);

// Removes Unicode white space at both ends; nothing inside is touched.
std::string_view trimUnicodeSpace(std::string_view text);

// A message of libcurl's on Windows as UTF-8. libcurl converts the system's
// texts from UTF-16 with the C runtime in its "C" locale, which turns
// U+0000 to U+00FF into one byte each (Latin-1: "Acc\xE8s refus\xE9.") and
// gives up on any text with a character above, leaving the code alone
// ("Unknown error 5 (0x00000005)", or "SEC_E_UNTRUSTED_ROOT (0x80090325)"
// without its " - text"). Bytes that are not UTF-8 are read as Latin-1, and
// a code whose text was lost gets the text `systemText` gives for it.
std::string repairedSystemText(
    std::string_view message,
    const std::function<std::optional<std::string>(uint32_t)>& systemText);
