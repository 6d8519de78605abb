#include "core/apikey.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "core/environment.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/utf16_input.hpp"

namespace {

constexpr const char* kKeyVariable = "NOMIRA_KEY";
constexpr const char* kKeyFileName = ".nomira-key";

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// U+FFFD, which no key holds.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The key file's text as UTF-8. Windows' own tools mark what they write:
// Set-Content -Encoding UTF8 begins with a UTF-8 byte order mark, and
// Windows PowerShell's `>` writes UTF-16 with its mark. The mark is no part
// of the key; a file without one is taken as it is.
std::string keyFileText(std::string data) {
  if (std::string_view(data).starts_with(kUtf8Mark)) return data.substr(kUtf8Mark.size());
  Expected<std::string, Utf16Fault> text = utf8OfInput(std::move(data), Utf16Input::Mark::Drop);
  // Broken UTF-16 (a lone surrogate, an odd last byte) gives a key that is
  // refused before it is sent, rather than one sent in part.
  if (!text) return std::string(kReplacement);
  return std::move(text).value();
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
