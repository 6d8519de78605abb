// Finding the user's API key.
#pragma once

#include <string>

#include "settings.hpp"

// The key from `-key`, else NOMIRA_KEY, else the trimmed key file
// ".nomira-key" in the home directory; empty (source None) when none
// supplies one.
ApiKey getAPIKey(const std::string& flagKey, const Environment& environment);
