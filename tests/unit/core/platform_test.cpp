#include "core/console.hpp"
#include "core/environment.hpp"
#include "core/files.hpp"
#include "core/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "core/apikey.hpp"
#include "core/settings.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
constexpr const char* kOtherHomeVariable = "HOME";
constexpr char kSeparator = '\\';
#else
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kOtherHomeVariable = "USERPROFILE";
constexpr char kSeparator = '/';
#endif

// "café 東京 😀" in UTF-8, and in UTF-16 with the emoji as a surrogate pair.
constexpr std::string_view kUtf8Sample = "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80";
#ifdef _WIN32
constexpr const wchar_t* kUtf16Sample = L"caf\u00e9 \u6771\u4eac \xD83D\xDE00";
#endif

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path pathFromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Environment variables in the system's own encoding: UTF-16 through the
// C runtime's wide calls on Windows (the runtime keeps its own copy, which is
// what the code under test reads), bytes elsewhere.
#ifdef _WIN32
using NativeString = std::wstring;

// The standard library's own conversion, apart from the code under test.
NativeString native(std::string_view text) {
  return pathFromUtf8(text).native();
}

std::optional<NativeString> nativeGet(const char* name) {
  const wchar_t* value = _wgetenv(native(name).c_str());
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

// An empty value removes the variable: Windows has no empty ones here.
void nativeSet(const char* name, const NativeString& value) {
  ASSERT_EQ(_wputenv_s(native(name).c_str(), value.c_str()), 0) << name;
}

void nativeUnset(const char* name) {
  ASSERT_EQ(_wputenv_s(native(name).c_str(), L""), 0) << name;
}
#else
using NativeString = std::string;

NativeString native(std::string_view text) {
  return NativeString(text);
}

std::optional<NativeString> nativeGet(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

void nativeSet(const char* name, const NativeString& value) {
  ASSERT_EQ(setenv(name, value.c_str(), 1), 0) << name;
}

void nativeUnset(const char* name) {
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

void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  ASSERT_TRUE(file.good()) << utf8(path);
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// --- joinPath --------------------------------------------------------------

struct JoinCase {
  std::string_view directory;
  std::string_view expected;
};

TEST(JoinPath, AddsTheSeparatorOnlyWhenTheDirectoryLacksOne) {
  const JoinCase cases[] = {
#ifdef _WIN32
      {"C:\\Users\\anna", "C:\\Users\\anna\\.nomira-key"},
      {"C:\\Users\\anna\\", "C:\\Users\\anna\\.nomira-key"},
      // Windows takes either separator, so a slash ends a directory too.
      {"C:/Users/anna/", "C:/Users/anna/.nomira-key"},
      {"C:/Users/anna", "C:/Users/anna\\.nomira-key"},
      {"\\\\server\\share\\anna", "\\\\server\\share\\anna\\.nomira-key"},
      {"C:\\", "C:\\.nomira-key"},
      // U+30BD: no UTF-8 byte of it is a backslash (unlike in Shift JIS).
      {"C:\\Users\\\xe3\x82\xbd", "C:\\Users\\\xe3\x82\xbd\\.nomira-key"},
#else
      {"/home/anna", "/home/anna/.nomira-key"},
      {"/home/anna/", "/home/anna/.nomira-key"},
      {"/", "/.nomira-key"},
      // A backslash is an ordinary character in a POSIX file name.
      {"/home/anna\\", "/home/anna\\/.nomira-key"},
      {"/home/\xc3\xa9", "/home/\xc3\xa9/.nomira-key"},
#endif
      // No directory: the name alone, not a name at the root.
      {"", ".nomira-key"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinPath(c.directory, ".nomira-key"), c.expected) << c.directory;
  }
}

TEST(JoinPath, AddsOneSeparatorAndKeepsBothPartsWhole) {
  EXPECT_EQ(joinPath("dir", "a b.txt"), "dir"s + kSeparator + "a b.txt");
  EXPECT_EQ(joinPath("dir", ""), "dir"s + kSeparator);
}

// --- getEnv and homeDirectory ----------------------------------------------

TEST(GetEnv, UnsetAndEmptyAreBothAbsent) {
  ScopedVariable variable("NOMIRA_PLATFORM_TEST");
  variable.unset();
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), std::nullopt);
  variable.set("");
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), std::nullopt);
  variable.set(" ");
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), " ");
}

