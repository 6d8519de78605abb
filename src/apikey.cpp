#include "apikey.hpp"

#include <optional>

#include "platform.hpp"
#include "text.hpp"

namespace {

constexpr const char* kKeyVariable = "NOMIRA_KEY";
constexpr const char* kKeyFileName = ".nomira-key";

// The key file's content without surrounding white space, so that a key
// saved by an editor with a final line break still works. Any failure on the
// way means the file supplies no key.
std::string keyFromFile() {
  const std::optional<std::string> home = homeDirectory();
  if (!home) return "";
  const std::optional<std::string> data = readWholeFile(joinPath(*home, kKeyFileName));
  if (!data) return "";
  return std::string(trimUnicodeSpace(*data));
}

}  // namespace

std::string getAPIKey(const std::string& flagKey) {
  // The option and the variable are taken exactly as given: whatever the user
  // typed there is what they meant.
  if (!flagKey.empty()) return flagKey;
  const std::optional<std::string> envKey = getEnv(kKeyVariable);
  if (envKey && !envKey->empty()) return *envKey;
  return keyFromFile();
}
