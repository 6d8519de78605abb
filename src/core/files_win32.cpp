// The files module on Windows: UTF-16 paths in their long form.
//
// Keep <windows.h> from defining min and max as macros and from pulling in
// the rarely used parts of the API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After <windows.h>, which they need.
#include <aclapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/messages.hpp"
#include "core/wide_text.hpp"

namespace {

// A handle this program opened, closed when it goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The errno that the C runtime sets with a system error code (as its
// _dosmaperr does): every code not named here, and those outside the two
// ranges, give EINVAL.
int runtimeErrnoOf(unsigned long code) {
  struct Mapped {
    unsigned long code;
    int error;
  };
  static constexpr Mapped kMapped[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},       {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},  {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_INVALID_HANDLE, EBADF},        {ERROR_ARENA_TRASHED, ENOMEM},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},    {ERROR_INVALID_BLOCK, ENOMEM},
      {ERROR_BAD_ENVIRONMENT, E2BIG},       {ERROR_BAD_FORMAT, ENOEXEC},
      {ERROR_INVALID_DRIVE, ENOENT},        {ERROR_CURRENT_DIRECTORY, EACCES},
      {ERROR_NOT_SAME_DEVICE, EXDEV},       {ERROR_NO_MORE_FILES, ENOENT},
      {ERROR_BAD_NETPATH, ENOENT},          {ERROR_NETWORK_ACCESS_DENIED, EACCES},
      {ERROR_BAD_NET_NAME, ENOENT},         {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_CANNOT_MAKE, EACCES},          {ERROR_FAIL_I24, EACCES},
      {ERROR_NO_PROC_SLOTS, EAGAIN},        {ERROR_DRIVE_LOCKED, EACCES},
      {ERROR_BROKEN_PIPE, EPIPE},           {ERROR_DISK_FULL, ENOSPC},
      {ERROR_INVALID_TARGET_HANDLE, EBADF}, {ERROR_WAIT_NO_CHILDREN, ECHILD},
      {ERROR_CHILD_NOT_COMPLETE, ECHILD},   {ERROR_DIRECT_ACCESS_HANDLE, EBADF},
      {ERROR_SEEK_ON_DEVICE, EACCES},       {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
      {ERROR_NOT_LOCKED, EACCES},           {ERROR_BAD_PATHNAME, ENOENT},
      {ERROR_MAX_THRDS_REACHED, EAGAIN},    {ERROR_LOCK_FAILED, EACCES},
      {ERROR_ALREADY_EXISTS, EEXIST},       {ERROR_FILENAME_EXCED_RANGE, ENOENT},
      {ERROR_NESTING_NOT_ALLOWED, EAGAIN},  {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
  };
  for (const Mapped& mapped : kMapped) {
    if (mapped.code == code) return mapped.error;
  }
  // ERROR_WRITE_PROTECT to ERROR_SHARING_BUFFER_EXCEEDED: the sharing and
  // lock violations among them.
  if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
  if (code >= ERROR_INVALID_STARTING_CODESEG && code <= ERROR_INFLOOP_IN_RELOC_CHAIN) {
    return ENOEXEC;
  }
  return EINVAL;
}

// The C runtime keeps the system's code beside errno only where a system
// call failed, and leaves it from an earlier failure otherwise (a write
// that found the disk full sets ENOSPC alone). Each file call of the
// runtime here starts with none, so that the code is this call's.
void clearSystemError() {
  _doserrno = 0;
}

}  // namespace

