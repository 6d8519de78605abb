// The result formats there are: the one -format names, and the one a file
// of results is in. The only place that lists them.
#pragma once

#include <optional>
#include <string_view>

#include "core/result_format.hpp"

// The format whose name() is `name`; nullptr for none.
const ResultFormat* resultFormatNamed(std::string_view name);

// The format of a file whose first byte (past a byte order mark and blanks)
// is `first`; nullopt: the file holds no such byte.
const ResultFormat& resultFormatStartingWith(std::optional<char> first);
