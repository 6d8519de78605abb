// The wordings that more than one program prints, written once so that
// the same fault reads the same in every program: the "Error: " that opens
// each failure, the files that cannot be read or written, a malformed CSV
// line, the settings every program reads, and why an answer store cannot
// be used. A program's own wordings live in its own message book.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"

// What opens every failure a program prints.
inline constexpr std::string_view kErrorPrefix = "Error: ";

// `text` as a failure's line: "Error: <text>".
std::string errorText(std::string_view text);
// The same as a failure (status 1).
[[nodiscard]] Failure errorFailure(std::string_view text);

// A file the user named that cannot be read or written, with the system's
// words for why.
[[nodiscard]] Failure cannotRead(std::string_view path, std::string_view reason);
[[nodiscard]] Failure cannotWrite(std::string_view path, std::string_view reason);
// The same for the input or the output of a run, named or not.
std::string cannotReadInputText(std::string_view reason);
[[nodiscard]] Failure cannotWriteOutput(std::string_view reason);

// "Error: malformed CSV at line 3: <problem>".
std::string malformedCsvAtLine(uint64_t line, std::string_view problem);
// The same where the line is named in full ("line 3 of the labels file ...").
std::string malformedCsvAt(std::string_view where, std::string_view problem);

// A file the run would write that is the one it reads: "the <what> file
// <path> is the input file".
[[nodiscard]] Failure isTheInputFile(std::string_view what, std::string_view path);

// An earlier run's output that a resumed run cannot keep: "Error: cannot
// resume: <reason>". Its rows are checked by the result formats' own code.
std::string cannotResumeText(std::string reason);
inline constexpr std::string_view kOutputChangedWhileRead =
    "the output file changed while it was read";
// The reason when a kept CSV file's cells are separated by `kept` and this
// run's by `written` (delimiters as -delimiter names them: ",", ";", "tab").
std::string otherDelimiterText(std::string_view kept, std::string_view written);

// The settings every program reads.
inline constexpr std::string_view kMissingKeyLines[] = {
    "Error: Could not find Nomira key.",
    "Please provide it via -key flag, NOMIRA_KEY environment variable, or ~/.nomira-key file.",
};
[[nodiscard]] Failure baseAddressNotHttps();
// Where the TLS library reads no directory of certificates.
[[nodiscard]] Failure certificateDirectoryUnsupported();

// Why an answer store cannot be used: the reason alone, which the caller
// puts after the store's name.
namespace store_reason {
inline constexpr std::string_view kNotADatabase = "it is not a SQLite database";
inline constexpr std::string_view kReadOnly = "it is read-only";
inline constexpr std::string_view kDiskFull = "the disk is full";
inline constexpr std::string_view kAnotherProgramsDatabase =
    "it is a SQLite database of another program";
std::string damaged(std::string_view detail);
std::string lockedElsewhere(int waitedSeconds);
std::string newerVersion(int64_t version, int64_t readsUpTo);
}  // namespace store_reason
