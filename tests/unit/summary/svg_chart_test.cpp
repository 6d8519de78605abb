#include "summary/svg_chart.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SvgChart, XmlTextEscapesMarkupAndDropsWhatXmlCannotHold) {
  struct Case {
    std::string text, xml;
  };
  const Case cases[] = {
      {"R&D <east>", "R&amp;D &lt;east&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"Zürich", "Zürich"},
      {std::string("a\x01"
                   "b\x1f",
                   4),
       "a?b?"},
      {"tab\tok", "tab\tok"},
      {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
      {"\xEF\xBF\xBE", "?"},  // U+FFFE is no XML character
  };
  for (const Case& c : cases) EXPECT_EQ(xmlText(c.text), c.xml) << c.text;
}

Summary threeQuarters() {
  Tally tally(std::string("dept"), 0.8);
  // "a&b": female 1, 1, 1 and male 1: shares 0.75 and 0.25, no spread.
  for (int k = 0; k < 3; ++k) tally.add({0, "a&b", false, GenderGuess::Female, 1, {}});
  tally.add({0, "a&b", false, GenderGuess::Male, 1, {}});
  // "z": one failed row, nothing to draw.
  tally.add({0, "z", true, GenderGuess::Unknown, 0, {}});
  return tally.summary(10);
}

TEST(SvgChart, PutsEachShareWhereItsFigureSays) {
  const std::string svg = svgChart(threeQuarters());
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  // Three bars plus the footer: 56 + 3 x 60 + 64.
  EXPECT_NE(svg.find("width=\"840.00\" height=\"300.00\""), std::string::npos);
  // All rows: 3 female of 5 rows but 4 answered: 0.75 of 560 from x = 220.
  EXPECT_NE(svg.find("<rect x=\"220.00\" y=\"56.00\" width=\"420.00\" height=\"22.00\" fill=\"" +
                     std::string(kFemaleColour) + "\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"640.00\" y=\"56.00\" width=\"140.00\" height=\"22.00\" fill=\"" +
                     std::string(kMaleColour) + "\"/>"),
            std::string::npos);
  // The group's name is escaped in its label, the next bar 60 lower.
  EXPECT_NE(svg.find(">a&amp;b</text>"), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"220.00\" y=\"116.00\" width=\"420.00\""), std::string::npos);
  EXPECT_NE(svg.find(">female 75.0% (75.0-75.0%); male 25.0% (25.0-25.0%); unknown 0.0%; 4 "
                     "answered rows</text>"),
            std::string::npos);
  EXPECT_NE(svg.find(">no answered rows; 1 failed</text>"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(SvgChart, DrawsTheIntervalAsAWhiskerOnTheBoundary) {
  Tally tally(std::nullopt, 0.8);
  // 2 +/- 1.96 of 4 rows: shares 0.01 to 0.99, x = 225.60 to 774.40.
  for (int k = 0; k < 4; ++k) tally.add({0, "", false, GenderGuess::Female, 0.5, {}});
  const std::string svg = svgChart(tally.summary(10));
  EXPECT_NE(svg.find("<line x1=\"225.60\" y1=\"67.00\" x2=\"774.40\" y2=\"67.00\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<line x1=\"225.60\" y1=\"61.00\" x2=\"225.60\" y2=\"73.00\"/>"),
            std::string::npos);
}

// The worked case of the correction: 30 labelled rows guessed female at 0.8
// (24 women, 6 men) and 10 unlabelled: corrected 0.8, 95% interval 0.6544 to
// 0.9456, so x = 220 + 0.8 x 560 = 668 and the whisker from 586.47 to 749.53.
TEST(SvgChart, ShowsTheCorrectedShareApartFromTheNaiveOne) {
  Tally tally(std::string("dept"), 0.8);
  auto add = [&](std::string group, Label label) {
    ResultRow row{0, std::move(group), false, GenderGuess::Female, 0.8, {}};
    row.label = label;
    tally.add(row);
  };
  for (int k = 0; k < 24; ++k) add("a", Label::Female);
  for (int k = 0; k < 6; ++k) add("a", Label::Male);
  for (int k = 0; k < 10; ++k) add("b", Label::None);
  const std::string svg = svgChart(tally.summary(10, "-truth \"truth\""));
  // Three rows of 90 and the longer footer: 56 + 3 x 90 + 92.
  EXPECT_NE(svg.find("width=\"840.00\" height=\"418.00\""), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"220.00\" y=\"108.00\" width=\"448.00\" height=\"8.00\" fill=\"" +
                     std::string(kCorrectedColour) + "\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<line x1=\"586.47\" y1=\"112.00\" x2=\"749.53\" y2=\"112.00\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find(">corrected female 80.0% (65.4-94.6%), from 30 labelled rows</text>"),
            std::string::npos);
  EXPECT_NE(svg.find(">naive: female 80.0%"), std::string::npos);
  // Group a is labelled whole, b not at all: no corrected bar, and the reason.
  EXPECT_NE(svg.find(">corrected female share: none, no unlabelled rows: every answered row is "
                     "labelled</text>"),
            std::string::npos);
  // Group b has no labels: no corrected bar, and the reason.
  EXPECT_NE(svg.find(">corrected female share: none, fewer than 30 labelled rows (0)</text>"),
            std::string::npos);
  EXPECT_NE(svg.find("prediction-powered inference"), std::string::npos);
}

}  // namespace
