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
