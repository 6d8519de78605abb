// nomira-batch's own wordings: what it says when it refuses a command, a
// file or a row, stops a run, or reports a dry run. The wordings it shares
// with the other programs are in core/messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.hpp"

std::string batchVersionLine();

// -delimiter with -format jsonl.
[[nodiscard]] Failure delimiterWithoutCsvOutput();

// The input.
[[nodiscard]] Failure noHeaderRow();
// The header, with each of its names quoted.
[[nodiscard]] Failure headerWithoutIdentifier(std::span<const std::string> header);
// A row's own failure, kept in its error cell.
[[nodiscard]] Failure rowWithoutIdentifier();
[[nodiscard]] Failure notUtf8In(std::string_view column);
// How many rows that reason kept from being sent, said once at the end.
std::string notUtf8RowsNote(uint64_t rows);
// How many blank rows were written through unsent, said once at the end.
std::string blankRowsNote(uint64_t rows);

// -resume, beside the refusals of the kept rows themselves.
[[nodiscard]] Failure outputNotRegular(std::string_view path);
[[nodiscard]] Failure resumeOfStandardOutput();  // -o -
[[nodiscard]] Failure outputHoldsMoreRows(uint64_t kept, uint64_t inputRows);

// -retry-failed.
[[nodiscard]] Failure retryNeedsInputTwice();
// A dry run's line: the rows to ask, of which `failed` failed before.
std::string retryDryRunLine(uint64_t rows, uint64_t failed, uint64_t unique,
                            std::optional<uint64_t> answered, uint64_t needed, uint64_t remaining);
// The run's closing line, once the output file holds the new rows.
std::string retriedRowsLine(uint64_t asked, uint64_t answered);
// The run stopped before the end: the output file is as it was; whether the
// answer store kept what the run got.
std::string outputLeftAsItWas(std::string_view path, bool answersKept);

// The answer store. The reason is the store's own (core/messages).
[[nodiscard]] Failure cannotUseStore(std::string_view path, std::string_view reason);
[[nodiscard]] Failure outputIsTheStore(std::string_view path, bool companion = false);
std::string storeFailedWarning(std::string_view reason);
// A store the user may not write, which the run only reads.
std::string storeReadOnlyWarning(std::string_view path);
// Kept bodies too large to be answers, asked again instead.
std::string storeBodiesTooLargeWarning(uint64_t count);

// Credits.
[[nodiscard]] Failure notEnoughCredits(uint64_t needed, uint64_t remaining);
std::string creditsRunOut(uint64_t remaining);
// A dry run's line, without an answer store and with one.
std::string dryRunLine(uint64_t rows, uint64_t unique, uint64_t remaining);
std::string dryRunLineWithStore(uint64_t rows, uint64_t unique, uint64_t answered, uint64_t needed,
                                uint64_t remaining);

// A stopped run.
std::string serviceAsksToWait(int64_t seconds, std::string_view apiError);
std::string rowsNotWritten(uint64_t firstUnfinishedRow, uint64_t rowsDoneAfter);
std::string rowsAfterRefusedNotWritten(uint64_t rowsDoneAfter, uint64_t refusedRow);
// What the rows not written cost a resumed run, with an answer store and
// without one.
inline constexpr std::string_view kUnwrittenAnswersKept =
    "Their answers are in the answer store: -resume with it pays nothing for them.";
inline constexpr std::string_view kUnwrittenAnswersNotKept =
    "Their answers are not kept: with -cache, -resume would not pay for them again.";
