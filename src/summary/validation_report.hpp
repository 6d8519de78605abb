// The checks against labelled rows as text: tables for people, members of
// the JSON report and lines of the CSV report for other programs. The
// tables round; JSON and CSV carry every figure whole. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary/tally.hpp"

// The tables of the checks and the corrected shares with their notes;
// empty when no labels were given.
std::string validationText(const Summary& summary);

// ,"validation":{...},"corrected":{...} for one group, when it was checked.
void appendValidationJson(std::string& out, const GroupFigures& group);

// The CSV report's columns after the group's own: every line of the report
// has them, the checks' lines use only some.
inline constexpr std::string_view kCsvValueColumns[] = {"value", "value_low", "value_high", "note"};

// The checks' lines of one group; `lead` holds the group's cells of each
// line: group_by, group, rows, answered, failed and blank.
void appendValidationCsv(std::string& out, const Summary& summary, const GroupFigures& group,
                         const std::vector<std::string>& lead);

// A group's naive share of a gender, as a fraction of its answered rows.
std::optional<double> naiveShare(const Estimate& estimate, uint64_t answered);
