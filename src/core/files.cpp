// What every system shares of the files module; the rest is in
// files_posix.cpp and files_win32.cpp, of which the build takes one.
#include "core/files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

void FileCloser::operator()(FILE* file) const noexcept {
  std::fclose(file);
}

Expected<TemporaryFile> createTemporaryBeside(const std::string& path) {
  // Another run's file of the same name (a retry killed before its rename)
  // is left alone: a few random names are tried instead.
  constexpr int kTries = 16;
  std::random_device device;
  std::mt19937_64 random((uint64_t{device()} << 32) ^ device());
  for (int attempt = 0;; ++attempt) {
    char digits[17];
    static_cast<void>(
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random())));
    std::string name = path + ".retry-" + digits + ".tmp";
    Expected<OwnedFile> made = createNewPrivateFile(name);
    if (made) return TemporaryFile{std::move(name), std::move(made).value()};
    if (errno != EEXIST || attempt + 1 == kTries) return std::move(made).failure();
  }
}
