#include "core/files.hpp"

#include <sys/stat.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <aclapi.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "support/system_fixtures.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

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

// --- A new file renamed over an old one -----------------------------------------

TEST(TemporaryBeside, ANewPrivateFileBesideThePathThatReplacesItWhole) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const std::string output = joinPath(utf8(directory.path()), "out \xC3\xA9.csv");
  {
    Expected<OwnedFile> old = openUserFile(output, "wb");
    ASSERT_TRUE(old) << old.failure().message;
    ASSERT_EQ(std::fwrite("old\n", 1, 4, old->get()), 4u);
  }
  Expected<TemporaryFile> first = createTemporaryBeside(output);
  ASSERT_TRUE(first) << first.failure().message;
  Expected<TemporaryFile> second = createTemporaryBeside(output);
  ASSERT_TRUE(second) << second.failure().message;
  EXPECT_NE(first->path, second->path);
  EXPECT_TRUE(first->path.starts_with(output + ".retry-")) << first->path;
  EXPECT_TRUE(first->path.ends_with(".tmp")) << first->path;
#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(stat(first->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  // A name already taken is never opened.
  const Expected<OwnedFile> taken = createNewPrivateFile(second->path);
  EXPECT_FALSE(taken);
  EXPECT_EQ(errno, EEXIST);

  ASSERT_EQ(std::fwrite("new\n", 1, 4, first->file.get()), 4u);
  first->file.reset();
  ASSERT_TRUE(replaceFile(first->path, output));
  EXPECT_EQ(readWholeFile(output), "new\n");
  EXPECT_EQ(pathKind(first->path), PathKind::Missing);
  second->file.reset();
  EXPECT_TRUE(removeUserFile(second->path));
  EXPECT_FALSE(replaceFile(second->path, output));
  EXPECT_EQ(readWholeFile(output), "new\n");
}

// --- pathKind ------------------------------------------------------------------

// A device or a pipe keeps nothing to cut or read back: -resume refuses it.
// On Windows it is known by its handle's type, whatever its attributes say.
TEST(PathKindOf, DevicesAreStreams) {
#ifdef _WIN32
  const std::string devices[] = {"NUL", "nul", "CON", "CONIN$", "CONOUT$", "\\\\.\\NUL"};
#else
  const std::string devices[] = {"/dev/null", "/dev/zero"};
#endif
  for (const std::string& device : devices) {
    EXPECT_EQ(pathKind(device), PathKind::Stream) << device;
  }
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const std::string folder = utf8(directory.path());
  writeFile(directory.path() / "data", "x");
  EXPECT_EQ(pathKind(folder), PathKind::Other);
  EXPECT_EQ(pathKind(joinPath(folder, "data")), PathKind::Regular);
  EXPECT_EQ(pathKind(joinPath(folder, "missing")), PathKind::Missing);
  EXPECT_EQ(pathKind(joinPath(joinPath(folder, "missing"), "below")), PathKind::Missing);
}

// --- the system's words for a failure ---------------------------------------

#ifdef _WIN32
// What Windows itself says of a code, as the test reads it (not through the
// code under test): in the language of Windows, which wine gives in English.
std::string windowsText(DWORD code) {
  wchar_t text[512];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, 512, nullptr);
  std::wstring words(text, length);
  words = words.substr(0, words.find_first_of(L"\r\n"));
  while (!words.empty() && words.back() == L' ') words.pop_back();
  return utf8(fs::path(words));
}
#endif

