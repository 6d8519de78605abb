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

#include <cstdint>
#include <iterator>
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

namespace {

// The system's text for a code, in the user's language, its first line.
std::optional<std::string> systemText(uint32_t code) {
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, static_cast<DWORD>(std::size(text)), nullptr);
  if (length == 0) return std::nullopt;
  std::string words = toUtf8(text);
  words = words.substr(0, words.find_first_of("\r\n"));
  while (!words.empty() && words.back() == ' ') words.pop_back();
  if (words.empty()) return std::nullopt;
  return words;
}

}  // namespace

std::string libraryMessage(std::string_view message) {
  return repairedSystemText(message, systemText);
}

bool certificateDirectorySupported() {
  return false;
}

bool proxyLogonCredentialsSupported() {
  return true;
}
