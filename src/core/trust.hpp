// What the system's TLS library trusts and can do: where the trusted roots
// come from, whether it reads a directory of them, whether a proxy's logon
// can be answered as the user, and its messages in UTF-8. What differs
// between systems is in trust_posix.cpp and trust_win32.cpp, of which the
// build takes one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where TLS trust comes from. SSL_CERT_FILE (a PEM bundle) and SSL_CERT_DIR
// replace the default store when set; otherwise the system's own store
// (libcurl's build-time default on Unix, its hashed directory read on demand
// where it has one; the certificate store on Windows).
struct TrustStore {
  std::optional<std::string> bundleFile;
  // The bundle's text, when the file was saved as UTF-16 (with its mark),
  // decoded: handed to the TLS library in place of the file, which it would
  // read as PEM in ASCII and find no certificate in.
  std::optional<std::string> bundleText;
  std::optional<std::string> directory;
  bool systemStore = false;  // ask the TLS library for the OS store explicitly
  // Windows checks revocation; an unreachable revocation server (a blocked
  // network) is no verdict, while a certificate known as revoked still fails.
  bool revocationBestEffort = false;
};
// The store, given the values of SSL_CERT_FILE and SSL_CERT_DIR.
[[nodiscard]] TrustStore trustStore(std::optional<std::string> bundleFile,
                                    std::optional<std::string> directory);

// A message of the HTTP library's, in UTF-8 whatever the system's texts in
// it were converted to (see repairedSystemText); unchanged where they are
// UTF-8 already.
[[nodiscard]] std::string libraryMessage(std::string_view message);

// Whether the TLS library takes trusted roots from a directory
// (SSL_CERT_DIR). Schannel, the Windows one, does not.
[[nodiscard]] bool certificateDirectorySupported();

// Whether a proxy that asks for NTLM or Negotiate can be answered as the
// logged-on user, with no password given (SSPI, on Windows).
[[nodiscard]] bool proxyLogonCredentialsSupported();

// Whether the directory holds certificates under subject-hash names
// ("1a2b3c4d.0"), which lets the TLS library read only the roots a handshake
// needs instead of a whole bundle. Always false on Windows.
[[nodiscard]] bool holdsHashedCertificates(const std::string& directory);
