/*
 * Builds the wordings of failures from their parts. Complete lines get their opening from
 * `errorText`, and `errorFailure` wraps such a line as a `Failure`. The UTF-16, delimiter and
 * store texts are bare reasons without that opening, so the caller can place them inside a line of
 * its own and the opening is not doubled.
 */
#include "core/messages.hpp"

#include "core/text.hpp"

std::string errorText(std::string_view text) {
  std::string line(kErrorPrefix);
  line += text;
  return line;
}

Failure errorFailure(std::string_view text) {
  return Failure{errorText(text)};
}

// The reason is turned into a `std::string` because C++20 has no + that joins a string and a
// `string_view`.
Failure cannotRead(std::string_view path, std::string_view reason) {
  return errorFailure("cannot read " + quotePath(path) + ": " + std::string(reason));
}

Failure cannotWrite(std::string_view path, std::string_view reason) {
  return errorFailure("cannot write " + quotePath(path) + ": " + std::string(reason));
}

std::string cannotReadInputText(std::string_view reason) {
  return errorText("cannot read the input: " + std::string(reason));
}

Failure cannotWriteOutput(std::string_view reason) {
  return errorFailure("cannot write the output: " + std::string(reason));
}

std::string notUtf16Reason(const Utf16Fault& fault) {
  std::string reason = "not valid UTF-16 on line " + std::to_string(fault.line) +
                       ", at byte offset " + std::to_string(fault.offset) + ": ";
  switch (fault.kind) {
    case Utf16Fault::Kind::LoneSurrogate: {
      std::string unit = "0x";
      // Writes the 16-bit unit as four hex digits, highest first, by shifting 12, 8, 4 and 0 bits:
      // 0xD83D gives D, 8, 3, D. Leading zeros are kept.
      for (int shift = 12; shift >= 0; shift -= 4) unit += kHexDigits[(fault.unit >> shift) & 0xF];
      reason += "half of a surrogate pair (" + unit + ") without the other half";
      break;
    }
    case Utf16Fault::Kind::OddLength:
      reason += "the file ends inside a character (an odd number of bytes)";
      break;
  }
  return reason;
}

std::string malformedCsvAtLine(uint64_t line, std::string_view problem) {
  return malformedCsvAt("line " + std::to_string(line), problem);
}

std::string malformedCsvAt(std::string_view where, std::string_view problem) {
  return errorText("malformed CSV at " + std::string(where) + ": " + std::string(problem));
}

// Takes its own copy of the reason, so that putting words before it leaves the caller's text
// alone.
std::string cannotResumeText(std::string reason) {
  reason.insert(0, "cannot resume: ");
  return errorText(reason);
}

namespace {

// A tab is named in words, other delimiters are quoted as they are.
std::string delimiterWords(std::string_view name) {
  return name == "tab" ? std::string("tabs") : quote(name);
}

}  // namespace

std::string otherDelimiterText(std::string_view kept, std::string_view written) {
  return "the output file's cells are separated by " + delimiterWords(kept) +
         ", this run separates them by " + delimiterWords(written) +
         " (the input's delimiter, or the one -delimiter gives)";
}

Failure isTheInputFile(std::string_view what, std::string_view path) {
  return errorFailure("the " + std::string(what) + " file " + quotePath(path) +
                      " is the input file");
}

Failure baseAddressNotHttps() {
  return errorFailure("NOMIRA_BASE_URL must be an https:// address.");
}

Failure cannotReadBundle(std::string_view path, std::string_view reason) {
  return errorFailure("cannot read the CA bundle " + quotePath(path) +
                      " that SSL_CERT_FILE names: " + std::string(reason));
}

Failure certificateDirectoryUnsupported() {
  return errorFailure(
      "SSL_CERT_DIR is not supported on Windows: name a PEM bundle in SSL_CERT_FILE instead, or "
      "remove SSL_CERT_DIR to trust the Windows certificate store");
}

namespace store_reason {

std::string damaged(std::string_view detail) {
  return "the file is damaged (" + std::string(detail) + ")";
}

std::string lockedElsewhere(int waitedSeconds) {
  return "another program keeps it locked (waited " + std::to_string(waitedSeconds) + " seconds)";
}

// Both numbers are shown, as in store version 4 and reads up to 3; the comparison itself is the
// caller's.
std::string newerVersion(int64_t version, int64_t readsUpTo) {
  return "it was made by a newer nomira-batch (store version " + std::to_string(version) +
         ", this one reads up to " + std::to_string(readsUpTo) + ")";
}

}  // namespace store_reason
