// Rendering numbers and truth values for reports, independent of any locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The nearest whole number, ties to even, in plain digits; "-0" for negative
// values that round to zero; "+Inf" and "-Inf" for infinities.
std::string formatWhole(double value);

std::string formatInteger(int64_t value);

std::string_view formatTruth(bool value);
