// Results as CSV: the input's columns, then the result columns, under a
// header line, separated by the input's delimiter; numbers as the answer
// wrote them. A kept file resumes after
// its last whole record under the header this run writes, and its rows are
// checked cell by cell against the input's.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result_format.hpp"

const ResultFormat& csvResults();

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
                          FormulaCells formulas, char delimiter = ',');
