// The few facts that differ between operating systems. Everything that is
// not portable lives here, so the rest of the program is plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class StdStream { Out, Err };

// Call once at start: binary standard streams (no CRLF translation) and a
// process that survives writing into a closed pipe.
void prepareProcess();

// Writes all bytes to the stream in one call where the system allows;
// failures are ignored on purpose.
void writeToStream(StdStream stream, std::string_view bytes);

// An environment variable as UTF-8; unset and empty are both nullopt.
std::optional<std::string> getEnv(const char* name);

// The user's home directory (USERPROFILE on Windows, HOME elsewhere), or
// nullopt when unset or empty.
std::optional<std::string> homeDirectory();

// Joins a directory and a file name with the platform's separator, adding
// none when the directory already ends in one.
std::string joinPath(std::string_view directory, std::string_view fileName);

// Reads a whole regular file, or nullopt when that is impossible for any reason.
std::optional<std::string> readWholeFile(const std::string& path);

#ifdef _WIN32
// The command line as UTF-8 words, from the UTF-16 arguments of wmain.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif
