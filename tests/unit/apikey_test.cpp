/*
 * Tests where getAPIKey takes the key from: its argument first, then the variable NOMIRA_KEY, then
 * the file .nomira-key in the home directory, with an empty string when none of them gives one.
 * Argument and variable are used as they are, while the file's content is trimmed. The fixture
 * points HOME at a temporary directory, so every test changes the environment of the whole process
 * until TearDown restores it.
 */
#include "apikey.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Returns a copy, because a later setenv may invalidate the pointer from getenv. nullopt keeps an
// unset variable apart from an empty one, so that restoreEnv can unset it again.
std::optional<std::string> currentEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Each test gets a fresh, empty home directory and an unset NOMIRA_KEY; the
// caller's environment comes back afterwards.
class GetAPIKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = currentEnv("HOME");
    savedKey_ = currentEnv("NOMIRA_KEY");
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    ASSERT_FALSE(error) << error.message();
    std::string pattern = (base / "nomira-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards. home_ is set
    // only once the directory exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("NOMIRA_KEY");
  }

  void TearDown() override {
    restoreEnv("HOME", savedHome_);
    restoreEnv("NOMIRA_KEY", savedKey_);
    // An empty home_ means that SetUp stopped early. keyPath() would then be a relative name in
    // the working directory, which must not be touched.
    if (home_.empty()) return;
    // A test may have locked the key file away; give access back to remove it.
    std::error_code error;
    // A test without a key file makes this call fail, which does not matter: remove_all sets
    // `error` anew.
    fs::permissions(keyPath(), fs::perms::owner_all, error);
    fs::remove_all(home_, error);
    EXPECT_FALSE(error) << error.message();
  }

  std::string keyPath() const { return (fs::path(home_) / ".nomira-key").string(); }

  void writeKeyFile(const std::string& content) const {
    std::ofstream file(keyPath(), std::ios::binary);
    file << content;
    ASSERT_TRUE(file.good());
  }

  std::string home_;

 private:
  std::optional<std::string> savedHome_;
  std::optional<std::string> savedKey_;
};

TEST_F(GetAPIKeyTest, OptionComesFirstAndIsUsedUnchanged) {
  setenv("NOMIRA_KEY", "from-env", 1);
  writeKeyFile("from-file");
  EXPECT_EQ(getAPIKey("from-option"), "from-option");
  // White space survives here, unlike in the file, where it is trimmed.
  EXPECT_EQ(getAPIKey("  spaced \r\n"), "  spaced \r\n");
}

TEST_F(GetAPIKeyTest, EnvironmentComesBeforeTheFileAndIsUsedUnchanged) {
  writeKeyFile("from-file");
  setenv("NOMIRA_KEY", "from-env", 1);
  EXPECT_EQ(getAPIKey(""), "from-env");
  setenv("NOMIRA_KEY", "  from-env\t\n", 1);
  EXPECT_EQ(getAPIKey(""), "  from-env\t\n");
}

TEST_F(GetAPIKeyTest, EmptyOrUnsetEnvironmentFallsThroughToTheFile) {
  writeKeyFile("from-file");
  EXPECT_EQ(getAPIKey(""), "from-file");
  setenv("NOMIRA_KEY", "", 1);
  EXPECT_EQ(getAPIKey(""), "from-file");
}

TEST_F(GetAPIKeyTest, EnvironmentNeedsNoKeyFile) {
  setenv("NOMIRA_KEY", "from-env", 1);
  EXPECT_EQ(getAPIKey(""), "from-env");
  // A directory in the file's place cannot be read as a key, yet the variable still answers.
  ASSERT_TRUE(fs::create_directory(keyPath()));
  EXPECT_EQ(getAPIKey(""), "from-env");
}

TEST_F(GetAPIKeyTest, TrimsTheFileContentAtBothEnds) {
  // The literals are split after a hex escape because the letters and digits of "abc123" would
  // otherwise be read as part of it.
  const std::pair<std::string, std::string> cases[] = {
      {"abc123", "abc123"},
      {"abc123\n", "abc123"},
      {"  abc123  ", "abc123"},
      {"\r\n\tabc123\r\n\r\n", "abc123"},
      {"\v\fabc123 \f", "abc123"},
      {"\xc2\xa0"
       "abc123\xc2\xa0",
       "abc123"},
      {"\xe3\x80\x80"
       "abc123\xe3\x80\x80",
       "abc123"},
      {"\xc2\x85"
       "abc123\xc2\x85",
       "abc123"},
      // Inside the key nothing changes, line breaks included.
      {" line one\r\nline two \n", "line one\r\nline two"},
      {"a b\tc", "a b\tc"},
      // Only white space: no key.
      {"", ""},
      {" \r\n\t ", ""},
      {"\xc2\xa0\xe3\x80\x80\n", ""},
      // A byte that is no character is kept, and so is the blank inside.
      {" \xff key\n", "\xff key"},
  };
  for (const auto& [content, expected] : cases) {
    // Opening the file for writing empties it, so each case replaces the content of the one
    // before.
    writeKeyFile(content);
    EXPECT_EQ(getAPIKey(""), expected) << testing::PrintToString(content);
  }
}

TEST_F(GetAPIKeyTest, HomeDirectoryWithTrailingSeparatorFindsTheFile) {
  writeKeyFile("from-file");
  setenv("HOME", (home_ + "/").c_str(), 1);
  EXPECT_EQ(getAPIKey(""), "from-file");
}

TEST_F(GetAPIKeyTest, MissingFileGivesNoKeyAndCreatesNothing) {
  EXPECT_EQ(getAPIKey(""), "");
  EXPECT_FALSE(fs::exists(keyPath()));
  std::error_code error;
  // The whole directory must stay empty, so a file under another name would fail too.
  EXPECT_TRUE(fs::is_empty(home_, error)) << error.message();
}

TEST_F(GetAPIKeyTest, DirectoryInPlaceOfTheFileGivesNoKey) {
  ASSERT_TRUE(fs::create_directory(keyPath()));
  EXPECT_EQ(getAPIKey(""), "");
}

TEST_F(GetAPIKeyTest, UnreadableFileGivesNoKey) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser can read any file";
  writeKeyFile("secret");
  ASSERT_EQ(chmod(keyPath().c_str(), 0), 0);
  EXPECT_EQ(getAPIKey(""), "");
}

TEST_F(GetAPIKeyTest, NoHomeDirectoryGivesNoKey) {
  // The file exists in the test's directory, so an empty result shows that it is not found without
  // HOME.
  writeKeyFile("from-file");
  unsetenv("HOME");
  EXPECT_EQ(getAPIKey(""), "");
  setenv("HOME", "", 1);
  EXPECT_EQ(getAPIKey(""), "");
}

}  // namespace
