// nomira-summary's own wordings for its runs: refusals of what it cannot
// do with the results, and what it says about a sample it draws. What the
// results reader and the labels file say of their own input stays with
// them; the wordings shared with the other programs are in core/messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"

std::string summaryVersionLine();

// An option that needs the cells of CSV results, given results of another
// format (as `description` names them).
[[nodiscard]] Failure needsCsvResults(std::string_view option, std::string_view description);
// A sample of results that already carry the column it would add.
[[nodiscard]] Failure resultsHaveTruthColumn(std::string_view column);

// What a sample says about itself on standard error: every answered row
// written, or so many drawn at random with this seed.
std::string wholeSampleNotice(uint64_t answered, uint64_t asked);
std::string drawnSampleNotice(uint64_t drawn, uint64_t answered, uint64_t seed);
