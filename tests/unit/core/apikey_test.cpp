/*
 * Tests the order in which an API key is looked for: the option, then the NOMIRA_KEY variable,
 * then a .nomira-key file in the home directory. The fixture hands the code under test an
 * environment made of three functions, two answering from its own members and one reading the real
 * disk, so the variables of the process running the tests play no part. Option and variable are
 * used byte for byte, while the file's content is trimmed. When no source gives a key the result
 * is empty.
 */
#include "core/apikey.hpp"

#include "core/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh, empty home directory and an environment of its own
// in which NOMIRA_KEY is unset; the key file is read from the real disk.
class GetAPIKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    home_ = directory_.path().string();
    homeVariable_ = home_;
  }

  void TearDown() override {
    // A test may have locked the key file away; give access back to remove it.
    std::error_code error;
    // The error code absorbs the usual case of no key file. Owner access includes the execute bit,
    // so a directory put in the file's place stays usable too.
    fs::permissions(keyPath(), fs::perms::owner_all, error);
  }

  // Builds the environment afresh on each call from the current members, so a test can change a
  // variable between calls. An empty variable or home is reported as unset.
  std::string getAPIKey(const std::string& flagKey) const {
    Environment environment{[this](const char* name) -> std::optional<std::string> {
                              auto found = variables_.find(name);
                              if (found == variables_.end() || found->second.empty())
                                return std::nullopt;
                              return found->second;
                            },
                            [this]() -> std::optional<std::string> {
                              if (!homeVariable_ || homeVariable_->empty()) return std::nullopt;
                              return homeVariable_;
                            },
                            readWholeFile};
    // The leading colons are needed: inside the fixture the plain name means this method, which
    // hides the free function.
    return ::getAPIKey(flagKey, environment).value;
  }

  // Built from home_, not homeVariable_, so the file stays put when a test alters or removes the
  // home directory the code is told about.
  std::string keyPath() const { return (fs::path(home_) / ".nomira-key").string(); }

  // Replaces earlier content, which lets one test try many files in turn. Binary mode keeps line
  // breaks exactly as given.
  void writeKeyFile(const std::string& content) const {
    std::ofstream file(keyPath(), std::ios::binary);
    file << content;
    ASSERT_TRUE(file.good());
  }

  TemporaryDirectory directory_{"nomira-home"};
  std::string home_;
  std::optional<std::string> homeVariable_;
  // The transparent comparison lets the lookup take a C string without building a std::string.
  std::map<std::string, std::string, std::less<>> variables_;
};

TEST_F(GetAPIKeyTest, OptionComesFirstAndIsUsedUnchanged) {
  variables_["NOMIRA_KEY"] = "from-env";
  writeKeyFile("from-file");
  // All three sources would give a key, so the result shows which one wins.
  EXPECT_EQ(getAPIKey("from-option"), "from-option");
  EXPECT_EQ(getAPIKey("  spaced \r\n"), "  spaced \r\n");
}

TEST_F(GetAPIKeyTest, EnvironmentComesBeforeTheFileAndIsUsedUnchanged) {
  writeKeyFile("from-file");
  variables_["NOMIRA_KEY"] = "from-env";
  EXPECT_EQ(getAPIKey(""), "from-env");
  variables_["NOMIRA_KEY"] = "  from-env\t\n";
  EXPECT_EQ(getAPIKey(""), "  from-env\t\n");
}

TEST_F(GetAPIKeyTest, EmptyOrUnsetEnvironmentFallsThroughToTheFile) {
  writeKeyFile("from-file");
  EXPECT_EQ(getAPIKey(""), "from-file");
  variables_["NOMIRA_KEY"] = "";
  EXPECT_EQ(getAPIKey(""), "from-file");
}

TEST_F(GetAPIKeyTest, EnvironmentNeedsNoKeyFile) {
  variables_["NOMIRA_KEY"] = "from-env";
  EXPECT_EQ(getAPIKey(""), "from-env");
  // A directory now stands where the key file would be, so reading it could not give a key. The
  // variable must still be enough.
  ASSERT_TRUE(fs::create_directory(keyPath()));
  EXPECT_EQ(getAPIKey(""), "from-env");
}

TEST_F(GetAPIKeyTest, TrimsTheFileContentAtBothEnds) {
  // The multi-byte blanks are the UTF-8 forms of U+00A0, U+3000 and U+0085. Their literals are
  // split before "abc123" because a hex escape takes in every hex digit that follows, and a, b, c,
  // 1, 2 and 3 are all hex digits.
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
    writeKeyFile(content);
    // The content is printed with its control characters escaped, so a failing case can be told
    // from the others.
    EXPECT_EQ(getAPIKey(""), expected) << testing::PrintToString(content);
  }
}

TEST_F(GetAPIKeyTest, HomeDirectoryWithTrailingSeparatorFindsTheFile) {
  writeKeyFile("from-file");
  homeVariable_ = home_ + "/";
  EXPECT_EQ(getAPIKey(""), "from-file");
}

TEST_F(GetAPIKeyTest, MissingFileGivesNoKeyAndCreatesNothing) {
  EXPECT_EQ(getAPIKey(""), "");
  EXPECT_FALSE(fs::exists(keyPath()));
  std::error_code error;
  // On an error is_empty gives false, so the check fails and prints the reason.
  EXPECT_TRUE(fs::is_empty(home_, error)) << error.message();
}

TEST_F(GetAPIKeyTest, DirectoryInPlaceOfTheFileGivesNoKey) {
  ASSERT_TRUE(fs::create_directory(keyPath()));
  EXPECT_EQ(getAPIKey(""), "");
}

TEST_F(GetAPIKeyTest, UnreadableFileGivesNoKey) {
  // Mode 0 does not stop the superuser from reading, so the key would be found.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser can read any file";
  writeKeyFile("secret");
  ASSERT_EQ(chmod(keyPath().c_str(), 0), 0);
  EXPECT_EQ(getAPIKey(""), "");
}

TEST_F(GetAPIKeyTest, NoHomeDirectoryGivesNoKey) {
  // The file does exist in the real home, so an empty result can only come from the home directory
  // not being known, whether it is unset or empty.
  writeKeyFile("from-file");
  homeVariable_.reset();
  EXPECT_EQ(getAPIKey(""), "");
  homeVariable_ = "";
  EXPECT_EQ(getAPIKey(""), "");
}

}  // namespace
