#include "core/proxy_address.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  std::string_view given;
  std::string address;
  std::optional<std::string> user;  // nullopt: no credentials
  std::string password;
  std::string shown;
};

// The credentials end at the last @ before the host, so that any of
// @ # / ? : typed as they are in a password stays in the password.
TEST(ProxyAddress, SplitsAtTheLastAtBeforeTheHost) {
  const SplitCase cases[] = {
      {"http://proxy:3128", "http://proxy:3128", std::nullopt, "", "http://proxy:3128"},
      {"proxy:3128", "proxy:3128", std::nullopt, "", "proxy:3128"},
      {"", "", std::nullopt, "", ""},
      {"http://u:p@proxy:3128", "http://proxy:3128", "u", "p", "http://***@proxy:3128"},
      {"http://u@proxy:3128", "http://proxy:3128", "u", "", "http://***@proxy:3128"},
      {"http://:p@proxy:3128", "http://proxy:3128", "", "p", "http://***@proxy:3128"},
      {"u:p@proxy:3128", "proxy:3128", "u", "p", "***@proxy:3128"},
      {"socks5h://u:p@proxy:1080", "socks5h://proxy:1080", "u", "p", "socks5h://***@proxy:1080"},
      {"http://jdupont:Printemps@2026@127.0.0.1:41547", "http://127.0.0.1:41547", "jdupont",
       "Printemps@2026", "http://***@127.0.0.1:41547"},
      {"http://u:a#b@proxy:1", "http://proxy:1", "u", "a#b", "http://***@proxy:1"},
      {"http://u:a/b@proxy:1/", "http://proxy:1/", "u", "a/b", "http://***@proxy:1/"},
      {"http://u:a?b@proxy:1", "http://proxy:1", "u", "a?b", "http://***@proxy:1"},
      {"http://u:a:b@proxy:1", "http://proxy:1", "u", "a:b", "http://***@proxy:1"},
      {"http://u:a://b@proxy:1", "http://proxy:1", "u", "a://b", "http://***@proxy:1"},
      {"u:a://b@proxy:1", "proxy:1", "u", "a://b", "***@proxy:1"},
      {"http://u@x:a@#/?b@proxy:1", "http://proxy:1", "u@x", "a@#/?b", "http://***@proxy:1"},
      {"http://a#b/c?d@e:p@proxy:1", "http://proxy:1", "a#b/c?d@e", "p", "http://***@proxy:1"},
      // Percent-encoded credentials are decoded; a % that encodes nothing stays.
      {"http://do%3Amain:pa%40s%2Fs@proxy:1", "http://proxy:1", "do:main", "pa@s/s",
       "http://***@proxy:1"},
      {"http://u:50%off%4@proxy:1", "http://proxy:1", "u", "50%off%4", "http://***@proxy:1"},
      {"HTTP://u:p@[::1]:3128", "HTTP://[::1]:3128", "u", "p", "HTTP://***@[::1]:3128"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.given);
    const ProxyAddress split = splitProxyAddress(c.given);
    EXPECT_EQ(split.address, c.address);
    ASSERT_EQ(split.credentials.has_value(), c.user.has_value());
    if (c.user) {
      EXPECT_EQ(split.credentials->user, *c.user);
      EXPECT_EQ(split.credentials->password, c.password);
    }
    EXPECT_EQ(shownProxyAddress(split), c.shown);
  }
}

TEST(ProxyAddress, ProblemsLibcurlWouldRefuse) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"http://proxy:3128", std::nullopt},
      {"proxy:3128", std::nullopt},
      {"proxy", std::nullopt},
      {"http://proxy:", std::nullopt},
      {"https://proxy.example.com:443/", std::nullopt},
      {"SOCKS5H://proxy:1080", std::nullopt},
      {"http://[::1]:3128", std::nullopt},
      {"http://[fe80::1%25eth0]:3128", std::nullopt},
      {"http://127.0.0.1:65535", std::nullopt},
      {"ftp://proxy:21",
       "its scheme ftp is not one of http, https, socks4, socks4a, socks5 and socks5h"},
      {"1http://proxy:1", "its scheme is not a scheme name"},
      {"http://:3128", "it names no host"},
      {"http://", "it names no host"},
      {"http://pro xy:1", "its host name holds a character a host name cannot"},
      {"http://pro\nxy:1", "its host name holds a character a host name cannot"},
      {"http://proxy:31a8", "its port is not a number"},
      {"http://proxy:-1", "its port is not a number"},
      {"http://proxy:0", "its port is not from 1 to 65535"},
      {"http://proxy:65536", "its port is not from 1 to 65535"},
      {"http://proxy:99999999999999999999", "its port is not from 1 to 65535"},
      {"http://[::1", "its IPv6 address has no closing ]"},
      {"http://[::1]x", "its IPv6 address is not followed by a port"},
      {"http://[proxy]:1", "its IPv6 address is not one"},
  };
  for (const auto& [address, problem] : cases) {
    EXPECT_EQ(proxyAddressProblem(address), problem) << address;
  }
}

// The address goes into the refusal only when it fits on one message line.
TEST(ProxyAddress, RefusalNamesTheVariableAndTheShownAddress) {
  struct Case {
    std::string_view shown;
    bool hadCredentials;
    std::string message;
  };
  const std::string hint =
      "; percent-encode an @ # / or ? in the password (%40 %23 %2F %3F) and a : in the user "
      "(%3A)";
  const Case cases[] = {
      {"http://***@proxy:0", true, "cannot use https_proxy (http://***@proxy:0): why" + hint},
      {"http://proxy:0", false, "cannot use https_proxy (http://proxy:0): why"},
      {"http://***@pro\nxy:1", true, "cannot use https_proxy: why" + hint},
      {"http://pro\x7fxy:1", false, "cannot use https_proxy: why"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxyRefusal("https_proxy", c.shown, "why", c.hadCredentials), c.message) << c.shown;
  }
}

TEST(ProxyAddress, PasswordScrubbedDecodedAndAsTyped) {
  const ProxyCredentials credentials{"u", "p@ss", "p%40ss"};
  const std::pair<std::string, std::string> cases[] = {
      {"no secret here", "no secret here"},
      {"said p@ss twice: p@ss", "said *** twice: ***"},
      {"typed p%40ss", "typed ***"},
      {"", ""},
  };
  for (const auto& [text, scrubbed] : cases) {
    EXPECT_EQ(withoutPassword(text, credentials), scrubbed) << text;
    EXPECT_EQ(withoutPassword(text, std::nullopt), text) << text;
  }
  // A password that holds *** itself is replaced once, not forever.
  EXPECT_EQ(withoutPassword("a***b", ProxyCredentials{"u", "***", "***"}), "a***b");
}

}  // namespace
