// The gender figures as a standalone SVG chart: one horizontal bar per group
// (all rows first), split into the expected shares of female, male and
// unknown, with the 95% interval as a whisker on the female/male boundary,
// and every number written as text beside it. Checked against labels, each
// group also gets a thin bar of its corrected female share with its
// interval, told apart from the naive one by colour, height and words. Pure.
#pragma once

#include <string>
#include <string_view>

#include "summary/tally.hpp"

// Where the chart puts things, so that a test can find them in a rendering.
struct SvgLayout {
  static constexpr double kWidth = 840;
  static constexpr double kBarLeft = 220;   // x of a share of 0
  static constexpr double kBarWidth = 560;  // a share of 1 spans this
  static constexpr double kTop = 56;        // y of the first bar's top
  static constexpr double kRowHeight = 60;  // from one bar's top to the next
  static constexpr double kBarHeight = 22;
  static constexpr double kFooterHeight = 64;  // legend and method, below the last row
  // Checked against labels: each row also shows the corrected female share,
  // as a thin bar under the figures, and the footer names the correction.
  static constexpr double kCheckedRowHeight = 90;
  static constexpr double kCorrectedOffset = 52;  // from a bar's top to its corrected bar's
  static constexpr double kCorrectedHeight = 8;
  static constexpr double kCheckedFooterHeight = 92;
};

inline constexpr std::string_view kFemaleColour = "#d95f02";
inline constexpr std::string_view kMaleColour = "#1f78b4";
inline constexpr std::string_view kUnknownColour = "#bdbdbd";
inline constexpr std::string_view kCorrectedColour = "#7a3500";

std::string svgChart(const Summary& summary);

// Text as XML character data or an attribute value: markup characters
// escaped, invalid UTF-8 as U+FFFD, and characters XML cannot hold as "?".
std::string xmlText(std::string_view content);