TEST(GetEnv, ReturnsNonAsciiValuesAsUtf8) {
  ScopedVariable variable("NOMIRA_PLATFORM_TEST");
#ifdef _WIN32
  // Set as UTF-16 directly, so no conversion of the test's own is involved.
  ASSERT_EQ(_wputenv_s(L"NOMIRA_PLATFORM_TEST", kUtf16Sample), 0);
#else
  variable.set(kUtf8Sample);
#endif
  EXPECT_EQ(getEnv("NOMIRA_PLATFORM_TEST"), kUtf8Sample);
}

TEST(HomeDirectory, ComesFromThePlatformsOwnVariable) {
  ScopedVariable home(kHomeVariable);
  ScopedVariable other(kOtherHomeVariable);
  other.set("elsewhere");

  home.set("profile");
  EXPECT_EQ(homeDirectory(), "profile");
#ifdef _WIN32
  ASSERT_EQ(_wputenv_s(L"USERPROFILE", kUtf16Sample), 0);
#else
  home.set(kUtf8Sample);
#endif
  EXPECT_EQ(homeDirectory(), kUtf8Sample);

  // The other platform's variable is never a fallback.
  home.unset();
  EXPECT_EQ(homeDirectory(), std::nullopt);
  home.set("");
  EXPECT_EQ(homeDirectory(), std::nullopt);
}

// --- trustStore --------------------------------------------------------------

TEST(TrustStore, VariablesReplaceTheSystemStore) {
  struct TrustCase {
    std::optional<std::string_view> file;
    std::optional<std::string_view> directory;
  };
  const TrustCase cases[] = {
      {std::nullopt, std::nullopt},
      {"bundle.pem", std::nullopt},
      {std::nullopt, "certs"},
      {"bundle.pem", "certs"},
  };
  auto text = [](std::optional<std::string_view> view) -> std::optional<std::string> {
    if (!view) return std::nullopt;
    return std::string(*view);
  };
  for (const TrustCase& c : cases) {
    const TrustStore store = trustStore(text(c.file), text(c.directory));
    EXPECT_EQ(store.bundleFile, c.file);
    EXPECT_EQ(store.directory, c.directory);
#ifdef _WIN32
    // Windows has no default bundle file: without either, the OS store.
    EXPECT_EQ(store.systemStore, !c.file && !c.directory);
#else
    EXPECT_FALSE(store.systemStore);
#endif
  }
}

// Schannel reads no certificate directory and answers a proxy as the
// logged-on user; OpenSSL and GSS-API are the other way round. The process's
// environment carries what this system can do to the settings.
TEST(PlatformFacts, TlsAndProxySupportOfThisSystem) {
  const Environment environment = processEnvironment();
#ifdef _WIN32
  EXPECT_FALSE(certificateDirectorySupported());
  EXPECT_TRUE(proxyLogonCredentialsSupported());
#else
  EXPECT_TRUE(certificateDirectorySupported());
  EXPECT_FALSE(proxyLogonCredentialsSupported());
#endif
  EXPECT_EQ(environment.readsCertificateDirectory, certificateDirectorySupported());
  EXPECT_EQ(environment.hasProxyLogonCredentials, proxyLogonCredentialsSupported());
}

// libcurl's texts reach the user as UTF-8: on Windows they are repaired (see
// repairedSystemText), elsewhere they already are.
TEST(LibraryMessage, ComesOutAsUtf8) {
  EXPECT_EQ(libraryMessage("Could not resolve host: x"), "Could not resolve host: x");
#ifdef _WIN32
  EXPECT_EQ(libraryMessage("Acc\xe8s refus\xe9."), "Acc\xc3\xa8s refus\xc3\xa9.");
#else
  EXPECT_EQ(libraryMessage("Acc\xe8s"), "Acc\xe8s");
#endif
}

// --- holdsHashedCertificates ---------------------------------------------------

