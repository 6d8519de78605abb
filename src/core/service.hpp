// What the service is asked: the values a query carries.
#pragma once

#include <string>
#include <string_view>

#include "core/expected.hpp"

// Who a query asks about: the three identifying options.
struct Identifiers {
  std::string firstName;
  std::string fullName;
  std::string email;

  bool empty() const { return firstName.empty() && fullName.empty() && email.empty(); }
};

struct GenderQuery {
  Identifiers who;
  std::string country;
  std::string locale;
  std::string ip;
};

// The endpoint address: the base address, which must be an https:// one
// since every request carries the key, without trailing slashes, then `path`.
[[nodiscard]] Expected<std::string> endpoint(const std::string& baseAddress, std::string_view path);
