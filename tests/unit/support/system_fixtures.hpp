// What the tests of the modules that meet the system share: a text sample
// outside ASCII, the home variables and path separator of this system, UTF-8
// paths, environment variables set in the system's own encoding and put back
// afterwards, and whole files written and read back.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#ifdef _WIN32
inline constexpr const char* kHomeVariable = "USERPROFILE";
inline constexpr const char* kOtherHomeVariable = "HOME";
inline constexpr char kSeparator = '\\';
#else
inline constexpr const char* kHomeVariable = "HOME";
inline constexpr const char* kOtherHomeVariable = "USERPROFILE";
inline constexpr char kSeparator = '/';
#endif

// "café 東京 😀" in UTF-8, and in UTF-16 with the emoji as a surrogate pair.
inline constexpr std::string_view kUtf8Sample =
    "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80";
#ifdef _WIN32
inline constexpr const wchar_t* kUtf16Sample = L"caf\u00e9 \u6771\u4eac \xD83D\xDE00";
#endif

inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Environment variables in the system's own encoding: UTF-16 through the
// C runtime's wide calls on Windows (the runtime keeps its own copy, which is
// what the code under test reads), bytes elsewhere.
#ifdef _WIN32
using NativeString = std::wstring;

// The standard library's own conversion, apart from the code under test.
inline NativeString native(std::string_view text) {
  return pathFromUtf8(text).native();
}

inline std::optional<NativeString> nativeGet(const char* name) {
  const wchar_t* value = _wgetenv(native(name).c_str());
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

// An empty value removes the variable: Windows has no empty ones here.
inline void nativeSet(const char* name, const NativeString& value) {
  ASSERT_EQ(_wputenv_s(native(name).c_str(), value.c_str()), 0) << name;
}

inline void nativeUnset(const char* name) {
  ASSERT_EQ(_wputenv_s(native(name).c_str(), L""), 0) << name;
}
#else
using NativeString = std::string;

inline NativeString native(std::string_view text) {
  return NativeString(text);
}

inline std::optional<NativeString> nativeGet(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

inline void nativeSet(const char* name, const NativeString& value) {
  ASSERT_EQ(setenv(name, value.c_str(), 1), 0) << name;
}

inline void nativeUnset(const char* name) {
  ASSERT_EQ(unsetenv(name), 0) << name;
}
#endif

// A variable the test may change; its former value comes back afterwards.
class ScopedVariable {
 public:
  explicit ScopedVariable(const char* name) : name_(name), saved_(nativeGet(name)) {}
  ~ScopedVariable() {
    if (saved_) {
      nativeSet(name_, *saved_);
    } else {
      nativeUnset(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

  void set(std::string_view utf8Value) const { nativeSet(name_, native(utf8Value)); }
  void unset() const { nativeUnset(name_); }

 private:
  const char* name_;
  std::optional<NativeString> saved_;
};

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  ASSERT_TRUE(file.good()) << utf8(path);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
