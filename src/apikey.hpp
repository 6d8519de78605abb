// Finding the user's API key.
#pragma once

#include <string>

// The key from `-key`, else NOMIRA_KEY, else the trimmed key file
// ".nomira-key" in the home directory; empty when none supplies one.
std::string getAPIKey(const std::string& flagKey);
