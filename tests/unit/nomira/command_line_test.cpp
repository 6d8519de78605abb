#include "nomira/command_line.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/apikey.hpp"
#include "core/platform.hpp"
#include "nomira/command_line.hpp"

namespace {

using Words = std::vector<std::string>;

// An environment held in maps: variables, a home directory and files by path.
// It counts the files read, so a test can tell that nothing was looked up.
struct FakeWorld {
  std::map<std::string, std::string> variables;
  std::optional<std::string> home;
  std::map<std::string, std::string> files;
  mutable int filesRead = 0;

  Environment environment() const {
    return {[this](const char* name) -> std::optional<std::string> {
              auto found = variables.find(name);
              if (found == variables.end() || found->second.empty()) return std::nullopt;
              return found->second;
            },
            [this] { return home; },
            [this](const std::string& path) -> std::optional<std::string> {
              ++filesRead;
              auto found = files.find(path);
              if (found == files.end()) return std::nullopt;
              return found->second;
            }};
  }
};

const std::string kKeyFile = joinPath("home", ".nomira-key");

struct KeyCase {
  const char* name;
  std::string option;
  std::optional<std::string> variable;
  std::optional<std::string> home;
  std::optional<std::string> file;
  ApiKey expected;
};

TEST(GetAPIKey, OptionThenVariableThenTrimmedFile) {
  const KeyCase cases[] = {
      {"nothing anywhere", "", std::nullopt, "home", std::nullopt, {"", KeySource::None}},
      {"option wins", "opt", "env", "home", "file", {"opt", KeySource::Option}},
      {"option unchanged", " opt\n", "env", "home", "file", {" opt\n", KeySource::Option}},
      {"variable next", "", "env", "home", "file", {"env", KeySource::Variable}},
      {"variable unchanged", "", "\tenv ", "home", "file", {"\tenv ", KeySource::Variable}},
      {"empty variable falls through", "", "", "home", "file", {"file", KeySource::KeyFile}},
      {"file trimmed", "", std::nullopt, "home", " file\r\n", {"file", KeySource::KeyFile}},
      {"blank file is no key", "", std::nullopt, "home", " \n", {"", KeySource::None}},
      {"no home, no file", "", std::nullopt, std::nullopt, "file", {"", KeySource::None}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    if (c.variable) world.variables["NOMIRA_KEY"] = *c.variable;
    world.home = c.home;
    if (c.file) world.files[kKeyFile] = *c.file;
    const ApiKey key = getAPIKey(c.option, world.environment());
    EXPECT_EQ(key.value, c.expected.value);
    EXPECT_EQ(key.source, c.expected.source);
  }
}

TEST(GetAPIKey, ReadsNoFileWhenTheOptionOrVariableGivesTheKey) {
  FakeWorld world;
  world.home = "home";
  world.files[kKeyFile] = "file";
  (void)getAPIKey("opt", world.environment());
  world.variables["NOMIRA_KEY"] = "env";
  (void)getAPIKey("", world.environment());
  EXPECT_EQ(world.filesRead, 0);
}

Settings settingsFor(const Words& words, const FakeWorld& world) {
  const Expected<ParsedOptions> parsed = parseOptions(kOptions, words);
  if (!parsed) {
    ADD_FAILURE() << parsed.failure().message;
    return {};
  }
  EXPECT_FALSE(parsed->helpRequested);
  return readSettings(*parsed, world.environment());
}

TEST(ReadSettings, VersionLooksNothingUp) {
  FakeWorld world;
  world.home = "home";
  world.files[kKeyFile] = "file";
  const Settings settings = settingsFor({"-version", "-stats"}, world);
  EXPECT_TRUE(settings.showVersion);
  EXPECT_EQ(settings.key.source, KeySource::None);
  EXPECT_EQ(world.filesRead, 0);
}

TEST(ReadSettings, ChoosesTheQueryStatsFirstThenOrigin) {
  const std::pair<Words, QueryKind> cases[] = {
      {{}, QueryKind::Gender},
      {{"-origin"}, QueryKind::Origin},
      {{"-stats"}, QueryKind::Stats},
      {{"-origin", "-stats"}, QueryKind::Stats},
      {{"-origin=false"}, QueryKind::Gender},
  };
  for (const auto& [words, kind] : cases) {
    EXPECT_EQ(settingsFor(words, FakeWorld{}).query, kind) << testing::PrintToString(words);
  }
}

TEST(ReadSettings, CarriesTheIdentifiersAndFiltersUnchanged) {
  const Settings settings = settingsFor({"-first_name", " Anna", "-full_name=A B", "-email", "a@b",
                                         "-country", "DE", "-locale", "de_DE", "-ip", "::1"},
                                        FakeWorld{});
  EXPECT_EQ(settings.gender.who.firstName, " Anna");
  EXPECT_EQ(settings.gender.who.fullName, "A B");
  EXPECT_EQ(settings.gender.who.email, "a@b");
  EXPECT_EQ(settings.gender.country, "DE");
  EXPECT_EQ(settings.gender.locale, "de_DE");
  EXPECT_EQ(settings.gender.ip, "::1");
}

TEST(ReadSettings, OnlyExactlyJsonSelectsTheRawAnswer) {
  const std::pair<Words, bool> cases[] = {
      {{}, false},
      {{"-out", "json"}, true},
      {{"-out", "JSON"}, false},
      {{"-out", "json "}, false},
      {{"-out", "xml"}, false},
  };
  for (const auto& [words, raw] : cases) {
    EXPECT_EQ(settingsFor(words, FakeWorld{}).rawJson, raw) << testing::PrintToString(words);
  }
}

TEST(ReadSettings, BaseAddressFromTheVariableElseTheBuiltIn) {
  FakeWorld world;
  EXPECT_EQ(settingsFor({}, world).baseAddress, NOMIRA_DEFAULT_BASE_URL);
  world.variables["NOMIRA_BASE_URL"] = "https://example.test/api/";
  EXPECT_EQ(settingsFor({}, world).baseAddress, "https://example.test/api/");
}

TEST(ReadSettings, TrustStoreFromTheCertificateVariables) {
  FakeWorld world;
  world.variables["SSL_CERT_FILE"] = "bundle.pem";
  world.variables["SSL_CERT_DIR"] = "certs";
  const Settings settings = settingsFor({}, world);
  EXPECT_EQ(settings.trust.bundleFile, "bundle.pem");
  EXPECT_EQ(settings.trust.directory, "certs");
}

struct ProxyCase {
  std::map<std::string, std::string> variables;
  ProxySettings expected;
};

TEST(ProxySettings, CapitalsFirstAndLoopbackAlwaysDirect) {
  const std::string loopback = "localhost,127.0.0.0/8,::1";
  const ProxyCase cases[] = {
      {{}, {"", loopback}},
      {{{"https_proxy", "http://small:1"}}, {"http://small:1", loopback}},
      {{{"HTTPS_PROXY", "http://big:1"}, {"https_proxy", "http://small:1"}},
       {"http://big:1", loopback}},
      {{{"NO_PROXY", "a.test"}, {"no_proxy", "b.test"}}, {"", loopback + ",a.test"}},
      {{{"no_proxy", "b.test"}}, {"", loopback + ",b.test"}},
      {{{"NO_PROXY", "*"}}, {"", "*"}},
      // Only the plain HTTPS variables count.
      {{{"HTTP_PROXY", "http://h:1"}, {"ALL_PROXY", "http://a:1"}}, {"", loopback}},
  };
  for (const ProxyCase& c : cases) {
    FakeWorld world;
    world.variables = c.variables;
    const ProxySettings proxy = proxySettings(world.environment());
    EXPECT_EQ(proxy.proxy, c.expected.proxy) << testing::PrintToString(c.variables);
    EXPECT_EQ(proxy.noProxy, c.expected.noProxy) << testing::PrintToString(c.variables);
  }
}

}  // namespace
