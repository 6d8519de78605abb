// The input columns the batch understands, and where a header has them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class InputColumn { FirstName, FullName, Email, Country, Locale, Ip };
inline constexpr std::array<std::string_view, 6> kInputColumnNames = {
    "first_name", "full_name", "email", "country", "locale", "ip",
};

// Where each recognised column is in a header, if anywhere.
struct InputColumns {
  std::array<std::optional<size_t>, kInputColumnNames.size()> index;

  std::optional<size_t> operator[](InputColumn column) const {
    return index[static_cast<size_t>(column)];
  }
  // first_name, full_name or email: without one there is nothing to ask.
  bool hasIdentifier() const;
};

// Matches header names with ASCII letter case disregarded and nothing else
// (no trimming); when a name appears twice, the first column counts.
InputColumns findInputColumns(std::span<const std::string> header);
