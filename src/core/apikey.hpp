// Finding the user's API key.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.hpp"

enum class KeySource { None, Option, Variable, KeyFile };

struct ApiKey {
  std::string value;  // empty when no source supplies one
  KeySource source = KeySource::None;
};

// The key from `-key`, else NOMIRA_KEY, else the trimmed key file
// ".nomira-key" in the home directory (UTF-8, its byte order mark dropped, or
// UTF-16 with its mark); empty (source None) when none supplies one.
ApiKey getAPIKey(const std::string& flagKey, const Environment& environment);
