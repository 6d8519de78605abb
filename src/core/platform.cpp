// What every system shares; the rest is in platform_posix.cpp and
// platform_win32.cpp, of which the build takes one.
#include "core/platform.hpp"

#include <cerrno>
#include <cstring>

void FileCloser::operator()(FILE* file) const noexcept {
  std::fclose(file);
}

std::string lastFileError() {
  return std::strerror(errno);
}
