/*
 * Turns counts, fractions and group names into text, one value per call, with no state kept
 * between calls. A share of no rows comes back as nullopt, which leaves the caller to choose what
 * stands in its place.
 */
#include "summary/figure_text.hpp"

#include <charconv>

#include "core/text.hpp"

std::optional<std::string> percentOf(double count, uint64_t rows) {
  if (rows == 0) return std::nullopt;
  return fixedDecimals(count / static_cast<double>(rows) * 100, 1);
}

std::optional<std::string> exactPercentOf(double count, uint64_t rows) {
  if (rows == 0) return std::nullopt;
  return shortestNumber(count / static_cast<double>(rows) * 100);
}

std::string shortestNumber(double value) {
  char buffer[64];
  // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string groupLabel(const GroupFigures& figures) {
  if (!figures.group) return std::string(kAllRowsLabel);
  const std::string& name = *figures.group;
  if (name.empty()) return std::string(kEmptyGroupLabel);
  // The name abc has 3 bytes and 5 once quoted, so it is returned bare.
  std::string quoted = quote(name);
  // Quoting escapes nothing in graphic text: then the name stands as it is,
  // unless it reads like the total or the empty group.
  if (quoted.size() == name.size() + 2 && name.find('"') == std::string::npos &&
      name.find('\\') == std::string::npos && name != kAllRowsLabel && name != kEmptyGroupLabel) {
    return name;
  }
  return quoted;
}

std::string percentText(double fraction) {
  return fixedDecimals(fraction * 100, 1) + "%";
}
