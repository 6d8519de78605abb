// The text reports of the three queries. Pure: each hands its lines, every
// one ending in a line feed, to a sink one at a time, so a report of a
// million countries never exists in memory as a whole.
#pragma once

#include <functional>
#include <string_view>

#include "core/responses.hpp"

using LineSink = std::function<void(std::string_view line)>;

void genderReport(const GenderResponse& response, const LineSink& emit);
void originReport(const CountryOfOriginResponse& response, const LineSink& emit);
void statsReport(const StatsResponse& response, const LineSink& emit);
