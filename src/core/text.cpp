#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

bool isContinuationByte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The lead byte fixes the length and the smallest code point that may use
// that length; anything smaller would be an overlong form.
struct LeadByteInfo {
  size_t length;
  char32_t payload;
  char32_t smallest;
};

LeadByteInfo leadByteInfo(unsigned char lead) {
  if (lead < 0x80) return {1, lead, 0};
  if ((lead & 0xE0) == 0xC0) return {2, lead & 0x1Fu, 0x80};
  if ((lead & 0xF0) == 0xE0) return {3, lead & 0x0Fu, 0x800};
  if ((lead & 0xF8) == 0xF0) return {4, lead & 0x07u, 0x10000};
  return {0, 0, 0};
}

bool isSurrogate(char32_t codePoint) {
  return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

template <size_t N>
bool inRanges(char32_t codePoint, const CodePointRange (&ranges)[N]) {
  for (const CodePointRange& range : ranges) {
    if (codePoint >= range.first && codePoint <= range.last) return true;
  }
  return false;
}

#include "graphic_ranges.inc"
#include "wide_ranges.inc"

// A binary search over ascending, disjoint ranges.
template <size_t N>
bool inSortedRanges(char32_t codePoint, const CodePointRange (&ranges)[N]) {
  const CodePointRange* next = std::upper_bound(
      std::begin(ranges), std::end(ranges), codePoint,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return next != std::begin(ranges) && codePoint <= (next - 1)->last;
}

// True for the characters that show as themselves: letters, marks, numbers,
// punctuation, symbols and the ASCII space. Everything else (controls,
// format characters, other spaces, separators, private use, unassigned code
// points) could hide or reorder the text around it on a terminal.
bool isGraphic(char32_t codePoint) {
  const CodePointRange* end = std::end(kGraphicRanges);
  const CodePointRange* next = std::upper_bound(
      std::begin(kGraphicRanges), end, codePoint,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return next != std::begin(kGraphicRanges) && codePoint <= (next - 1)->last;
}

constexpr CodePointRange kWhiteSpaceRanges[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xFu];
  }
}

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHex(out, byte, 2);
}

// Returns the short escape letter for a control byte, or 0 when it has none.
char shortEscapeLetter(unsigned char byte) {
  switch (byte) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// A backslash is doubled unless it is a path's: there it is the Windows
// separator, and shown as typed.
enum class Backslash { Escaped, Kept };

void appendQuotedAscii(std::string& out, unsigned char byte, Backslash backslash) {
  if (byte == '"' || (byte == '\\' && backslash == Backslash::Escaped)) {
    out += '\\';
    out += static_cast<char>(byte);
  } else if (char letter = shortEscapeLetter(byte); letter != 0) {
    out += '\\';
    out += letter;
  } else if (byte < 0x20 || byte == 0x7F) {
    appendByteEscape(out, byte);
  } else {
    out += static_cast<char>(byte);
  }
}

void appendQuotedCharacter(std::string& out, std::string_view encoded, char32_t codePoint) {
  if (isGraphic(codePoint)) {
    out += encoded;
  } else if (codePoint <= 0xFFFF) {
    out += "\\u";
    appendHex(out, codePoint, 4);
  } else {
    out += "\\U";
    appendHex(out, codePoint, 8);
  }
}

// Quotes the character or invalid byte at the start of `text` and returns how
// many bytes it took.
size_t appendQuotedUnit(std::string& out, std::string_view text, Backslash backslash) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) {
    appendQuotedAscii(out, first, backslash);
    return 1;
  }
  char32_t codePoint = 0;
  const size_t length = decodeUtf8(text, codePoint);
  if (length == 0) {
    appendByteEscape(out, first);
    return 1;
  }
  appendQuotedCharacter(out, text.substr(0, length), codePoint);
  return length;
}

}  // namespace

size_t decodeUtf8(std::string_view bytes, char32_t& codePoint) {
  if (bytes.empty()) return 0;
  const LeadByteInfo lead = leadByteInfo(static_cast<unsigned char>(bytes[0]));
  if (lead.length == 0 || bytes.size() < lead.length) return 0;
  char32_t value = lead.payload;
  for (size_t i = 1; i < lead.length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!isContinuationByte(byte)) return 0;
    value = (value << 6) | (byte & 0x3Fu);
  }
  if (value < lead.smallest || value > 0x10FFFF || isSurrogate(value)) return 0;
  codePoint = value;
  return lead.length;
}

