#include "core/settings.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/apikey.hpp"
#include "core/fake_environment.hpp"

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

// What Windows' own tools write: `Set-Content -Encoding UTF8` puts a UTF-8
// mark first, Windows PowerShell's `'key' > file` writes UTF-16 LE with its
// mark and a CRLF, `Out-File -Encoding BigEndianUnicode` UTF-16 BE.
TEST(GetAPIKey, KeyFilesMarkedAsWindowsToolsWriteThem) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF"
       "abc123\r\n",
       "abc123"},
      {"\xEF\xBB\xBF", ""},
      {"\xFF\xFE"
       "a\0b\0c\0"
       "1\0\r\0\n\0"s,
       "abc1"},
      {"\xFE\xFF\0a\0b\0c\0"
       "1\0\r\0\n"s,
       "abc1"},
      {"\xFF\xFE", ""},
      {"\xFF\xFE\r\0\n\0"s, ""},
      // Beyond ASCII, and a pair of surrogates, decode to UTF-8.
      {"\xFF\xFE\xE9\0\x3D\xD8\x00\xDE"s, "\xC3\xA9\xF0\x9F\x98\x80"},
      // Broken UTF-16 gives U+FFFD alone: such a file never passes as a key.
      {"\xFF\xFE"
       "a\0\x00\xD8"
       "b\0"s,
       "\xEF\xBF\xBD"},
      {"\xFF\xFE"
       "a\0b"s,
       "\xEF\xBF\xBD"},
      // Only the first mark is dropped; a mark elsewhere is the key's.
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "k",
       "\xEF\xBB\xBF"
       "k"},
      {"k\xEF\xBB\xBF", "k\xEF\xBB\xBF"},
      // UTF-16 without its mark is not guessed at.
      {"a\0b\0"s, "a\0b\0"s},
  };
  for (const auto& [content, key] : cases) {
    SCOPED_TRACE(testing::PrintToString(content));
    FakeWorld world;
    world.home = "home";
    world.files[kKeyFile] = content;
    EXPECT_EQ(getAPIKey("", world.environment()).value, key);
  }
}

struct ProxyCase {
  std::map<std::string, std::string> variables;
  struct {
    std::string proxy;
    std::string noProxy;
  } expected;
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

// The credentials are taken out of the address; the variable is named as
// the user spelled it, and the address shown without them.
TEST(ProxySettings, CredentialsApartFromTheAddress) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string proxy;
    std::optional<std::string> password;
    std::string variable;
    std::string shown;
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://jdupont:Printemps@2026@127.0.0.1:41547"}},
       "http://127.0.0.1:41547",
       "Printemps@2026",
       "HTTPS_PROXY",
       "http://***@127.0.0.1:41547"},
      {{{"https_proxy", "http://u:p%40ss@proxy:3128"}},
       "http://proxy:3128",
       "p@ss",
       "https_proxy",
       "http://***@proxy:3128"},
      {{{"https_proxy", "http://proxy:3128"}},
       "http://proxy:3128",
       std::nullopt,
       "https_proxy",
       "http://proxy:3128"},
      {{}, "", std::nullopt, "HTTPS_PROXY", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.variables));
    FakeWorld world;
    world.variables = c.variables;
    const ProxySettings proxy = proxySettings(world.environment());
    EXPECT_EQ(proxy.proxy, c.proxy);
    EXPECT_EQ(proxy.credentials ? std::optional(proxy.credentials->password) : std::nullopt,
              c.password);
    EXPECT_EQ(proxy.variable, c.variable);
    EXPECT_EQ(proxy.shown, c.shown);
  }
}

// An address libcurl cannot use is refused before any request, naming the
// variable as spelled; the password is not in the message.
TEST(ServiceSettings, ProxyAddressLibcurlCannotUse) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> message;
  };
  const std::string hint =
      "; percent-encode an @ # / or ? in the password (%40 %23 %2F %3F) and a : in the user "
      "(%3A)";
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://u:s3cret@proxy:3128"}}, std::nullopt},
      {{{"https_proxy", "http://u:s3cret@proxy:99999"}},
       "Error: cannot use https_proxy (http://***@proxy:99999): its port is not from 1 to 65535" +
           hint},
      {{{"https_proxy", "ftp://proxy:21"}},
       "Error: cannot use https_proxy (ftp://proxy:21): its scheme ftp is not one of http, https, "
       "socks4, "
       "socks4a, socks5 and socks5h"},
      {{{"HTTPS_PROXY", "http://u:s3cret@"}},
       "Error: cannot use HTTPS_PROXY (http://***@): it names no host" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.variables));
    FakeWorld world;
    world.variables = c.variables;
    const Expected<ServiceSettings> service = serviceSettings(world.environment());
    if (!c.message) {
      EXPECT_TRUE(service.ok());
      continue;
    }
    ASSERT_FALSE(service.ok());
    EXPECT_EQ(service.failure().message, *c.message);
  }
}

