// How a figure is written as text, once for every output: shares as
// percentages rounded for people or whole for programs, numbers in their
// shortest form, and a group's name as a table or chart shows it. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "summary/tally.hpp"

// The share of `count` in `rows` as a percentage with one decimal place;
// nullopt when there are no rows.
std::optional<std::string> percentOf(double count, uint64_t rows);
// The same share at full precision, as CSV and JSON carry it.
std::optional<std::string> exactPercentOf(double count, uint64_t rows);
// A number as the shortest text that reads back as it ("0.8").
std::string shortestNumber(double value);
// What the table and the chart call all rows together, and the group of
// rows whose -by cell is empty.
inline constexpr std::string_view kAllRowsLabel = "all rows";
inline constexpr std::string_view kEmptyGroupLabel = "(empty)";

// A group's name as a table shows it: "all rows" for all, "(empty)" for an
// empty cell, and in quotes with escapes when it holds anything that is not
// graphic text, or when it reads "all rows" or "(empty)" itself.
std::string groupLabel(const GroupFigures& figures);
// A fraction as the table shows it: a percentage with one decimal place.
std::string percentText(double fraction);
