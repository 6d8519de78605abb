#include "core/apikey.hpp"

#include <optional>
#include <string_view>

#include "core/environment.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace {

constexpr const char* kKeyVariable = "NOMIRA_KEY";
constexpr const char* kKeyFileName = ".nomira-key";

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 text after its mark, as UTF-8. A unit that is no character (a lone
// surrogate, an odd last byte) becomes U+FFFD, which no key holds, so such a
// file fails as a key instead of being sent in part.
std::string utf8FromUtf16(std::string_view bytes, bool bigEndian) {
  const auto unitAt = [&](size_t at) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char32_t unit = unitAt(at);
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
      const char32_t low = unitAt(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  if (at < bytes.size()) appendUtf8(out, kReplacement);
  return out;
}

// The key file's text as UTF-8. Windows' own tools mark what they write:
// Set-Content -Encoding UTF8 begins with a UTF-8 byte order mark, and
// Windows PowerShell's `>` writes UTF-16 with its mark. The mark is no part
// of the key; a file without one is taken as it is.
std::string keyFileText(std::string data) {
  const std::string_view bytes(data);
  if (bytes.starts_with(kUtf8Mark)) return data.substr(kUtf8Mark.size());
  if (bytes.starts_with(kUtf16LittleEndianMark)) {
    return utf8FromUtf16(bytes.substr(kUtf16LittleEndianMark.size()), false);
  }
  if (bytes.starts_with(kUtf16BigEndianMark)) {
    return utf8FromUtf16(bytes.substr(kUtf16BigEndianMark.size()), true);
  }
  return data;
}

// The key file's content without surrounding white space, so that a key
// saved by an editor with a final line break still works. Any failure on the
// way means the file supplies no key.
std::string keyFromFile(const Environment& environment) {
  const std::optional<std::string> home = environment.homeDirectory();
  if (!home) return "";
  const std::optional<std::string> data = environment.readFile(joinPath(*home, kKeyFileName));
  if (!data) return "";
  return std::string(trimUnicodeSpace(keyFileText(*data)));
}

}  // namespace

ApiKey getAPIKey(const std::string& flagKey, const Environment& environment) {
  // The option and the variable are taken exactly as given: whatever the user
  // typed there is what they meant.
  if (!flagKey.empty()) return {flagKey, KeySource::Option};
  const std::optional<std::string> envKey = environment.variable(kKeyVariable);
  if (envKey && !envKey->empty()) return {*envKey, KeySource::Variable};
  std::string fromFile = keyFromFile(environment);
  if (fromFile.empty()) return {};
  return {std::move(fromFile), KeySource::KeyFile};
}
