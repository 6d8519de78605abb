// Helpers shared by the fuzz harnesses: failing loudly, and an independent
// model of how member names match field names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"

// Aborts with a readable note, so libFuzzer records the input as a finding.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "\ncheck failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "detail: %s\n", quote(detail.substr(0, 2000)).c_str());
  }
  std::abort();
}

inline void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

// Member-name matching with letter case disregarded: ASCII letters, plus the
// Kelvin sign standing for k and the long s for s.
inline bool foldedEquals(std::string_view name, std::string_view fieldName) {
  std::string folded;
  size_t pos = 0;
  while (pos < name.size()) {
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(name.substr(pos), codePoint);
    if (length == 0) return false;
    pos += length;
    if (codePoint >= 'A' && codePoint <= 'Z') codePoint += 'a' - 'A';
    if (codePoint == 0x212a) codePoint = 'k';
    if (codePoint == 0x17f) codePoint = 's';
    if (codePoint >= 0x80) return false;
    folded += static_cast<char>(codePoint);
  }
  return folded == fieldName;
}