// The reason of a failed open is the system's, and errno still says why.
TEST(FileErrors, AFailedOpenGivesTheSystemsReason) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const std::string folder = utf8(directory.path());
  struct Case {
    std::string path;
    const char* mode;
    int error;
#ifdef _WIN32
    DWORD code;
#endif
  };
  const Case cases[] = {
#ifdef _WIN32
      {joinPath(folder, "missing.csv"), "rb", ENOENT, ERROR_FILE_NOT_FOUND},
      {joinPath(joinPath(folder, "missing"), "out.csv"), "ab", ENOENT, ERROR_PATH_NOT_FOUND},
      {folder, "ab", EACCES, ERROR_ACCESS_DENIED},
#else
      {joinPath(folder, "missing.csv"), "rb", ENOENT},
      {joinPath(joinPath(folder, "missing"), "out.csv"), "ab", ENOENT},
      {folder, "ab", EISDIR},
#endif
  };
  for (const Case& c : cases) {
    const Expected<OwnedFile> opened = openUserFile(c.path, c.mode);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
#ifdef _WIN32
    EXPECT_EQ(opened.failure().message, windowsText(c.code)) << c.path;
    // Never the C runtime's English beside the system's words.
    EXPECT_NE(opened.failure().message, std::strerror(c.error)) << c.path;
#else
    EXPECT_EQ(opened.failure().message, std::strerror(c.error)) << c.path;
#endif
  }
}

#ifdef _WIN32
// A file that another program holds open without sharing it (as Excel does
// a workbook) says so.
TEST(FileErrors, AFileHeldByAnotherProgramSaysSo) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const fs::path held = directory.path() / "held.csv";
  writeFile(held, "first_name\nAnna\n");
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string expected =
      windowsText(ERROR_SHARING_VIOLATION) + " (is the file open in another program?)";
  for (const char* mode : {"rb", "ab"}) {
    const Expected<OwnedFile> opened = openUserFile(utf8(held), mode);
    ASSERT_FALSE(opened) << mode;
    EXPECT_EQ(opened.failure().message, expected) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  EXPECT_EQ(systemFileErrorText(ERROR_LOCK_VIOLATION),
            windowsText(ERROR_LOCK_VIOLATION) + " (is the file open in another program?)");
  CloseHandle(holder);
}

// The C runtime keeps the system's code only where a system call failed: a
// code left by an earlier failure is not the cause of this one.
TEST(FileErrors, ACodeOfAnEarlierFailureIsNotTaken) {
  errno = ENOSPC;
  _doserrno = ERROR_FILE_EXISTS;
  EXPECT_EQ(lastFileError(), std::strerror(ENOSPC));
  errno = ENOSPC;
  _doserrno = 0;
  EXPECT_EQ(lastFileError(), std::strerror(ENOSPC));
  errno = ENOSPC;
  _doserrno = ERROR_DISK_FULL;
  EXPECT_EQ(lastFileError(), windowsText(ERROR_DISK_FULL));
  // A store that already exists leaves no code behind for the next failure.
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const std::string store = utf8(directory.path() / "answers.db");
  ASSERT_TRUE(createPrivateFile(store));
  ASSERT_TRUE(createPrivateFile(store));
  errno = EEXIST;
  EXPECT_EQ(lastFileError(), std::strerror(EEXIST));
}
#endif

// --- createPrivateFile: whose the store is ---------------------------------------

#ifdef _WIN32
// The rights Everyone has on a file or folder by its own allowing entries,
// as the system keeps them.
ACCESS_MASK everyoneRights(const std::wstring& name, PSID everyone) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ACCESS_MASK rights = 0;
  if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
      dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(dacl, i, &entry)) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
          EqualSid(&allowed->SidStart, everyone)) {
        rights |= allowed->Mask;
      }
    }
  }
  LocalFree(descriptor);
  return rights;
}

// Grants Everyone `rights` on a file or folder, with `inheritance` for a
// folder's new files; false where the system does not keep them (wine keeps
// a file's rights as its POSIX mode, which has no place for some).
bool grantEveryone(const fs::path& path, DWORD rights, DWORD inheritance = NO_INHERITANCE) {
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    return false;
  }
  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = inheritance;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  std::wstring name = path.native();
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL updated = nullptr;
  const bool set =
      GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old, nullptr, &descriptor) == ERROR_SUCCESS &&
      SetEntriesInAclW(1, &access, old, &updated) == ERROR_SUCCESS &&
      SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, updated, nullptr) == ERROR_SUCCESS;
  const bool kept = set && (everyoneRights(name, everyone) & rights) == rights;
  LocalFree(updated);
  LocalFree(descriptor);
  FreeSid(everyone);
  return kept;
}