// A path the user gave, as the system's file calls get it: absolute and with
// the \\?\ prefix (\\?\UNC\ for \\server\share), which lifts the 260
// character limit on every Windows, whatever its long path setting. The
// prefix also turns off the system's own clean-up of the path, so
// GetFullPathNameW does that first: separators, "." and "..", a relative
// path against the current directory. Devices (NUL, CON, COM1) keep their
// \\.\ form, and a path that cannot be resolved stays as given (the call
// then fails on it as before).
std::wstring systemPath(const std::string& path) {
  const std::wstring wide = toWide(path);
  if (wide.empty() || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string joinPath(std::string_view directory, std::string_view fileName) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += fileName;
  return path;
}

// Only a file on disk counts: a pipe, a console or another device could block
// the read or never end it.
std::optional<std::string> readWholeFile(const std::string& path) {
  const std::wstring widePath = systemPath(path);
  const OwnedHandle file(CreateFileW(widePath.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, got);
  }
}

bool isRegularFile(FILE* file) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

// By the type of a handle on the path: a device (NUL, CON) or a pipe is
// not a file on disk, whatever its attributes say (wine gives CON those of
// a file, and fails on NUL's with ERROR_BAD_DEV_TYPE). A handle with no
// access right reads and writes nothing, also on a device; CON takes none
// and is then not found, so a device is asked for reading too, which opens
// the console's input without waiting for it. A name the system turns into
// a device (systemPath gives it as \\.\NAME) that cannot be opened at all,
// as CON without a console, is no file on disk either.
PathKind pathKind(const std::string& path) {
  const std::wstring wide = systemPath(path);
  const bool device = wide.starts_with(L"\\\\.\\");
  const auto open = [&wide](DWORD access) {
    return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  HANDLE opened = open(0);
  DWORD error = opened != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
  if (error == ERROR_FILE_NOT_FOUND && device) {
    opened = open(GENERIC_READ);
    error = opened != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
  }
  const OwnedHandle handle(opened);
  if (!handle.valid()) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::Missing;
    if (device) return PathKind::Stream;
    // A file that cannot be opened at all (another program holds it without
    // sharing it): named by its attributes, as far as they go.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Other : PathKind::Regular;
  }
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return PathKind::Stream;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle.get(), &information)) return PathKind::Other;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Other;
  return PathKind::Regular;
}

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// A well-known SID, such as SYSTEM's.
std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = SECURITY_MAX_SID_SIZE;
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

bool equalSid(PSID sid, const std::vector<BYTE>& other) {
  return !other.empty() && EqualSid(sid, const_cast<BYTE*>(other.data())) != 0;
}

// Who this process runs as: its user, and whether the user is one of the
// Administrators (also where the token keeps that group for denying only,
// as outside an elevated console: files made elevated belong to the group).
struct ProcessIdentity {
  std::vector<BYTE> user;
  bool administrator = false;
};

std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> information(size);
  if (size == 0 || !GetTokenInformation(token, kind, information.data(), size, &size)) return {};
  return information;
}

ProcessIdentity processIdentity() {
  ProcessIdentity identity;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return identity;
  const std::vector<BYTE> user = tokenInformation(token, TokenUser);
  const std::vector<BYTE> groups = tokenInformation(token, TokenGroups);
  CloseHandle(token);
  if (!user.empty()) {
    PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    identity.user.assign(bytes, bytes + GetLengthSid(sid));
  }
  const std::vector<BYTE> administrators = wellKnownSid(WinBuiltinAdministratorsSid);
  if (!groups.empty()) {
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
      if (equalSid(list->Groups[i].Sid, administrators)) identity.administrator = true;
    }
  }
  return identity;
}

// What a store's ACL may grant write access to besides its user: the
// system itself, the Administrators (who may do anything anyway), and the
// owner's own entries (OWNER RIGHTS, CREATOR OWNER), the owner being checked
// apart.
bool trustedWriter(PSID sid, const ProcessIdentity& identity) {
  static const std::vector<BYTE> kTrusted[] = {
      wellKnownSid(WinLocalSystemSid),
      wellKnownSid(WinBuiltinAdministratorsSid),
      wellKnownSid(WinCreatorOwnerRightsSid),
      wellKnownSid(WinCreatorOwnerSid),
  };
  if (equalSid(sid, identity.user)) return true;
  for (const std::vector<BYTE>& trusted : kTrusted) {
    if (equalSid(sid, trusted)) return true;
  }
  return false;
}

// Any of these lets its holder change the file or take it over.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                     DELETE | GENERIC_WRITE | GENERIC_ALL;

// Why a file someone else could have planted or can change is not the
// user's own, as on POSIX: nothing when it is, or is missing. Read from a
// handle, so that the file checked is the one the path names now. A file
// with no DACL at all (a drive without security, FAT) may be written by
// everyone. Wine gives a new file a DACL of its user and SYSTEM, and read
// access to Everyone, so the stores made there pass as they do on Windows.
std::optional<std::string> notOwnFile(const std::string& path, std::string_view named) {
  const std::string what(named);
  const OwnedHandle file(CreateFileW(systemPath(path).c_str(), READ_CONTROL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return systemFileErrorText(static_cast<int>(error));
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return systemFileErrorText(static_cast<int>(read));
  const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  const ProcessIdentity identity = processIdentity();
  const bool ownersOwn =
      owner != nullptr &&
      (equalSid(owner, identity.user) ||
       (identity.administrator && equalSid(owner, wellKnownSid(WinBuiltinAdministratorsSid))));
  if (!ownersOwn) return what + " belongs to another user";
  const std::string writable =
      what + " may be written by others (allow only yourself in its Properties, Security)";
  if (dacl == nullptr) return writable;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return writable;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An entry only for what is made inside (of a folder) grants nothing here.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    if (!trustedWriter(&allowed->SidStart, identity)) return writable;
  }
  return std::nullopt;
}

// The same of the file and of SQLite's companions beside it.
std::optional<std::string> notOwnStore(const std::string& path) {
  if (std::optional<std::string> why = notOwnFile(path, "it")) return why;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = path + suffix;
    if (std::optional<std::string> why = notOwnFile(companion, "its file " + companion)) {
      return why;
    }
  }
  return std::nullopt;
}

}  // namespace