TEST(HoldsHashedCertificates, OnlySubjectHashNamesCount) {
  struct DirectoryCase {
    std::vector<std::string_view> names;
    bool hashed;
  };
  const DirectoryCase cases[] = {
      {{}, false},
      {{"ca-certificates.crt", "Some_Root.pem", "java"}, false},
      {{"ca-certificates.crt", "1a2b3c4d.0"}, true},
      {{"1a2b3c4d.12"}, true},
      {{"1a2b3c4d.r0"}, false},  // a revocation list, not a certificate
      {{"1A2B3C4D.0"}, false},   // hashes are written in small letters
      {{"1a2b3c4.0"}, false},    // seven digits
      {{"1a2b3c4d0.0"}, false},  // nine digits
      {{"1a2b3c4d."}, false},    // no sequence number
      {{"1a2b3c4g.0"}, false},   // not hexadecimal
      {{"1a2b3c4d.0.pem"}, false},
  };
  for (const DirectoryCase& c : cases) {
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    for (std::string_view name : c.names) writeFile(directory.path() / std::string(name), "x");
#ifdef _WIN32
    // The system store serves on Windows; there is no directory to read.
    EXPECT_FALSE(holdsHashedCertificates(utf8(directory.path())));
#else
    EXPECT_EQ(holdsHashedCertificates(utf8(directory.path())), c.hashed)
        << testing::PrintToString(c.names);
#endif
  }
}

TEST(HoldsHashedCertificates, MissingDirectoryOrPlainFileHoldsNone) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  EXPECT_FALSE(holdsHashedCertificates(utf8(directory.path() / "missing")));
  writeFile(directory.path() / "1a2b3c4d.0", "x");
  EXPECT_FALSE(holdsHashedCertificates(utf8(directory.path() / "1a2b3c4d.0")));
}

// --- utf8Arguments -------------------------------------------------------------

#ifdef _WIN32
TEST(Utf8Arguments, ConvertsEveryWordFromUtf16) {
  struct ArgumentCase {
    std::wstring wide;
    std::string expected;
  };
  const ArgumentCase cases[] = {
      {L"nomira.exe", "nomira.exe"},
      {L"", ""},
      {L"-first_name=Ren\u00e9e",
       "-first_name=Ren\xc3\xa9"
       "e"},
      {L"\u6771\u4eac", "\xe6\x9d\xb1\xe4\xba\xac"},
      {L"\xD83D\xDE00", "\xf0\x9f\x98\x80"},
      {L"a \"quoted\" word", "a \"quoted\" word"},
  };
  std::vector<std::wstring> words;
  for (const ArgumentCase& c : cases) words.push_back(c.wide);
  std::vector<wchar_t*> argv;
  for (std::wstring& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::vector<std::string> converted =
      utf8Arguments(static_cast<int>(words.size()), argv.data());
  ASSERT_EQ(converted.size(), std::size(cases));
  for (size_t i = 0; i < converted.size(); ++i) {
    EXPECT_EQ(converted[i], cases[i].expected) << "word " << i;
  }
}

TEST(Utf8Arguments, NoWordsGiveAnEmptyList) {
  wchar_t* argv[] = {nullptr};
  EXPECT_TRUE(utf8Arguments(0, argv).empty());
}
#endif

// --- long paths ----------------------------------------------------------------

#ifdef _WIN32
// Every path the user names reaches the system absolute and with the prefix
// \\?\ (which the 260 character limit does not hold for); the prefix also
// turns off the system's clean-up of the path, so it must be done before.
TEST(SystemPath, AbsoluteAndPrefixed) {
  const std::wstring here = fs::current_path().native();
  std::string deep = "C:";
  for (int i = 0; i < 20; ++i) deep += "\\a-folder-with-a-long-name-" + std::to_string(i);
  struct PathCase {
    std::string path;
    std::wstring expected;
  };
  const PathCase cases[] = {
      {"C:\\data\\in.csv", L"\\\\?\\C:\\data\\in.csv"},
      {"C:/data/./old/../in.csv", L"\\\\?\\C:\\data\\in.csv"},
      {"in.csv", L"\\\\?\\" + here + L"\\in.csv"},
      {"sub\\..\\in.csv", L"\\\\?\\" + here + L"\\in.csv"},
      {"\\\\server\\share\\in.csv", L"\\\\?\\UNC\\server\\share\\in.csv"},
      {"//server/share/in.csv", L"\\\\?\\UNC\\server\\share\\in.csv"},
      // Already in the literal form: as given, ".." and all.
      {"\\\\?\\C:\\data\\..\\in.csv", L"\\\\?\\C:\\data\\..\\in.csv"},
      {"NUL", L"\\\\.\\NUL"},
      {std::string(kUtf8Sample), L"\\\\?\\" + here + L"\\" + kUtf16Sample},
      {deep, L"\\\\?\\" + native(deep)},
      {"", L""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(systemPath(c.path), c.expected) << c.path;
  }
  // The same form for a library that opens a file itself, in UTF-8.
  EXPECT_EQ(libraryPath(deep), "\\\\?\\" + deep);
  EXPECT_EQ(libraryPath("\\\\server\\share\\" + std::string(kUtf8Sample)),
            "\\\\?\\UNC\\server\\share\\" + std::string(kUtf8Sample));
}
#endif

// Each call on a file the user names, with a path well beyond 260 characters.
TEST(LongPaths, EveryFileCallTakesThem) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  std::string deep = utf8(directory.path());
  for (int i = 0; i < 12; ++i)
    deep = joinPath(deep, "a-folder-with-a-long-name-" + std::to_string(i));
  ASSERT_GT(deep.size(), 300u);
#ifdef _WIN32
  // The test's own calls need the prefix as much as the code under test.
  const fs::path folder(systemPath(deep));
#else
  const fs::path folder = pathFromUtf8(deep);
#endif
  ASSERT_TRUE(fs::create_directories(folder));
  const std::string file = joinPath(deep, "out.csv");

  EXPECT_EQ(pathKind(file), PathKind::Missing);
  {
    Expected<OwnedFile> written = openUserFile(file, "wb");
    ASSERT_TRUE(written) << written.failure().message;
    ASSERT_EQ(std::fwrite("first_name\n", 1, 11, written->get()), 11u);
  }
  {
    Expected<OwnedFile> appended = openUserFile(file, "ab");
    ASSERT_TRUE(appended) << appended.failure().message;
    ASSERT_EQ(std::fwrite("Anna\n", 1, 5, appended->get()), 5u);
  }
  EXPECT_EQ(pathKind(file), PathKind::Regular);
  EXPECT_EQ(readWholeFile(file), "first_name\nAnna\n");
  EXPECT_EQ(pathKind(deep), PathKind::Other);
  EXPECT_TRUE(removeUserFile(file));
  EXPECT_EQ(pathKind(file), PathKind::Missing);
  const Expected<OwnedFile> gone = openUserFile(file, "rb");
  EXPECT_FALSE(gone);
  EXPECT_EQ(errno, ENOENT);
}

// --- readWholeFile -------------------------------------------------------------

class ReadWholeFile : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(directory_.path().empty()); }
  fs::path in(std::string_view name) const { return directory_.path() / pathFromUtf8(name); }

 private:
  TemporaryDirectory directory_;
};

