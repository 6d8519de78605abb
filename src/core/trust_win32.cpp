// The trust module on Windows: Schannel and the system's certificate store.
//
// Keep <windows.h> from defining min and max as macros and from pulling in
// the rarely used parts of the API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "core/trust.hpp"
#include "core/wide_text.hpp"

TrustStore trustStore(std::optional<std::string> bundleFile, std::optional<std::string> directory) {
  TrustStore store;
  store.bundleFile = std::move(bundleFile);
  store.directory = std::move(directory);
  store.systemStore = !store.bundleFile && !store.directory;
  store.revocationBestEffort = true;
  return store;
}

bool holdsHashedCertificates(const std::string&) {
  return false;
}

std::string libraryMessage(std::string_view message) {
  return repairedSystemText(message, systemMessage);
}

bool certificateDirectorySupported() {
  return false;
}

bool proxyLogonCredentialsSupported() {
  return true;
}
