/*
 * Turns counts, paths and reasons the caller has already worked out into finished sentences,
 * returned as a Failure where a step is refused and as a plain string where a line is only to be
 * shown. Nothing here prints, checks a condition or keeps state, so the functions can be called in
 * any order and the caller decides whether a message applies. Refusals to resume share their
 * opening through cannotResumeText, while other errors go through errorFailure or errorText.
 */
#include "batch/messages.hpp"

#include "core/messages.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace {

// "1 credit", "2 credits".
std::string plural(uint64_t count, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so zero reads "0 credits".
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

Failure delimiterWithoutCsvOutput() {
  // The 2 is set explicitly here, where the -resume refusals below leave that member at its
  // default.
  return Failure{
      "-delimiter separates the cells of a CSV output: it cannot be used with -format jsonl", 2};
}

std::string batchVersionLine() {
  return "Nomira batch client v" + std::string(Version);
}

Failure noHeaderRow() {
  return errorFailure("the input has no header row");
}

Failure rowWithoutIdentifier() {
  return errorFailure("the row has no first_name, full_name or email");
}

Failure headerWithoutIdentifier(std::span<const std::string> header) {
  // Quoted one by one, so that a name holding a comma or a line break
  // still shows where it ends, on one line.
  std::string message =
      "the header names none of the columns first_name, full_name and email; it has:";
  // Names are parted by a space alone, which is enough because each is quoted. An empty header
  // leaves the message ending at "it has:".
  for (const std::string& name : header) {
    message += ' ';
    message += quote(name);
  }
  return errorFailure(message);
}

// Zero would read "0 blank rows were written as they are, not sent", so the caller asks for the
// note only when the count is above zero.
std::string blankRowsNote(uint64_t rows) {
  return std::to_string(rows) +
         (rows == 1 ? " blank row was written as it is" : " blank rows were written as they are") +
         ", not sent";
}

std::string notUtf8RowsNote(uint64_t rows) {
  return std::to_string(rows) + (rows == 1 ? " row was" : " rows were") +
         " not sent: not valid UTF-8; save the file as \"CSV UTF-8\"";
}

Failure notUtf8In(std::string_view column) {
  return errorFailure("not valid UTF-8 in " + quote(column) + ": save the file as CSV UTF-8");
}

Failure outputNotRegular(std::string_view path) {
  return Failure{
      cannotResumeText(quotePath(path) + " is not a regular file, so it holds no rows to keep")};
}

Failure resumeOfStandardOutput() {
  return Failure{cannotResumeText("\"-\" is standard output, so it holds no rows to keep")};
}

// Both counts have the same type, so swapped arguments would compile and reverse the meaning: the
// output's rows come first, then the input's.
Failure outputHoldsMoreRows(uint64_t kept, uint64_t inputRows) {
  return Failure{cannotResumeText("the output file holds " + std::to_string(kept) +
                                  " rows, the input only " + std::to_string(inputRows))};
}

Failure retryNeedsInputTwice() {
  return errorFailure(
      "-retry-failed reads the input twice, and standard input holds more than it reads ahead: "
      "name the input file instead");
}

std::string retryDryRunLine(uint64_t rows, uint64_t failed, uint64_t unique,
                            std::optional<uint64_t> answered, uint64_t needed, uint64_t remaining) {
  // An absent `answered` drops the store clause, while a present 0 still prints "0 answered from
  // the store". With 3 rows, 2 failed, 1 unique, no store, 1 needed and 50 remaining: "3 rows to
  // ask (2 failed before), 1 unique request: 1 credit needed, 50 credits remaining".
  return plural(rows, "row", "rows") + " to ask (" + std::to_string(failed) + " failed before), " +
         plural(unique, "unique request", "unique requests") +
         (answered ? ", " + std::to_string(*answered) + " answered from the store" : "") + ": " +
         plural(needed, "credit", "credits") + " needed, " +
         plural(remaining, "credit", "credits") + " remaining";
}

// `answered` must not exceed `asked`, since the unsigned difference would wrap to a huge number.
// Each verb follows its own count: 5 asked and 4 answered gives "4 now have an answer, 1 still
// fails".
std::string retriedRowsLine(uint64_t asked, uint64_t answered) {
  return plural(asked, "failed row", "failed rows") + " asked again: " + std::to_string(answered) +
         " now " + (answered == 1 ? "has" : "have") + " an answer, " +
         std::to_string(asked - answered) + " still " + (asked - answered == 1 ? "fails" : "fail");
}

std::string outputLeftAsItWas(std::string_view path, bool answersKept) {
  return "The output file " + quotePath(path) +
         " is left as it was, since the run stopped before " + "its end; " +
         (answersKept ? "the answers it got are in the answer store, for the next run"
                      : "the answers it got are not kept (with -cache they would be)");
}

Failure cannotUseStore(std::string_view path, std::string_view reason) {
  return errorFailure("cannot use the answer store " + quotePath(path) + ": " +
                      std::string(reason));
}

Failure outputIsTheStore(std::string_view path, bool companion) {
  return errorFailure("the output file " + quotePath(path) +
                      (companion ? " is one of the answer store's files" : " is the answer store"));
}

// The 256 MiB is fixed text, not taken from a shared constant, so it must be kept in step with the
// limit the store applies.
std::string storeBodiesTooLargeWarning(uint64_t count) {
  return "Warning: the answer store holds " + std::to_string(count) +
         (count == 1 ? " answer" : " answers") + " larger than 256 MiB, taken as damaged; " +
         (count == 1 ? "its request was" : "their requests were") + " asked again";
}

std::string storeReadOnlyWarning(std::string_view path) {
  return "Warning: the answer store " + quotePath(path) +
         " is read-only: answers it holds are used, new answers are not kept";
}

std::string storeFailedWarning(std::string_view reason) {
  return "Warning: the answer store failed: " + std::string(reason) +
         "; the run goes on without it";
}

Failure notEnoughCredits(uint64_t needed, uint64_t remaining) {
  return errorFailure("not enough credits: the run needs " + std::to_string(needed) +
                      ", the account has " + std::to_string(remaining) +
                      " remaining (use -force to send anyway)");
}

std::string creditsRunOut(uint64_t remaining) {
  return errorText("not enough credits: " + std::to_string(remaining) +
                   " remaining, and more rows still to ask (use -force to send anyway)");
}

// `unique` is printed twice, as the requests and as the credits: with no store to answer any of
// them, each costs one credit.
std::string dryRunLine(uint64_t rows, uint64_t unique, uint64_t remaining) {
  return std::to_string(rows) + " rows, " + std::to_string(unique) +
         " unique requests: " + std::to_string(unique) + " credits needed, " +
         std::to_string(remaining) + " credits remaining";
}

// Here `needed` is passed separately, because requests the store answers cost nothing: 8 unique
// with 3 answered would come with 5 needed. The sum is the caller's and is not checked.
std::string dryRunLineWithStore(uint64_t rows, uint64_t unique, uint64_t answered, uint64_t needed,
                                uint64_t remaining) {
  return plural(rows, "row", "rows") + ", " + plural(unique, "unique request", "unique requests") +
         ", " + std::to_string(answered) +
         " answered from the store: " + plural(needed, "credit", "credits") + " needed, " +
         plural(remaining, "credit", "credits") + " remaining";
}

std::string serviceAsksToWait(int64_t seconds, std::string_view apiError) {
  return errorText("the service asks to wait " + std::to_string(seconds) +
                   " seconds before the next request; the run stops (resume it later with "
                   "-resume): " +
                   std::string(apiError));
}

// `one` settles the noun, verb and pronoun together, so they cannot disagree. Row 7 with 3 done
// after it gives "the 3 rows done after it are not written; -resume asks them again".
std::string rowsNotWritten(uint64_t firstUnfinishedRow, uint64_t rowsDoneAfter) {
  const bool one = rowsDoneAfter == 1;
  return errorText("row " + std::to_string(firstUnfinishedRow) +
                   " was not finished when the run stopped, so the " +
                   std::to_string(rowsDoneAfter) + (one ? " row" : " rows") + " done after it " +
                   (one ? "is" : "are") + " not written; -resume asks " + (one ? "it" : "them") +
                   " again");
}

// The count comes first here and the row number second, the reverse of rowsNotWritten. Both are
// uint64_t, so the compiler would not notice a swap.
std::string rowsAfterRefusedNotWritten(uint64_t rowsDoneAfter, uint64_t refusedRow) {
  const bool one = rowsDoneAfter == 1;
  return errorText(std::to_string(rowsDoneAfter) + (one ? " row" : " rows") + " after row " +
                   std::to_string(refusedRow) + (one ? " was" : " were") +
                   " done but not written, since that row was refused; -resume asks " +
                   (one ? "it" : "them") + " again");
}