TEST_F(ReadWholeFile, MissingFileOrDirectoryGivesNothing) {
  EXPECT_EQ(readWholeFile(utf8(in("missing"))), std::nullopt);
  EXPECT_EQ(readWholeFile(utf8(in("missing") / "below")), std::nullopt);
  ASSERT_TRUE(fs::create_directory(in("folder")));
  EXPECT_EQ(readWholeFile(utf8(in("folder"))), std::nullopt);
}

TEST_F(ReadWholeFile, ReturnsTheBytesUnchanged) {
  std::string large;
  for (int i = 0; large.size() < 100000; ++i) large += "line " + std::to_string(i) + "\r\n";
  const std::string_view cases[] = {
      ""sv,
      "key\r\n"sv,
      // CR LF, a lone CR, and Ctrl-Z, which ends a file read in text mode.
      "one\r\ntwo\rthree\x1a"
      "four\n"sv,
      "nul\0byte\xff\xfe"sv,
      large,
  };
  for (std::string_view content : cases) {
    writeFile(in("data"), content);
    const std::optional<std::string> data = readWholeFile(utf8(in("data")));
    ASSERT_TRUE(data.has_value()) << testing::PrintToString(content.substr(0, 40));
    EXPECT_TRUE(*data == content) << testing::PrintToString(data->substr(0, 40));
  }
}

TEST_F(ReadWholeFile, OpensNamesWithNonAsciiCharacters) {
  const std::string name = std::string(kUtf8Sample) + ".txt";
  writeFile(in(name), "content");
  EXPECT_EQ(readWholeFile(utf8(in(name))), "content");
}

