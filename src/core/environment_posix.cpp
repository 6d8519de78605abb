// The environment module on POSIX systems.
#include <stdlib.h>

#include <cstdlib>

#include "core/environment.hpp"

// Wraps the C library's environment, so a variable that unsetEnv removes then reads as nullopt,
// HOME included.
std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

void unsetEnv(const char* name) {
  ::unsetenv(name);
}

std::optional<std::string> homeDirectory() {
  return getEnv("HOME");
}
