// The trust module on POSIX systems: OpenSSL's store, read as libcurl was
// built to.
#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "core/trust.hpp"

TrustStore trustStore(std::optional<std::string> bundleFile, std::optional<std::string> directory) {
  TrustStore store;
  store.bundleFile = std::move(bundleFile);
  store.directory = std::move(directory);
  return store;
}

std::string libraryMessage(std::string_view message) {
  return std::string(message);
}

bool certificateDirectorySupported() {
  return true;
}

bool proxyLogonCredentialsSupported() {
  return false;
}

namespace {

// Eight lowercase hexadecimal digits of the subject hash, a dot and a
// sequence number for subjects that share a hash.
bool isHashedCertificateName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view hash = name.substr(0, 8);
  std::string_view sequence = name.substr(9);
  return std::all_of(hash.begin(), hash.end(), isHex) &&
         std::all_of(sequence.begin(), sequence.end(), isDigit);
}

struct DirectoryCloser {
  void operator()(DIR* listing) const noexcept { closedir(listing); }
};

}  // namespace

bool holdsHashedCertificates(const std::string& directory) {
  std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.c_str()));
  if (!listing) return false;
  while (const dirent* entry = readdir(listing.get())) {
    if (isHashedCertificateName(entry->d_name)) return true;
  }
  return false;
}