// A pipe would block the open or the read, and a device may never end: only
// a file on disk supplies content.
TEST_F(ReadWholeFile, AnythingButARegularFileGivesNothing) {
#ifdef _WIN32
  const std::string devices[] = {"NUL", "CONIN$"};
  for (const std::string& device : devices) {
    EXPECT_EQ(readWholeFile(device), std::nullopt) << device;
  }
#else
  ASSERT_EQ(mkfifo(in("pipe").c_str(), 0600), 0);
  std::error_code error;
  fs::create_symlink("/dev/zero", in("zero"), error);
  ASSERT_FALSE(error);
  fs::create_symlink("/dev/null", in("null"), error);
  ASSERT_FALSE(error);
  writeFile(in("data"), "key");
  fs::create_symlink(in("data"), in("link"), error);
  ASSERT_FALSE(error);
  const struct {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"pipe", std::nullopt},
      {"zero", std::nullopt},
      {"null", std::nullopt},
      {"link", "key"},  // a link to a regular file is followed
  };
  for (const auto& c : cases) EXPECT_EQ(readWholeFile(utf8(in(c.name))), c.expected) << c.name;
#endif
}

// --- writeToStream -------------------------------------------------------------

int descriptorOf(StdStream stream) {
  return stream == StdStream::Out ? 1 : 2;
}

#ifdef _WIN32
int openForCapture(const fs::path& file) {
  // Text mode, as a redirected stream starts out: only the code under test
  // may switch it to binary.
  return _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
}
int duplicate(int fd) {
  return _dup(fd);
}
int duplicateOnto(int fd, int target) {
  return _dup2(fd, target);
}
int closeDescriptor(int fd) {
  return _close(fd);
}
#else
int openForCapture(const fs::path& file) {
  return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
int duplicate(int fd) {
  return dup(fd);
}
int duplicateOnto(int fd, int target) {
  return dup2(fd, target);
}
int closeDescriptor(int fd) {
  return close(fd);
}
#endif

// Runs `action` with the stream's descriptor pointing at a fresh file, then
// puts the stream back and returns what reached the file.
std::string capture(StdStream stream, const std::function<void()>& action) {
  TemporaryDirectory directory;
  if (directory.path().empty()) {
    ADD_FAILURE() << "no temporary directory";
    return {};
  }
  const fs::path file = directory.path() / "captured";
  const int target = descriptorOf(stream);
  std::fflush(stream == StdStream::Out ? stdout : stderr);
  const int fd = openForCapture(file);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << utf8(file);
    return {};
  }
  const int saved = duplicate(target);
  const bool redirected = saved >= 0 && duplicateOnto(fd, target) >= 0;
  closeDescriptor(fd);
  if (redirected) action();
  if (saved >= 0) {
    duplicateOnto(saved, target);
    closeDescriptor(saved);
  }
  if (!redirected) {
    ADD_FAILURE() << "cannot redirect descriptor " << target;
    return {};
  }
  return readFile(file);
}

const StdStream kStreams[] = {StdStream::Out, StdStream::Err};

#ifdef _WIN32
// Shows that the capture sees what a text-mode stream does to line feeds,
// so the binary-mode check below can fail.
TEST(WriteToStream, TextModeWouldAddCarriageReturns) {
  const std::string bytes = capture(StdStream::Out, [] { _write(1, "a\nb\n", 4); });
  EXPECT_EQ(bytes, "a\r\nb\r\n");
}
#endif

TEST(WriteToStream, LineFeedsStayBareAfterPrepareProcess) {
  for (StdStream stream : kStreams) {
    const std::string bytes = capture(stream, [stream] {
      prepareProcess();
      EXPECT_TRUE(writeToStream(stream, {"a\n", "b\n"}));
    });
    EXPECT_EQ(bytes, "a\nb\n") << "descriptor " << descriptorOf(stream);
  }
}

// A call of writeToStream with these pieces, to run later: the interface
// takes a braced list, which a table cannot hold.
template <typename... Pieces>
std::function<void()> writing(Pieces... pieces) {
  return [=] { EXPECT_TRUE(writeToStream(StdStream::Out, {std::string_view(pieces)...})); };
}

