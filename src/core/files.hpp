// Files and paths: whole-file reads, the files a user names (owned), what a
// path names, and the system's form of a path. What every system shares is
// in files.cpp; the rest in files_posix.cpp and files_win32.cpp, of which
// the build takes one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

// Joins a directory and a file name with the platform's separator, adding
// none when the directory already ends in one.
std::string joinPath(std::string_view directory, std::string_view fileName);

// Reads a whole regular file, or nullopt when that is impossible for any reason.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::string& path);

// A stream this program opened, closed when its owner goes.
struct FileCloser {
  void operator()(FILE* file) const noexcept;
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

// Files the user names on the command line (the batch client's input and
// output), by UTF-8 path. `mode` as for fopen, binary: "rb", "wb", "r+b".
// The stream is unbuffered, so each write the caller makes is one write of
// the system's. When the file cannot be opened, the failure's message is the
// system's reason alone (the caller words the line), and errno still says why.
[[nodiscard]] Expected<OwnedFile> openUserFile(const std::string& path, const char* mode);
// A path the user gave, in the form to hand a library that opens the file
// itself (SQLite): on Windows the absolute form with the \\?\ prefix that
// this module's own calls use, so that the library takes paths beyond 260
// characters as well; elsewhere the path as given.
[[nodiscard]] std::string libraryPath(const std::string& path);
// Whether an open file is a regular one, which can be read twice (a pipe
// or a device cannot).
[[nodiscard]] bool isRegularFile(FILE* file);
// What a path names, looked at without opening it (opening a pipe may wait
// for its other end): nothing, a regular file, a device, pipe or socket
// (which can be written to but not cut or read back), or anything else.
enum class PathKind { Missing, Regular, Stream, Other };
[[nodiscard]] PathKind pathKind(const std::string& path);
// Whether a UTF-8 path names a folder (or a link to one).
[[nodiscard]] bool isFolder(const std::string& path);
// Makes an empty file by UTF-8 path that only its owner may read or write
// (mode 0600 on POSIX; on Windows the ACLs it inherits, which in the user's
// profile leave out other users). A file already there is left as it is,
// and taken only when it is the user's own, and the same of its -wal, -shm
// and -journal companions: on POSIX no symbolic link, owned by the user and
// written by no one else; on Windows owned by the user (or the
// Administrators, the user being one) and with an ACL that lets no one but
// the user, SYSTEM and the Administrators write it. On Windows a new file
// that inherits others' write access is refused too, and removed. The
// failure's message is the reason alone.
[[nodiscard]] Expected<void> createPrivateFile(const std::string& path);
// A file made beside another, to be renamed over it once whole.
struct TemporaryFile {
  std::string path;
  OwnedFile file;  // open for writing, unbuffered
};
// Makes a new, empty file that only its owner may read or write (as
// createPrivateFile makes one) in the folder of `path`, named after it
// with ".retry-", random hexadecimal digits and ".tmp", never a file already
// there. The failure's message is the reason alone.
[[nodiscard]] Expected<TemporaryFile> createTemporaryBeside(const std::string& path);
// Makes a new file by UTF-8 path that only its owner may read or write,
// open for writing; fails (errno EEXIST) when anything is already there.
[[nodiscard]] Expected<OwnedFile> createNewPrivateFile(const std::string& path);
// Renames `from` over `to` in one step: `to` names either its old file or
// the new one at every moment. Both on the same volume; false on failure.
[[nodiscard]] bool replaceFile(const std::string& from, const std::string& to);
// Whether a new file can be made in the folder of a UTF-8 path (SQLite's
// -wal beside a database). On Windows always true: there a folder that
// takes none fails when the file is made.
[[nodiscard]] bool folderTakesNewFiles(const std::string& path);
// Removes a file by UTF-8 path; false when it could not be removed.
bool removeUserFile(const std::string& path);
// Whether two open files are one and the same file.
[[nodiscard]] bool sameFile(FILE* first, FILE* second);
// Whether the file at a UTF-8 path is this open file. Opens no descriptor of
// the path on POSIX: closing one would drop every lock the process holds on
// that file, such as SQLite's on a database it has open.
[[nodiscard]] bool isFileAt(FILE* file, const std::string& path);
// Cuts an open file to `size` bytes.
[[nodiscard]] bool truncateFile(FILE* file, uint64_t size);
// The reason for the last failed file operation, in the system's words: on
// Windows the text of its error code, in the language of Windows, where the
// C runtime kept one (_doserrno), else the runtime's text of errno.
std::string lastFileError();
// The system's words for an error code that a library reports of its own
// file calls (sqlite3_system_errno): errno on POSIX, a Win32 code on Windows,
// where a file another program holds open also says so.
std::string systemFileErrorText(int code);

#ifdef _WIN32
// A UTF-8 path the user gave, as every file call here hands it to the system:
// absolute, with the \\?\ prefix (\\?\UNC\ for a share) that lifts the
// 260 character limit; a device (NUL, CON) as \\.\NAME.
std::wstring systemPath(const std::string& path);
#endif
