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
  // Three bars, the scale and the footer: 56 + 3 x 60 + 30 + 82.
  EXPECT_NE(svg.find("width=\"840.00\" height=\"348.00\""), std::string::npos);
  // All rows: 3 female, 1 male and 1 failed of 5 rows: 0.6, 0.2 and 0.2 of
  // 560 from x = 220, the failed rows drawn as such.
  EXPECT_NE(svg.find("<rect x=\"220.00\" y=\"56.00\" width=\"336.00\" height=\"22.00\" fill=\"" +
                     std::string(kFemaleColour) + "\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"556.00\" y=\"56.00\" width=\"112.00\" height=\"22.00\" fill=\"" +
                     std::string(kMaleColour) + "\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"668.00\" y=\"56.00\" width=\"112.00\" height=\"22.00\" fill=\"" +
                     std::string(kFailedColour) + "\" stroke=\"#999999\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("% of 4 answered; 1 failed</text>"), std::string::npos);
  // The group's name is escaped in its label, the next bar 60 lower.
  EXPECT_NE(svg.find(">a&amp;b</text>"), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"220.00\" y=\"116.00\" width=\"420.00\""), std::string::npos);
  EXPECT_NE(svg.find(">female 75.0% (75.0-75.0%), male 25.0% (25.0-25.0%), unknown 0.0% of 4 "
                     "answered</text>"),
            std::string::npos);
  // A scale from 0% to 100% under the last bar, at y = 56 + 3 x 60.
  EXPECT_NE(svg.find("<line x1=\"220.00\" y1=\"236.00\" x2=\"780.00\" y2=\"236.00\"/>"),
            std::string::npos);
  for (const char* tick : {">0%<", ">25%<", ">50%<", ">75%<", ">100%<"}) {
    EXPECT_NE(svg.find(tick), std::string::npos) << tick;
  }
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
  // Three rows of 90, the scale and the longer footer: 56 + 3 x 90 + 30 + 112.
  EXPECT_NE(svg.find("width=\"840.00\" height=\"468.00\""), std::string::npos);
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

// The total and the empty group stand apart, in italics; a real group of
// either name is drawn as it is written, upright; a name too long for its
// room is cut with an ellipsis and given whole in a title; quotes and
// markup are only escaped as XML needs.
TEST(SvgChart, NamesStandAsWrittenAndTheTotalApart) {
  Tally tally(std::string("dept"), 0.8);
  const std::string wide = "\xE7\xA0\x94\xE7\xA9\xB6\xE9\x96\x8B\xE7\x99\xBA";  // 研究開発
  const std::string longName = "Department of \"Applied\" <Mathematics> & " + wide + wide;
  for (const std::string& group : {std::string("all rows"), std::string(""), longName}) {
    tally.add({0, group, false, GenderGuess::Female, 0.9, {}});
  }
  const std::string svg = svgChart(tally.summary(10));
  EXPECT_NE(svg.find("font-style=\"italic\">all rows</text>"), std::string::npos);
  EXPECT_NE(svg.find("font-style=\"italic\">(empty)</text>"), std::string::npos);
  EXPECT_NE(svg.find("text-anchor=\"end\">all rows</text>"), std::string::npos);
  // 26 columns of room: 25 of the name, then the ellipsis.
  EXPECT_NE(svg.find("<title>Department of &quot;Applied&quot; &lt;Mathematics&gt; &amp; " + wide +
                     wide + "</title>Department of &quot;Applied&quot; &lt;\xE2\x80\xA6</text>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.find("\\\""), std::string::npos);  // no backslash escapes
}

TEST(SvgChart, DrawsTheFortyLargestGroupsAndTheRestTogether) {
  Tally tally(std::string("n"), 0.8);
  for (int group = 0; group < 1000; ++group) {
    // Larger groups first: group k has 1 + (k < 40) rows.
    for (int row = 0; row < (group < 40 ? 2 : 1); ++row) {
      tally.add({0, "g" + std::to_string(1000 + group), false, GenderGuess::Male, 1, {}});
    }
  }
  const std::string svg = svgChart(tally.summary(10));
  // All rows, 40 groups and the rest: 56 + 42 x 60 + 30 + 82.
  EXPECT_NE(svg.find("height=\"2688.00\""), std::string::npos);
  EXPECT_NE(svg.find(">g1039</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">g1040</text>"), std::string::npos);
  EXPECT_NE(svg.find("font-style=\"italic\">other 960 groups</text>"), std::string::npos);
  EXPECT_NE(svg.find("The 40 largest of 1000 groups are drawn, the others together."),
            std::string::npos);
  EXPECT_NE(svg.find("male 100.0%, unknown 0.0% of 960 answered"), std::string::npos);
}

}  // namespace