// Pieces "0,", "1,", ... up to count, and what they make one after another.
struct NumberedPieces {
  std::vector<std::string> texts;
  std::string joined;
};
NumberedPieces numberedPieces(int count) {
  NumberedPieces pieces;
  for (int i = 0; i < count; ++i) {
    pieces.texts.push_back(std::to_string(i) + ",");
    pieces.joined += pieces.texts.back();
  }
  return pieces;
}

// A call of writeToStream with all of them.
std::function<void()> writingAll(const NumberedPieces& pieces) {
  return [views = std::vector<std::string_view>(pieces.texts.begin(), pieces.texts.end())] {
    EXPECT_TRUE(writeToStream(StdStream::Out, views));
  };
}

TEST(WriteToStream, WritesEveryPieceInOrder) {
  const std::string large(1 << 20, 'x');
  // More pieces than one system call takes anywhere (IOV_MAX is 1024 on
  // Linux), so the write goes out in several calls.
  const NumberedPieces many = numberedPieces(2500);
  struct WriteCase {
    std::function<void()> write;
    std::string expected;
  };
  const WriteCase cases[] = {
      {writing(), ""},
      {writing("", "", ""), ""},
      {writing("", "a", "", "b\r\n", ""), "ab\r\n"},
      {writing("1", "2", "3", "4", "5", "6", "7", "8"), "12345678"},
      {writing("1", "2", "3", "4", "5", "6", "7", "8", "9"), "123456789"},
      {writing("1", "", "2", "3", "4", "5", "6", "7", "8", "", "9", "10\n"), "12345678910\n"},
      {writingAll(many), many.joined},
      {writing("nul\0"sv, "\x1a\xff\n"sv), "nul\0\x1a\xff\n"s},
      {writing(std::string_view(large), "\n"), large + "\n"},
  };
  for (const WriteCase& c : cases) {
    const std::string bytes = capture(StdStream::Out, [&c] {
      prepareProcess();
      c.write();
    });
    EXPECT_EQ(bytes.size(), c.expected.size());
    EXPECT_TRUE(bytes == c.expected) << testing::PrintToString(bytes.substr(0, 40));
  }
}

// --- the key file in the home directory ------------------------------------------

// A fresh home directory, no NOMIRA_KEY, and both home variables restored
// afterwards.
class KeyFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    key_.unset();
    other_.unset();
  }

  std::string homeIn(std::string_view name) const {
    const fs::path home = directory_.path() / pathFromUtf8(name);
    fs::create_directories(home);
    return utf8(home);
  }

  ScopedVariable home_{kHomeVariable};
  ScopedVariable other_{kOtherHomeVariable};
  ScopedVariable key_{"NOMIRA_KEY"};

 private:
  TemporaryDirectory directory_;
};

TEST_F(KeyFileTest, FoundWithOrWithoutATrailingSeparator) {
  const std::string home = homeIn("home");
  writeFile(pathFromUtf8(home) / ".nomira-key", "\r\n  key-123 \t\r\n\r\n");
  std::vector<std::string> spellings = {home, home + kSeparator};
#ifdef _WIN32
  std::string slashed = home;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  spellings.push_back(slashed);
  spellings.push_back(slashed + "/");
#endif
  for (const std::string& spelling : spellings) {
    home_.set(spelling);
    EXPECT_EQ(getAPIKey("", processEnvironment()).value, "key-123") << spelling;
  }
}

TEST_F(KeyFileTest, FoundInAHomeDirectoryWithNonAsciiName) {
  const std::string home = homeIn(kUtf8Sample);
  writeFile(pathFromUtf8(home) / ".nomira-key", "key-\xc3\xa9\r\n");
  home_.set(home);
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "key-\xc3\xa9");
}

TEST_F(KeyFileTest, TheOtherPlatformsHomeVariableIsIgnored) {
  const std::string home = homeIn("home");
  writeFile(pathFromUtf8(home) / ".nomira-key", "key-123\r\n");
  home_.unset();
  other_.set(home);
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "");
}

TEST_F(KeyFileTest, EnvironmentAndOptionComeFirst) {
  const std::string home = homeIn("home");
  writeFile(pathFromUtf8(home) / ".nomira-key", "from-file\r\n");
  home_.set(home);
  key_.set("from-env");
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "from-env");
  EXPECT_EQ(getAPIKey("from-option", processEnvironment()).value, "from-option");
  key_.unset();
  EXPECT_EQ(getAPIKey("", processEnvironment()).value, "from-file");
}

}  // namespace
