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
#include "core/utf16_input.hpp"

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

// Why a file marked as UTF-16 cannot be read, the reason alone, for the
// caller to put after the file's name: "not valid UTF-16 on line 3, at byte
// offset 58: ...".
std::string notUtf16Reason(const Utf16Fault& fault);

// "Error: malformed CSV at line 3: <problem>".
std::string malformedCsvAtLine(uint64_t line, std::string_view problem);
// The same where the line is named in full ("line 3 of the labels file ...").
std::string malformedCsvAt(std::string_view where, std::string_view problem);

// A file the run would write that is the one it reads: "the <what> file
// <path> is the input file".
[[nodiscard]] Failure isTheInputFile(std::string_view what, std::string_view path);

// After the system's text of a sharing or lock violation on Windows: the
// file is held by another program (a spreadsheet open in Excel).
inline constexpr std::string_view kFileInUseHint = " (is the file open in another program?)";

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
// The CA bundle SSL_CERT_FILE names cannot be read, for a reason of the
// program's own (a file the TLS library cannot read is its to word).
[[nodiscard]] Failure cannotReadBundle(std::string_view path, std::string_view reason);
// Where the TLS library reads no directory of certificates.
[[nodiscard]] Failure certificateDirectoryUnsupported();

// Why an answer store cannot be used: the reason alone, which the caller
// puts after the store's name.
namespace store_reason {
inline constexpr std::string_view kNotADatabase = "it is not a SQLite database";
inline constexpr std::string_view kFolder = "it is a folder";
inline constexpr std::string_view kReadOnly = "it is read-only";
inline constexpr std::string_view kDiskFull = "the disk is full";
inline constexpr std::string_view kAnotherProgramsDatabase =
    "it is a SQLite database of another program";
std::string damaged(std::string_view detail);
std::string lockedElsewhere(int waitedSeconds);
std::string newerVersion(int64_t version, int64_t readsUpTo);
}  // namespace store_reason
