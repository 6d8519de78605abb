// The environment module on Windows: the variables as UTF-16.
//
// Keep <windows.h> from defining min and max as macros and from pulling in
// the rarely used parts of the API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>

#include "core/environment.hpp"
#include "core/wide_text.hpp"

std::optional<std::string> getEnv(const char* name) {
  std::wstring wideName = toWide(name);
  const wchar_t* value = _wgetenv(wideName.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return toUtf8(value);
}

void unsetEnv(const char* name) {
  // An empty value removes the variable, from the C runtime's copy as well.
  std::wstring wideName = toWide(name) + L"=";
  _wputenv(wideName.c_str());
  SetEnvironmentVariableW(toWide(name).c_str(), nullptr);
}

std::optional<std::string> homeDirectory() {
  return getEnv("USERPROFILE");
}
