// The figures as text: an aligned table for people, CSV and JSON for other
// programs. The table gives counts with one decimal place and shares as
// percentages with one, the precision the figures have; CSV and JSON carry
// every figure whole (the shortest text that reads back as the same
// number), for other programs to round as they need. Pure.
#pragma once

#include <optional>
#include <string>

#include "summary/tally.hpp"

// Every line ends in "\n".
std::string textTable(const Summary& summary);
// A header line, then one line per figure: each group's three genders, then
// its countries of origin.
std::string csvTable(const Summary& summary);
// One JSON object on one line; with `methods`, the methods paragraph in it.
std::string jsonReport(const Summary& summary, bool methods = false);

// The share of `count` in `rows` as a percentage with one decimal place;
// nullopt when there are no rows.
std::optional<std::string> percentOf(double count, uint64_t rows);
// The same share at full precision, as CSV and JSON carry it.
std::optional<std::string> exactPercentOf(double count, uint64_t rows);
// A number as the shortest text that reads back as it ("0.8").
std::string shortestNumber(double value);
// A group's name as a table or chart shows it: "all rows" for all, "(empty)"
// for an empty cell, and in quotes with escapes when it holds anything that
// is not graphic text.
std::string groupLabel(const GroupFigures& figures);
