#pragma once

#include <string_view>

// Set once, by the build.
inline constexpr std::string_view Version = NOMIRA_VERSION;
