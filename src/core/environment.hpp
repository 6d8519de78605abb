// The process's environment: its variables as UTF-8, and the user's home
// directory. What differs between systems is in environment_posix.cpp and
// environment_win32.cpp, of which the build takes one.
#pragma once

#include <optional>
#include <string>

// An environment variable as UTF-8; unset and empty are both nullopt.
std::optional<std::string> getEnv(const char* name);

// Removes a variable from this process's environment (and from what libraries
// in the process read there).
void unsetEnv(const char* name);

// The user's home directory (USERPROFILE on Windows, HOME elsewhere), or
// nullopt when unset or empty.
std::optional<std::string> homeDirectory();
