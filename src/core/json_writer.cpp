/*
 * Turns text and a payload into JSON by appending to one output string. The object writer walks
 * the map in order and hands both keys and values to the string writer, so the two are escaped
 * alike. That writer handles ASCII byte by byte and everything else one decoded UTF-8 character at
 * a time.
 */
#include "core/json_writer.hpp"

#include <string_view>

#include "core/text.hpp"

namespace {

void appendEscapedByte(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  // Reached for the control bytes without a short form and for <, > and &. All are below 0x80, so
  // two fixed zeros and two digits suffice: 0x3C picks digits 3 and 12.
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

bool needsEscape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == '<' || byte == '>' || byte == '&';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (needsEscape(byte)) {
        appendEscapedByte(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    char32_t codePoint;
    size_t length = decodeUtf8(text.substr(i), codePoint);
    // Length 0 means no valid character starts here. Advancing one byte keeps the loop moving and
    // lets a valid character right after a bad byte survive; two bad bytes in a row give two
    // replacements.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (codePoint == 0x2028 || codePoint == 0x2029) {
      out += codePoint == 0x2028 ? "\\u2028" : "\\u2029";
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

std::string writeJsonObject(const Payload& payload) {
  std::string out = "{";
  for (const auto& [key, value] : payload) {
    // A size above 1 means a member already follows the opening brace. An empty payload gives {}.
    if (out.size() > 1) out += ',';
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, value);
  }
  out += '}';
  return out;
}
