/*
 * Checks how settings are read from the real process: single variables, the home directory, and
 * the API key looked up through processEnvironment(). The tests change the environment of the
 * running process, so each variable they touch is held by a ScopedVariable. The key tests share a
 * fixture that makes a home directory on disk; a test writes .nomira-key there, points the home
 * variable at it and calls getAPIKey, where an empty first argument stands for no key option.
 */
#include "core/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/apikey.hpp"
#include "core/settings.hpp"
#include "support/system_fixtures.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// --- getEnv and homeDirectory ----------------------------------------------

TEST(GetEnv, UnsetAndEmptyAreBothAbsent) {
  ScopedVariable variable("NOMIRA_PLATFORM_TEST");
  variable.unset();
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), std::nullopt);
  variable.set("");
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), std::nullopt);
  // Only the empty string counts as absent: a lone space comes back untrimmed, unlike the key
  // file's content, which is stripped.
  variable.set(" ");
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), " ");
}

TEST(GetEnv, ReturnsNonAsciiValuesAsUtf8) {
  ScopedVariable variable("NOMIRA_PLATFORM_TEST");
#ifdef _WIN32
  // Set as UTF-16 directly, so no conversion of the test's own is involved.
  ASSERT_EQ(_wputenv_s(L"NOMIRA_PLATFORM_TEST", kUtf16Sample), 0);
#else
  variable.set(kUtf8Sample);
#endif
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), kUtf8Sample);
}

TEST(HomeDirectory, ComesFromThePlatformsOwnVariable) {
  ScopedVariable home(kHomeVariable);
  ScopedVariable other(kOtherHomeVariable);
  // Set throughout, so a fallback to it would show as "elsewhere" in the checks below that expect
  // nothing.
  other.set("elsewhere");

  home.set("profile");
  EXPECT_EQ(homeDirectory(), "profile");
#ifdef _WIN32
  ASSERT_EQ(_wputenv_s(L"USERPROFILE", kUtf16Sample), 0);
#else
  home.set(kUtf8Sample);
#endif
  EXPECT_EQ(homeDirectory(), kUtf8Sample);

  // The other platform's variable is never a fallback.
  home.unset();
  EXPECT_EQ(homeDirectory(), std::nullopt);
  home.set("");
  EXPECT_EQ(homeDirectory(), std::nullopt);
}

// --- the key file in the home directory ------------------------------------------

// A fresh home directory, no NOMIRA_KEY, and both home variables restored
// afterwards.
class KeyFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test writes below an empty
    // path.
    ASSERT_FALSE(directory_.path().empty());
    // A key in the developer's own environment would win over the file and hide what these tests
    // check.
    key_.unset();
    other_.unset();
  }

  std::string homeIn(std::string_view name) const {
    const fs::path home = directory_.path() / pathFromUtf8(name);
    fs::create_directories(home);
    return utf8(home);
  }

  ScopedVariable home_{kHomeVariable};
  ScopedVariable other_{kOtherHomeVariable};
  ScopedVariable key_{"NOMIRA_KEY"};

 private:
  TemporaryDirectory directory_;
};

TEST_F(KeyFileTest, FoundWithOrWithoutATrailingSeparator) {
  const std::string home = homeIn("home");
  // The blank line and spaces before the key and the space, tab and line ends after it are all
  // dropped, leaving "key-123".
  writeFile(pathFromUtf8(home) / ".nomira-key", "\r\n  key-123 \t\r\n\r\n");
  std::vector<std::string> spellings = {home, home + kSeparator};
#ifdef _WIN32
  std::string slashed = home;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  spellings.push_back(slashed);
  spellings.push_back(slashed + "/");
#endif
  for (const std::string& spelling : spellings) {
    home_.set(spelling);
    EXPECT_EQ(getAPIKey("", processEnvironment()).value, "key-123") << spelling;
  }
}

TEST_F(KeyFileTest, FoundInAHomeDirectoryWithNonAsciiName) {
  const std::string home = homeIn(kUtf8Sample);
  writeFile(pathFromUtf8(home) / ".nomira-key", "key-\xc3\xa9\r\n");
  home_.set(home);
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "key-\xc3\xa9");
}

TEST_F(KeyFileTest, TheOtherPlatformsHomeVariableIsIgnored) {
  const std::string home = homeIn("home");
  writeFile(pathFromUtf8(home) / ".nomira-key", "key-123\r\n");
  home_.unset();
  // This directory holds a readable key, so an empty result shows that the variable was not
  // consulted.
  other_.set(home);
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "");
}

TEST_F(KeyFileTest, EnvironmentAndOptionComeFirst) {
  const std::string home = homeIn("home");
  writeFile(pathFromUtf8(home) / ".nomira-key", "from-file\r\n");
  home_.set(home);
  key_.set("from-env");
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "from-env");
  EXPECT_EQ(getAPIKey("from-option", processEnvironment()).value, "from-option");
  // The file was in place all along, so the two results above come from precedence and not from a
  // missing file.
  key_.unset();
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "from-file");
}

}  // namespace
