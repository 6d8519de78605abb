// Results as JSON lines: one object a row, {"row":N, the input's columns,
// then "answer" (the answer as received, on one line) or "error"}. A kept
// file resumes after its last line break, line N being row N; its rows are
// checked member by member against the input's and the run's query.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result_format.hpp"

const ResultFormat& jsonlResults();

// The member names the input columns get in JSON lines. "row", "answer" and
// "error" are taken by the line itself, and a name may repeat in a header;
// a name already taken gets "_2", "_3", ... so that no member repeats.
std::vector<std::string> jsonMemberNames(std::span<const std::string> inputHeader);
// One JSON line: {"row":N, the input columns, then "answer":<answer> or
// "error":"<message>"}, ending in "\n". `rowNumber` counts data rows from 1.
std::string jsonResultLine(uint64_t rowNumber, std::span<const std::string> memberNames,
                           std::span<const std::string> inputCells, const RowResult& result);