// Where the system can answer as the logged-on user, a proxy without
// credentials in its address is answered so; given credentials are used
// as given, and no proxy needs none.
TEST(ProxySettings, LogonCredentialsOnlyWhereNoneAreGiven) {
  struct Case {
    std::string_view name;
    bool systemCan;
    std::optional<std::string> proxy;
    bool logon;
  };
  const Case cases[] = {
      {"a proxy without credentials", true, "http://proxy:3128", true},
      {"credentials given", true, "http://u:p@proxy:3128", false},
      {"no proxy", true, std::nullopt, false},
      {"a system without them", false, "http://proxy:3128", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    if (c.proxy) world.variables["HTTPS_PROXY"] = *c.proxy;
    Environment environment = world.environment();
    environment.hasProxyLogonCredentials = c.systemCan;
    EXPECT_EQ(proxySettings(environment).logonCredentials, c.logon);
    const Expected<ServiceSettings> service = serviceSettings(environment);
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(service->proxy.logonCredentials, c.logon);
  }
}

// A certificate directory that the TLS library cannot read is refused, not
// left unused: the run would trust what the user meant to replace.
TEST(ServiceSettings, CertificateDirectoryWhereNoneIsRead) {
  struct Case {
    std::string_view name;
    bool readsDirectory;
    std::map<std::string, std::string> variables;
    bool refused;
  };
  const Case cases[] = {
      {"a directory where one is read", true, {{"SSL_CERT_DIR", "certs"}}, false},
      {"a directory where none is read", false, {{"SSL_CERT_DIR", "certs"}}, true},
      {"with a bundle too", false, {{"SSL_CERT_DIR", "certs"}, {"SSL_CERT_FILE", "b.pem"}}, true},
      {"a bundle alone", false, {{"SSL_CERT_FILE", "b.pem"}}, false},
      {"an empty directory variable is unset", false, {{"SSL_CERT_DIR", ""}}, false},
      {"neither", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.variables = c.variables;
    Environment environment = world.environment();
    environment.readsCertificateDirectory = c.readsDirectory;
    const Expected<ServiceSettings> service = serviceSettings(environment);
    if (c.refused) {
      ASSERT_FALSE(service.ok());
      EXPECT_EQ(service.failure().message,
                "Error: SSL_CERT_DIR is not supported on Windows: name a PEM bundle in "
                "SSL_CERT_FILE instead, or remove SSL_CERT_DIR to trust the Windows certificate "
                "store");
      continue;
    }
    ASSERT_TRUE(service.ok()) << service.failure().message;
    const auto given = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end() || found->second.empty()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(service->trust.bundleFile, given("SSL_CERT_FILE"));
    EXPECT_EQ(service->trust.directory, given("SSL_CERT_DIR"));
  }
}

// A CA bundle saved as UTF-16 with its mark is decoded for the TLS library;
// any other is left for it to read; broken UTF-16 is refused before any
// request, naming the file.
TEST(ServiceSettings, BundleSavedAsUtf16) {
  using namespace std::string_literals;
  struct Case {
    std::string_view name;
    std::optional<std::string> content;
    std::optional<std::string> text;  // handed over in place of the file
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"UTF-8", "-----BEGIN\n", std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt},
      {"UTF-16 LE", "\xFF\xFE-\0B\0\n\0"s, "-B\n", std::nullopt},
      {"UTF-16 BE", "\xFE\xFF\0-\0B\0\n"s, "-B\n", std::nullopt},
      {"broken UTF-16", "\xFF\xFE\n\0-"s, std::nullopt,
       "Error: cannot read the CA bundle \"b.pem\" that SSL_CERT_FILE names: not valid UTF-16 on "
       "line 2, at byte offset 4: the file ends inside a character (an odd number of bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.variables["SSL_CERT_FILE"] = "b.pem";
    if (c.content) world.files["b.pem"] = *c.content;
    const Expected<ServiceSettings> service = serviceSettings(world.environment());
    if (c.refusal) {
      ASSERT_FALSE(service.ok());
      EXPECT_EQ(service.failure().message, *c.refusal);
      continue;
    }
    ASSERT_TRUE(service.ok()) << service.failure().message;
    EXPECT_EQ(service->trust.bundleFile, "b.pem");
    EXPECT_EQ(service->trust.bundleText, c.text);
  }
}

}  // namespace