// As ssh refuses such keys: a store others may write could hold answers
// they planted. What a new file gets (its user's, SYSTEM's, and read for
// Everyone under wine) passes; write access for anyone else does not, on
// the store or on one of SQLite's files beside it.
TEST(PrivateFile, AStoreOthersMayWriteIsRefused) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const fs::path store = directory.path() / "answers.db";
  ASSERT_TRUE(createPrivateFile(utf8(store)));
  ASSERT_TRUE(createPrivateFile(utf8(store))) << "a store it made is its own";
  const std::string writable =
      " may be written by others (allow only yourself in its Properties, "
      "Security)";
  struct Case {
    const char* name;
    DWORD rights;
    bool refused;
  };
  const Case cases[] = {
      {"read", FILE_GENERIC_READ, false}, {"write", FILE_WRITE_DATA, true},
      {"append", FILE_APPEND_DATA, true}, {"change the ACL", WRITE_DAC, true},
      {"delete", DELETE, true},           {"everything", FILE_ALL_ACCESS, true},
  };
  for (const Case& c : cases) {
    const fs::path file = directory.path() / (std::string(c.name) + ".db");
    ASSERT_TRUE(createPrivateFile(utf8(file))) << c.name;
    if (!grantEveryone(file, c.rights)) {
      std::cout << "skipped: the system does not keep " << c.name << " for Everyone\n";
      continue;
    }
    const Expected<void> again = createPrivateFile(utf8(file));
    EXPECT_EQ(!again, c.refused) << c.name;
    if (!again) {
      EXPECT_EQ(again.failure().message, "it" + writable) << c.name;
    }
  }
  const fs::path wal = directory.path() / "answers.db-wal";
  writeFile(wal, "");
  ASSERT_TRUE(createPrivateFile(utf8(store)));
  ASSERT_TRUE(grantEveryone(wal, FILE_GENERIC_WRITE));
  const Expected<void> withWal = createPrivateFile(utf8(store));
  ASSERT_FALSE(withWal);
  EXPECT_EQ(withWal.failure().message, "its file " + utf8(wal) + writable);
}

// A store that belongs to someone else (here SYSTEM) could have been
// planted; where the system lets the test give it away at all.
TEST(PrivateFile, AStoreOfAnotherOwnerIsRefused) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const fs::path store = directory.path() / "answers.db";
  ASSERT_TRUE(createPrivateFile(utf8(store)));
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
  std::wstring name = store.native();
  if (SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system,
                            nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    GTEST_SKIP() << "the test may not give a file away here";
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                  nullptr, nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const bool given = owner != nullptr && EqualSid(owner, system);
  LocalFree(descriptor);
  if (!given) GTEST_SKIP() << "the system keeps no other owner here";
  const Expected<void> again = createPrivateFile(utf8(store));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.failure().message, "it belongs to another user");
}

// A new store in a folder that lets others write its new files would be
// theirs to change too: refused at once, as on every later run, and not
// left behind.
TEST(PrivateFile, ANewStoreThatInheritsOthersWriteAccessIsRefused) {
  TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const fs::path shared = directory.path() / "shared";
  ASSERT_TRUE(fs::create_directory(shared));
  if (!grantEveryone(shared, FILE_GENERIC_WRITE, SUB_CONTAINERS_AND_OBJECTS_INHERIT)) {
    GTEST_SKIP() << "the system sets no ACL here";
  }
  const fs::path store = shared / "answers.db";
  const Expected<void> made = createPrivateFile(utf8(store));
  if (made) GTEST_SKIP() << "the system gives new files no inherited entries";
  EXPECT_EQ(made.failure().message,
            "it may be written by others (allow only yourself in its Properties, Security)");
  EXPECT_FALSE(fs::exists(store));
}
#endif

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

}  // namespace
