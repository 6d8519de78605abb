// What every system shares of the files module; the rest is in
// files_posix.cpp and files_win32.cpp, of which the build takes one.
#include "core/files.hpp"

void FileCloser::operator()(FILE* file) const noexcept {
  std::fclose(file);
}
