#include "core/service.hpp"

#include "core/text.hpp"

namespace {

bool hasHttpsScheme(std::string_view address) {
  return equalsIgnoringAsciiCase(address.substr(0, 8), "https://");
}

}  // namespace

Expected<std::string> endpoint(const std::string& baseAddress, std::string_view path) {
  if (!hasHttpsScheme(baseAddress) || baseAddress.size() == 8) {
    return Failure{"Error: NOMIRA_BASE_URL must be an https:// address."};
  }
  std::string address = baseAddress;
  while (address.ends_with('/')) address.pop_back();
  return address + std::string(path);
}
