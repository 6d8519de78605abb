// An Environment for tests, held in maps instead of read from the process.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "core/settings.hpp"

// An environment held in maps: variables, a home directory and files by path.
// It counts the files read, so a test can tell that nothing was looked up.
struct FakeWorld {
  std::map<std::string, std::string> variables;
  std::optional<std::string> home;
  std::map<std::string, std::string> files;
  mutable int filesRead = 0;

  Environment environment() const {
    return {[this](const char* name) -> std::optional<std::string> {
              auto found = variables.find(name);
              if (found == variables.end() || found->second.empty()) return std::nullopt;
              return found->second;
            },
            [this] { return home; },
            [this](const std::string& path) -> std::optional<std::string> {
              ++filesRead;
              auto found = files.find(path);
              if (found == files.end()) return std::nullopt;
              return found->second;
            }};
  }
};

// Where the key file is found in a FakeWorld whose home is "home".
inline const std::string kKeyFile = joinPath("home", ".nomira-key");