Expected<void> createPrivateFile(const std::string& path) {
  // Default security: the file inherits its folder's ACLs, which in the
  // user's profile grant the user, SYSTEM and Administrators only. A file
  // made where others may write inherits their access too: it is refused
  // at once, as it would be on the next run, and not left behind.
  clearSystemError();
  const int made = _wopen(systemPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
  if (made < 0 && errno != EEXIST) return Failure{lastFileError()};
  clearSystemError();
  if (made >= 0) _close(made);
  if (std::optional<std::string> why = notOwnStore(path)) {
    if (made >= 0) static_cast<void>(removeUserFile(path));
    return Failure{*why};
  }
  return {};
}

Expected<OwnedFile> createNewPrivateFile(const std::string& path) {
  // Default security, as createPrivateFile: the folder's ACLs.
  const int fd = _wopen(systemPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    const int error = errno;
    Failure failure{lastFileError()};
    errno = error;
    return failure;
  }
  OwnedFile file(_fdopen(fd, "wb"));
  if (!file) {
    const int error = errno;
    Failure failure{lastFileError()};
    _close(fd);
    static_cast<void>(_wremove(systemPath(path).c_str()));
    errno = error;
    return failure;
  }
  setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

bool folderTakesNewFiles(const std::string& /*path*/) {
  return true;
}

// MoveFileExW replaces the file in one step on the same volume; written
// through, so that the rename is not reported done before it is on disk.
bool replaceFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

bool removeUserFile(const std::string& path) {
  clearSystemError();
  const bool removed = _wremove(systemPath(path).c_str()) == 0;
  clearSystemError();  // a file not removed is not the next failure's cause
  return removed;
}

bool sameFile(FILE* first, FILE* second) {
  BY_HANDLE_FILE_INFORMATION a, b;
  HANDLE one = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(first)));
  HANDLE two = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(second)));
  return one != INVALID_HANDLE_VALUE && two != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(one, &a) && GetFileInformationByHandle(two, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool isFileAt(FILE* file, const std::string& path) {
  // A handle of Windows' own: its locks are its own, and closing it leaves
  // other handles' locks alone.
  HANDLE named = CreateFileW(systemPath(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  HANDLE open = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = open != INVALID_HANDLE_VALUE && GetFileInformationByHandle(open, &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

bool truncateFile(FILE* file, uint64_t size) {
  clearSystemError();
  return fflush(file) == 0 && _chsize_s(_fileno(file), static_cast<long long>(size)) == 0;
}

Expected<OwnedFile> openUserFile(const std::string& path, const char* mode) {
  clearSystemError();
  OwnedFile file(_wfopen(systemPath(path).c_str(), toWide(mode).c_str()));
  if (!file) {
    const int error = errno;
    Failure failure{lastFileError()};
    errno = error;
    return failure;
  }
  setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

std::string libraryPath(const std::string& path) {
  return toUtf8(systemPath(path).c_str());
}

std::string systemFileErrorText(int code) {
  const auto unsignedCode = static_cast<uint32_t>(code);
  std::string text = systemMessage(unsignedCode).value_or("system error " + std::to_string(code));
  if (unsignedCode == ERROR_SHARING_VIOLATION || unsignedCode == ERROR_LOCK_VIOLATION) {
    text += kFileInUseHint;
  }
  return text;
}

// The system's words rather than the runtime's English ones ("No such file
// or directory" beside the system's "Fichier introuvable."). A code that
// does not give errno is an earlier call's, and not taken.
std::string lastFileError() {
  const int error = errno;
  const unsigned long code = _doserrno;
  clearSystemError();
  if (code == 0 || runtimeErrnoOf(code) != error) return std::strerror(error);
  return systemFileErrorText(static_cast<int>(code));
}
