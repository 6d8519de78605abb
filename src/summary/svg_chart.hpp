// The gender figures as a standalone SVG chart: one horizontal bar per group
// (all rows first, at most 40 groups, the rest together), split into the
// expected shares of female, male and unknown and the failed rows, on a
// scale of 0% to 100% of the group's rows, with the 95% interval as a
// whisker on the female/male boundary, and every number written as text
// beside it. Names stand as written, cut to their room with the whole name
// in a title; all rows and the empty group are set apart in italics. Checked against labels, each
// group also gets a thin bar of its corrected female share with its
// interval, told apart from the naive one by colour, height and words. Pure.
#pragma once

#include <cstddef>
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
  static constexpr double kAxisHeight = 30;    // the scale under the last row
  static constexpr double kFooterHeight = 82;  // legend and method, below the scale
  // Checked against labels: each row also shows the corrected female share,
  // as a thin bar under the figures, and the footer names the correction.
  static constexpr double kCheckedRowHeight = 90;
  static constexpr double kCorrectedOffset = 52;  // from a bar's top to its corrected bar's
  static constexpr double kCorrectedHeight = 8;
  static constexpr double kCheckedFooterHeight = 112;
};

inline constexpr std::string_view kFemaleColour = "#d95f02";
inline constexpr std::string_view kMaleColour = "#1f78b4";
inline constexpr std::string_view kUnknownColour = "#bdbdbd";
inline constexpr std::string_view kCorrectedColour = "#7a3500";
inline constexpr std::string_view kFailedColour = "#ffffff";

// The most groups drawn one by one (by size, after all rows); the rest are
// drawn together, so that a chart of many groups stays a picture.
inline constexpr size_t kMaxChartGroups = 40;

std::string svgChart(const Summary& summary);

// Text as XML character data or an attribute value: markup characters
// escaped, invalid UTF-8 as U+FFFD, and characters XML cannot hold as "?".
std::string xmlText(std::string_view content);