bool isValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // ASCII runs are the common case: no decoding needed.
    if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(bytes, codePoint);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
    return;
  }
  char encoded[4];
  size_t length;
  unsigned char leadMarker;
  if (codePoint < 0x800) {
    length = 2;
    leadMarker = 0xC0;
  } else if (codePoint < 0x10000) {
    length = 3;
    leadMarker = 0xE0;
  } else {
    length = 4;
    leadMarker = 0xF0;
  }
  for (size_t i = length - 1; i > 0; --i) {
    encoded[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  encoded[0] = static_cast<char>(leadMarker | codePoint);
  out.append(encoded, length);
}

namespace {

std::string quoted(std::string_view text, Backslash backslash) {
  std::string out = "\"";
  while (!text.empty()) text.remove_prefix(appendQuotedUnit(out, text, backslash));
  out += '"';
  return out;
}

}  // namespace

std::string quote(std::string_view text) {
  return quoted(text, Backslash::Escaped);
}

std::string quotePath(std::string_view path) {
  return quoted(path, Backslash::Kept);
}

bool isUnicodeSpace(char32_t codePoint) {
  return inRanges(codePoint, kWhiteSpaceRanges);
}

std::string_view trimUnicodeSpace(std::string_view text) {
  // Where a character starts is only certain when read from the front, since
  // invalid bytes may sit anywhere; so one forward pass finds both ends.
  size_t keepFrom = text.size();
  size_t keepUntil = 0;
  size_t position = 0;
  while (position < text.size()) {
    char32_t codePoint = 0;
    size_t length = decodeUtf8(text.substr(position), codePoint);
    const bool isSpace = length != 0 && isUnicodeSpace(codePoint);
    if (length == 0) length = 1;  // an invalid byte is kept and ends any trim
    if (!isSpace) {
      if (keepFrom == text.size()) keepFrom = position;
      keepUntil = position + length;
    }
    position += length;
  }
  if (keepUntil == 0) return text.substr(text.size());
  return text.substr(keepFrom, keepUntil - keepFrom);
}

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lowerAscii(c);
  return lowered;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

namespace {

// The code of a "(0x" + 8 hexadecimal digits + ")" at `at`, as libcurl
// writes a system code.
std::optional<uint32_t> systemCodeAt(std::string_view text, size_t at) {
  constexpr size_t kLength = 12;  // (0x12345678)
  if (text.size() < at + kLength || text.substr(at, 3) != "(0x" || text[at + 11] != ')') {
    return std::nullopt;
  }
  uint32_t code = 0;
  for (char c : text.substr(at + 3, 8)) {
    const char lower = lowerAscii(c);
    const char* digit = std::char_traits<char>::find(kHexDigits, 16, lower);
    if (digit == nullptr) return std::nullopt;
    code = code * 16 + static_cast<uint32_t>(digit - kHexDigits);
  }
  return code;
}

}  // namespace

std::string repairedSystemText(
    std::string_view message,
    const std::function<std::optional<std::string>(uint32_t)>& systemText) {
  std::string text;
  text.reserve(message.size());
  while (!message.empty()) {
    char32_t codePoint = 0;
    size_t length = decodeUtf8(message, codePoint);
    if (length == 0) {
      codePoint = static_cast<unsigned char>(message.front());
      length = 1;
    }
    appendUtf8(text, codePoint);
    message.remove_prefix(length);
  }
  // "Unknown error N (0x...)": the whole is the lost text's stand-in.
  constexpr std::string_view kUnknown = "Unknown error ";
  if (const size_t unknown = text.find(kUnknown); unknown != std::string::npos) {
    size_t at = unknown + kUnknown.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at < text.size() && text[at] == ' ') {
      if (const std::optional<uint32_t> code = systemCodeAt(text, at + 1)) {
        if (const std::optional<std::string> words = systemText(*code)) {
          text.replace(unknown, at + 1 + 12 - unknown, *words);
        }
      }
    }
    return text;
  }
  // "NAME (0x...)" at the end: the text that " - " would have brought.
  if (text.size() >= 12) {
    if (const std::optional<uint32_t> code = systemCodeAt(text, text.size() - 12)) {
      if (const std::optional<std::string> words = systemText(*code)) text += " - " + *words;
    }
  }
  return text;
}

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  while (!text.empty()) {
    char32_t codePoint = 0;
    size_t length = decodeUtf8(text, codePoint);
    if (length == 0) {
      ++width;
      length = 1;
    } else if (inSortedRanges(codePoint, kWideRanges)) {
      width += 2;
    } else if (!inSortedRanges(codePoint, kCombiningRanges)) {
      ++width;
    }
    text.remove_prefix(length);
  }
  return width;
}
