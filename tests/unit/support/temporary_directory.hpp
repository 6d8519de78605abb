// A fresh, empty directory of the test's own under the system's temporary
// directory, readable by its owner only, removed with everything in it when
// the value goes.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

class TemporaryDirectory {
 public:
  // `prefix` starts the directory's name, so that one left behind by a
  // crashed run says which tests made it.
  explicit TemporaryDirectory(std::string_view prefix = "nomira-test") {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = base / (std::string(prefix) + "-" + std::to_string(random()) +
                                         "-" + std::to_string(random()));
      if (fs::create_directory(candidate, error)) path_ = candidate;
    }
    if (!path_.empty()) fs::permissions(path_, fs::perms::owner_all, error);
  }
  ~TemporaryDirectory() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Empty when no directory could be made; a test asserts it is not.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};
