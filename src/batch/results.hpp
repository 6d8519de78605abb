// Turning one row's answer, or its failure, into its result: the result
// columns, and the answer on one line, for the output format to write.
// Numbers are repeated exactly as the answer wrote them, never re-rounded.
// Pure.
#pragma once

#include <string>
#include <string_view>

#include "core/result_format.hpp"
#include "core/service.hpp"

// Reads a 2xx answer by the same rules, and with the same messages, as the
// single query: a body that cannot be decoded fails the row with "Error
// parsing JSON: " and the description. country_of_origin lists each entry
// as code:probability, separated by blanks.
RowResult answeredRow(QueryKind query, std::string_view body);
// A row that got no usable answer: `message` is its whole error text.
RowResult failedRow(QueryKind query, std::string message);
// A blank row, carried through: every result cell empty, no error.
RowResult blankRow(QueryKind query);
