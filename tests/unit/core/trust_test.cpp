#include "core/trust.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "support/system_fixtures.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// --- trustStore --------------------------------------------------------------

TEST(TrustStore, VariablesReplaceTheSystemStore) {
  struct TrustCase {
    std::optional<std::string_view> file;
    std::optional<std::string_view> directory;
  };
  const TrustCase cases[] = {
      {std::nullopt, std::nullopt},
      {"bundle.pem", std::nullopt},
      {std::nullopt, "certs"},
      {"bundle.pem", "certs"},
  };
  auto text = [](std::optional<std::string_view> view) -> std::optional<std::string> {
    if (!view) return std::nullopt;
    return std::string(*view);
  };
  for (const TrustCase& c : cases) {
    const TrustStore store = trustStore(text(c.file), text(c.directory));
    EXPECT_EQ(store.bundleFile, c.file);
    EXPECT_EQ(store.directory, c.directory);
#ifdef _WIN32
    // Windows has no default bundle file: without either, the OS store.
    EXPECT_EQ(store.systemStore, !c.file && !c.directory);
#else
    EXPECT_FALSE(store.systemStore);
#endif
  }
}

// Schannel reads no certificate directory and answers a proxy as the
// logged-on user; OpenSSL and GSS-API are the other way round. The process's
// environment carries what this system can do to the settings.
TEST(PlatformFacts, TlsAndProxySupportOfThisSystem) {
  const Environment environment = processEnvironment();
#ifdef _WIN32
  EXPECT_FALSE(certificateDirectorySupported());
  EXPECT_TRUE(proxyLogonCredentialsSupported());
#else
  EXPECT_TRUE(certificateDirectorySupported());
  EXPECT_FALSE(proxyLogonCredentialsSupported());
#endif
  EXPECT_EQ(environment.readsCertificateDirectory, certificateDirectorySupported());
  EXPECT_EQ(environment.hasProxyLogonCredentials, proxyLogonCredentialsSupported());
}

// libcurl's texts reach the user as UTF-8: on Windows they are repaired (see
// repairedSystemText), elsewhere they already are.
TEST(LibraryMessage, ComesOutAsUtf8) {
  EXPECT_EQ(libraryMessage("Could not resolve host: x"), "Could not resolve host: x");
#ifdef _WIN32
  EXPECT_EQ(libraryMessage("Acc\xe8s refus\xe9."), "Acc\xc3\xa8s refus\xc3\xa9.");
#else
  EXPECT_EQ(libraryMessage("Acc\xe8s"), "Acc\xe8s");
#endif
}

// --- holdsHashedCertificates ---------------------------------------------------

TEST(HoldsHashedCertificates, OnlySubjectHashNamesCount) {
  struct DirectoryCase {
    std::vector<std::string_view> names;
    bool hashed;
  };
  const DirectoryCase cases[] = {
      {{}, false},
      {{"ca-certificates.crt", "Some_Root.pem", "java"}, false},
      {{"ca-certificates.crt", "1a2b3c4d.0"}, true},
      {{"1a2b3c4d.12"}, true},
      {{"1a2b3c4d.r0"}, false},  // a revocation list, not a certificate
      {{"1A2B3C4D.0"}, false},   // hashes are written in small letters
      {{"1a2b3c4.0"}, false},    // seven digits
      {{"1a2b3c4d0.0"}, false},  // nine digits
      {{"1a2b3c4d."}, false},    // no sequence number
      {{"1a2b3c4g.0"}, false},   // not hexadecimal
      {{"1a2b3c4d.0.pem"}, false},
  };
  for (const DirectoryCase& c : cases) {
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    for (std::string_view name : c.names) writeFile(directory.path() / std::string(name), "x");
#ifdef _WIN32
    // The system store serves on Windows; there is no directory to read.
    EXPECT_FALSE(holdsHashedCertificates(utf8(directory.path())));
#else
    EXPECT_EQ(holdsHashedCertificates(utf8(directory.path())), c.hashed)
        << testing::PrintToString(c.names);
#endif
  }
}

TEST(HoldsHashedCertificates, MissingDirectoryOrPlainFileHoldsNone) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  EXPECT_FALSE(holdsHashedCertificates(utf8(directory.path() / "missing")));
  writeFile(directory.path() / "1a2b3c4d.0", "x");
  EXPECT_FALSE(holdsHashedCertificates(utf8(directory.path() / "1a2b3c4d.0")));
}

}  // namespace
