// The few facts that differ between operating systems. Everything that is
// not portable lives here, so the rest of the program is plain C++.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

enum class StdStream { Out, Err };

// Call once at start: binary standard streams (no CRLF translation) and a
// process that survives writing into a closed pipe.
void prepareProcess();

// Writes the pieces, in order, to the stream in one call where the system
// allows (so a line is never split from its line feed, and a large body is
// not copied to join it); any number of pieces arrives, more than the system
// takes in one call in several. False when the stream takes no more (a
// closed pipe, a full disk): a single answer ignores that on purpose, a
// batch stops.
[[nodiscard]] bool writeToStream(StdStream stream, std::span<const std::string_view> pieces);
[[nodiscard]] inline bool writeToStream(StdStream stream,
                                        std::initializer_list<std::string_view> pieces) {
  return writeToStream(stream, std::span<const std::string_view>(pieces.begin(), pieces.size()));
}

// An environment variable as UTF-8; unset and empty are both nullopt.
std::optional<std::string> getEnv(const char* name);

// Removes a variable from this process's environment (and from what libraries
// in the process read there).
void unsetEnv(const char* name);

// The user's home directory (USERPROFILE on Windows, HOME elsewhere), or
// nullopt when unset or empty.
std::optional<std::string> homeDirectory();

// Joins a directory and a file name with the platform's separator, adding
// none when the directory already ends in one.
std::string joinPath(std::string_view directory, std::string_view fileName);

// Reads a whole regular file, or nullopt when that is impossible for any reason.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::string& path);

// Where TLS trust comes from. SSL_CERT_FILE (a PEM bundle) and SSL_CERT_DIR
// replace the default store when set; otherwise the system's own store
// (libcurl's build-time default on Unix, its hashed directory read on demand
// where it has one; the certificate store on Windows).
struct TrustStore {
  std::optional<std::string> bundleFile;
  std::optional<std::string> directory;
  bool systemStore = false;  // ask the TLS library for the OS store explicitly
  // Windows checks revocation; an unreachable revocation server (a blocked
  // network) is no verdict, while a certificate known as revoked still fails.
  bool revocationBestEffort = false;
};
// The store, given the values of SSL_CERT_FILE and SSL_CERT_DIR.
[[nodiscard]] TrustStore trustStore(std::optional<std::string> bundleFile,
                                    std::optional<std::string> directory);

// A message of the HTTP library's, in UTF-8 whatever the system's texts in
// it were converted to (see repairedSystemText); unchanged where they are
// UTF-8 already.
[[nodiscard]] std::string libraryMessage(std::string_view message);

// Whether the TLS library takes trusted roots from a directory
// (SSL_CERT_DIR). Schannel, the Windows one, does not.
[[nodiscard]] bool certificateDirectorySupported();

// Whether a proxy that asks for NTLM or Negotiate can be answered as the
// logged-on user, with no password given (SSPI, on Windows).
[[nodiscard]] bool proxyLogonCredentialsSupported();

// Whether the directory holds certificates under subject-hash names
// ("1a2b3c4d.0"), which lets the TLS library read only the roots a handshake
// needs instead of a whole bundle. Always false on Windows.
[[nodiscard]] bool holdsHashedCertificates(const std::string& directory);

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
// Makes an empty file by UTF-8 path that only its owner may read or write
// (mode 0600 on POSIX; on Windows the ACLs it inherits, which in the user's
// profile leave out other users). A file already there is left as it is.
// The failure's message is the system's reason alone.
[[nodiscard]] Expected<void> createPrivateFile(const std::string& path);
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
// Standard input, read as bytes.
FILE* standardInput();
// The reason for the last failed file operation.
std::string lastFileError();

// Whether the stream is a terminal (a console on Windows).
bool isTerminal(StdStream stream);

// From now on Ctrl-C and SIGTERM (a console's Ctrl-C and Ctrl-Break on
// Windows) end nothing: they are only noted, for interruptRequested().
void catchInterrupts();
bool interruptRequested();

#ifndef _WIN32
// Ends the process with the status, once everything has been written, without
// the libraries' exit-time clean-up: it only frees what the system takes back
// anyway, and the TLS library's alone costs some 4% of a whole run. Sanitizer
// builds end the ordinary way, so that their leak check still runs.
[[noreturn]] void endProcess(int status);
#endif

#ifdef _WIN32
// The command line as UTF-8 words, from the UTF-16 arguments of wmain.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
// A UTF-8 path the user gave, as every file call here hands it to the system:
// absolute, with the \\?\ prefix (\\?\UNC\ for a share) that lifts the
// 260 character limit; a device (NUL, CON) as \\.\NAME.
std::wstring systemPath(const std::string& path);
#endif
