// Turning one row's answer, or its failure, into the batch's output: the
// result columns of a CSV line, or one JSON object per line. Numbers are
// repeated exactly as the answer wrote them, never re-rounded. Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/rows.hpp"

// How rows are written: CSV with a header line, or one JSON object a line.
enum class BatchFormat { Csv, Jsonl };

// CSV cells that a spreadsheet may run as a formula (they begin with "=",
// "+", "-", "@", a tab or a CR) are written as they are, or after a single
// quote, which makes a spreadsheet show them as text.
enum class FormulaCells { AsTheyAre, Defused };

// The columns a run adds after the input's: gender, probability, (for
// origin queries) country_of_origin, and error, always last.
std::span<const std::string_view> resultColumnNames(QueryKind query);

// A row's result. On success `cells` hold the result columns with an empty
// error and `answer` holds the answer as one line of JSON, every byte that
// starts no valid UTF-8 character written as \ufffd; on failure every
// cell is empty but the error, and `answer` is empty.
struct RowResult {
  std::vector<std::string> cells;
  std::string answer;
  bool failed = false;
};

// Reads a 2xx answer by the same rules, and with the same messages, as the
// single query: a body that cannot be decoded fails the row with "Error
// parsing JSON: " and the description. country_of_origin lists each entry
// as code:probability, separated by blanks.
RowResult answeredRow(QueryKind query, std::string_view body);
// A row that got no usable answer: `message` is its whole error text.
RowResult failedRow(QueryKind query, std::string message);

// Whether a spreadsheet may take `cell` for a formula: it begins with "=",
// "+", "-", "@", a tab or a CR, and is not a plain number as JSON writes
// numbers ("-0.5", "-1e-3"), which a spreadsheet reads as the number.
bool mayRunAsFormula(std::string_view cell);
// The cell as a CSV output writes it (before CSV quoting): with Defused, a
// quote before a cell that may run as a formula.
std::string outputCell(std::string_view cell, FormulaCells formulas);

// The output's header: the input's names, then the result columns, each
// written as outputCell() writes it.
std::vector<std::string> outputHeader(std::span<const std::string> inputHeader, QueryKind query,
                                      FormulaCells formulas);
// One CSV output line: the input cells, then the result cells.
std::string csvResultLine(std::span<const std::string> inputCells, const RowResult& result,
                          FormulaCells formulas);

// The member names the input columns get in JSON lines. "row", "answer" and
// "error" are taken by the line itself, and a name may repeat in a header;
// a name already taken gets "_2", "_3", ... so that no member repeats.
std::vector<std::string> jsonMemberNames(std::span<const std::string> inputHeader);
// One JSON line: {"row":N, the input columns, then "answer":<answer> or
// "error":"<message>"}, ending in "\n". `rowNumber` counts data rows from 1.
std::string jsonResultLine(uint64_t rowNumber, std::span<const std::string> memberNames,
                           std::span<const std::string> inputCells, const RowResult& result);
