// The text reports of the three queries. Pure: each returns its lines, every
// one ending in a line feed, for the caller to print one by one.
#pragma once

#include <string>
#include <vector>

#include "responses.hpp"

std::vector<std::string> genderReport(const GenderResponse& response);
std::vector<std::string> originReport(const CountryOfOriginResponse& response);
std::vector<std::string> statsReport(const StatsResponse& response);
