// The process and its standard streams: binary streams, writes of any number
// of pieces in one call, terminals, Ctrl-C and SIGTERM, and how the process
// ends. What differs between systems is in console_posix.cpp and
// console_win32.cpp, of which the build takes one.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Standard input, read as bytes.
FILE* standardInput();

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
#endif
