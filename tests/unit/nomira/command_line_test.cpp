/*
 * Checks how a list of command-line words and an environment together become Settings. Each test
 * goes through settingsFor, which parses the words with kOptions and passes the result to
 * readSettings. FakeWorld supplies the environment: a test fills its home, variables or files
 * beforehand and can look at its filesRead count afterwards.
 */
#include "nomira/command_line.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/fake_environment.hpp"

namespace {

using Words = std::vector<std::string>;

// Failures are recorded with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with default Settings, so its own
// mismatches may follow the real message.
Settings settingsFor(const Words& words, const FakeWorld& world) {
  const Expected<ParsedOptions> parsed = parseOptions(kOptions, words);
  if (!parsed) {
    ADD_FAILURE() << parsed.failure().message;
    return {};
  }
  EXPECT_FALSE(parsed->helpRequested);
  Expected<Settings> settings = readSettings(*parsed, world.environment());
  if (!settings) {
    ADD_FAILURE() << settings.failure().message;
    return {};
  }
  return std::move(settings).value();
}

// A home and a key file are both set, so a key lookup would have something to find. A count of 0
// shows that -version skips it, even beside -stats.
TEST(ReadSettings, VersionLooksNothingUp) {
  FakeWorld world;
  world.home = "home";
  world.files[kKeyFile] = "file";
  const Settings settings = settingsFor({"-version", "-stats"}, world);
  EXPECT_TRUE(settings.showVersion);
  EXPECT_EQ(settings.key.source, KeySource::None);
  EXPECT_EQ(world.filesRead, 0);
}

// With both switches given, -stats wins. "-origin=false" counts as absent and falls back to
// Gender.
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

// The leading blank of " Anna" must survive, so values are not trimmed.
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

// Other values, such as "JSON" or "xml", are not errors: settingsFor would record a failure if
// readSettings refused them.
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

}  // namespace
