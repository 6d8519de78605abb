#include "core/settings.hpp"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/apikey.hpp"
#include "core/fake_environment.hpp"
#include "core/platform.hpp"

namespace {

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
