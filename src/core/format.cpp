#include "core/format.hpp"

#include <charconv>
#include <cmath>

std::string formatWhole(double value) {
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  // Exact decimal expansion of the binary value, rounded half to even; the
  // largest double has 309 digits.
  char buffer[320];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  return std::string(buffer, result.ptr);
}

std::string formatInteger(int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string_view formatTruth(bool value) {
  return value ? "true" : "false";
}
