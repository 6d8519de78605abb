#include "core/apikey.hpp"

#include <optional>

#include "core/platform.hpp"
#include "core/text.hpp"

namespace {

constexpr const char* kKeyVariable = "NOMIRA_KEY";
constexpr const char* kKeyFileName = ".nomira-key";

// The key file's content without surrounding white space, so that a key
// saved by an editor with a final line break still works. Any failure on the
// way means the file supplies no key.
std::string keyFromFile(const Environment& environment) {
  const std::optional<std::string> home = environment.homeDirectory();
  if (!home) return "";
  const std::optional<std::string> data = environment.readFile(joinPath(*home, kKeyFileName));
  if (!data) return "";
  return std::string(trimUnicodeSpace(*data));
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
