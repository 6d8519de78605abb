/*
 * Renders the summary's groups as one SVG string: background, title, axis, a row per group, legend
 * and, when there is a label source, the correction note. svgChart() settles the rows through
 * chartRows() first, since their number fixes the height and the place of the axis. The axis is
 * written before the bars so that they cover its grid lines. at() turns shares into x positions,
 * and text() escapes its content and title, while colours and extra attributes go into the markup
 * as they are.
 */
#include "summary/svg_chart.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/text.hpp"
#include "summary/figure_text.hpp"

namespace {

using L = SvgLayout;

// Room left of the bars for a group's name, in a terminal's columns: at the
// chart's font size a column is about 7.5 pixels wide, a wide character two.
constexpr size_t kLabelColumns = 26;

std::string number(double value) {
  return fixedDecimals(value, 2);
}

// The characters an XML 1.0 document may hold. The others, such as most control characters, cannot
// be written as references either, which is why xmlText() replaces them.
bool xmlAllows(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The label cut to its room, whole characters only, with an ellipsis.
std::string fittedLabel(const std::string& label) {
  if (displayWidth(label) <= kLabelColumns) return label;
  size_t pos = 0;
  size_t width = 0;
  while (pos < label.size()) {
    char32_t c = 0;
    // A length of 0 means bytes that do not decode; taking at least one byte keeps the loop
    // moving.
    const size_t length = std::max<size_t>(decodeUtf8(std::string_view(label).substr(pos), c), 1);
    const size_t next = displayWidth(std::string_view(label).substr(pos, length));
    // One column is kept for the ellipsis: a label of 27 narrow characters is cut to 25, which
    // makes 26 with the ellipsis. A wide character that would cross the limit is left out whole.
    if (width + next > kLabelColumns - 1) break;
    width += next;
    pos += length;
  }
  return label.substr(0, pos) + "\xE2\x80\xA6";
}

// A negative width is drawn as 0, since SVG treats it as an error. `extra` holds finished
// attributes and is not escaped.
std::string rect(double x, double y, double width, double height, std::string_view colour,
                 std::string_view extra = "") {
  std::string out = "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
                    number(std::max(width, 0.0)) + "\" height=\"" + number(height) + "\" fill=\"" +
                    std::string(colour) + "\"";
  if (!extra.empty()) out += " " + std::string(extra);
  return out + "/>\n";
}

std::string line(double x1, double y1, double x2, double y2) {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
         "\" y2=\"" + number(y2) + "\"/>\n";
}

// The title becomes a child element, which viewers usually show as a tooltip. It must come inside
// the text element, ahead of the content.
std::string text(double x, double y, std::string_view content, std::string_view extra = "",
                 std::string_view title = "") {
  std::string out = "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"";
  if (!extra.empty()) {
    out += ' ';
    out += extra;
  }
  out += '>';
  if (!title.empty()) out += "<title>" + xmlText(title) + "</title>";
  out += xmlText(content);
  out += "</text>\n";
  return out;
}

// The interval is added only when both ends are known, so the groups drawn together show their
// share alone. A percentage that percentOf() cannot give reads as a dash.
std::string shareText(const Estimate& estimate, uint64_t rows) {
  std::string out = percentOf(estimate.expected, rows).value_or("-") + "%";
  if (estimate.low && estimate.high) {
    out += " (" + percentOf(*estimate.low, rows).value_or("-") + "-" +
           percentOf(*estimate.high, rows).value_or("-") + "%)";
  }
  return out;
}

// Where a share of the group's rows ends on the bar.
double at(double share) {
  // A share of 0.25 lands at 220 + 0.25 * 560 = 360. The clamp keeps a sum rounded past 1, or an
  // interval's end outside the range, from leaving the bar.
  return L::kBarLeft + std::clamp(share, 0.0, 1.0) * L::kBarWidth;
}

// Takes x positions that have been through at(), not shares. `reach` is how far each end's upright
// cap extends above and below the middle.
std::string whisker(double low, double high, double middle, double reach) {
  std::string out = "<g stroke=\"#000000\" stroke-width=\"1.5\">\n";
  out += line(low, middle, high, middle);
  out += line(low, middle - reach, low, middle + reach);
  out += line(high, middle - reach, high, middle + reach);
  return out + "</g>\n";
}

// The corrected share is of the answered rows, drawn like the naive one as
// a share of all the group's rows.
std::string correctedRow(const GroupFigures& group, double top) {
  const double barTop = top + L::kCorrectedOffset;
  // Dereferences the validation without a test, so the caller must have made it, as groupRow()
  // does.
  const CorrectedShare& female = group.validation->female;
  // Without a share the reason is written where the bar would have been, and no whisker is drawn.
  if (!female.share) {
    return text(L::kBarLeft, barTop + L::kCorrectedHeight,
                "corrected female share: none, " + female.reason, "font-size=\"12\"");
  }
  // With 80 answered of 100 rows the scale is 0.8, so a corrected share of 0.5 is drawn up to 0.4,
  // comparable with the bar above it. The text below gives the unscaled share.
  const double scale = static_cast<double>(group.answered) / static_cast<double>(group.rows);
  std::string out = rect(at(0), barTop, at(female.share->value * scale) - at(0),
                         L::kCorrectedHeight, kCorrectedColour);
  // The reach is 8 / 2 + 2 = 6, so the caps stand out by 2 on both sides of the thin bar.
  out += whisker(at(female.share->low * scale), at(female.share->high * scale),
                 barTop + L::kCorrectedHeight / 2, L::kCorrectedHeight / 2 + 2);
  // The baseline is 52 + 8 + 14 = 74 below the main bar's top, within the 90 of a checked row.
  out += text(L::kBarLeft, barTop + L::kCorrectedHeight + 14,
              "corrected female " + percentText(female.share->value) + " (" +
                  fixedDecimals(female.share->low * 100, 1) + "-" +
                  fixedDecimals(female.share->high * 100, 1) + "%), from " +
                  std::to_string(female.labelled) + " labelled rows",
              "font-size=\"12\"");
  return out;
}

// A bar drawn for what is not one real group: all rows, the empty cell, or
// the groups beyond the chart's room together.
struct ChartRow {
  // Not owned: points into the summary's groups or at the `rest` that svgChart() holds, so both
  // must outlive the row.
  const GroupFigures* figures;
  std::string label;
  bool standsApart;  // drawn in italics, so that no real group's name reads as it
};

std::string labelText(const ChartRow& row, double y) {
  const std::string shown = fittedLabel(row.label);
  std::string style = "text-anchor=\"end\"";
  if (row.standsApart) style += " font-style=\"italic\"";
  // Anchored by its end 10 left of the bars, so that names of different lengths line up there. An
  // uncut label gets no title, which would only repeat it.
  return text(L::kBarLeft - 10, y, shown, style, shown == row.label ? "" : row.label);
}

// These percentages are of the answered rows, while the bar's lengths are shares of all rows. With
// 100 rows, 80 answered and 40 expected female, the line says 50% but the segment fills 40% of the
// bar.
std::string figuresLine(const GroupFigures& group) {
  std::string figures =
      std::string(group.validation ? "naive: " : "") + "female " +
      shareText(group.female, group.answered) + ", male " + shareText(group.male, group.answered) +
      ", unknown " +
      percentOf(static_cast<double>(group.withoutGender), group.answered).value_or("-") + "% of " +
      std::to_string(group.answered) + " answered";
  if (group.failed > 0) figures += "; " + std::to_string(group.failed) + " failed";
  return figures;
}

std::string groupRow(const ChartRow& row, double top) {
  const GroupFigures& group = *row.figures;
  std::string out;
  const double middle = top + L::kBarHeight / 2;
  out += labelText(row, middle + 5);
  // With no answers there are no shares to split, so an empty frame stands in for the bar and the
  // corrected bar is left out too. A group of zero rows with none answered also leaves here,
  // before the divisions by its rows.
  if (group.answered == 0) {
    out += rect(L::kBarLeft, top, L::kBarWidth, L::kBarHeight, "none", "stroke=\"#999999\"");
    out += text(L::kBarLeft, top + L::kBarHeight + 18,
                "no answered rows; " + std::to_string(group.failed) + " failed");
    return out;
  }
  // Shares of all the group's rows, so that failed rows take their room.
  const auto rows = static_cast<double>(group.rows);
  const double female = group.female.expected / rows;
  const double male = group.male.expected / rows;
  const double unknown = static_cast<double>(group.withoutGender) / rows;
  // Each segment begins where the one before it ends, its width being the difference of two at()
  // values, so that no gap opens between them. With 45 female, 35 male, 10 unknown and 10 failed
  // of 100 rows, the edges after 220 are at 472, 668, 724 and 780.
  out += rect(at(0), top, at(female) - at(0), L::kBarHeight, kFemaleColour);
  out += rect(at(female), top, at(female + male) - at(female), L::kBarHeight, kMaleColour);
  out += rect(at(female + male), top, at(female + male + unknown) - at(female + male),
              L::kBarHeight, kUnknownColour);
  if (group.failed > 0) {
    // Runs to the end of the scale instead of using the failed count, so that rounding leaves no
    // gap. The fill is as white as the background, so the outline is what shows it.
    out += rect(at(female + male + unknown), top, at(1) - at(female + male + unknown),
                L::kBarHeight, kFailedColour, "stroke=\"#999999\"");
  }
  // The female and male counts add up to the rows with a gender, so one
  // whisker on their boundary shows both intervals.
  if (group.female.low && group.female.high) {
    // The ends are divided by all rows like the segments, or the whisker would miss the boundary
    // it describes. The reach of 22 / 2 - 5 = 6 keeps the caps inside the bar.
    out += whisker(at(*group.female.low / rows), at(*group.female.high / rows), middle,
                   L::kBarHeight / 2 - 5);
  }
  out += text(L::kBarLeft, top + L::kBarHeight + 18, figuresLine(group), "font-size=\"12\"");
  if (group.validation) out += correctedRow(group, top);
  return out;
}

// The groups beyond the chart's room, added up: counts and expected counts
// add, their intervals do not (their chances are not kept apart).
GroupFigures restTogether(const std::vector<GroupFigures>& groups, size_t from) {
  // Adds only what the bar and its line of figures are built from; the other members keep their
  // defaults.
  GroupFigures rest;
  rest.group = "";
  for (size_t k = from; k < groups.size(); ++k) {
    rest.rows += groups[k].rows;
    rest.answered += groups[k].answered;
    rest.failed += groups[k].failed;
    rest.withoutGender += groups[k].withoutGender;
    rest.female.expected += groups[k].female.expected;
    rest.male.expected += groups[k].male.expected;
  }
  return rest;
}

// Drawn in layers: pale grid lines from just above the first bar down to y, then the scale with
// its ticks, then the labels from 0% to 100%. The ticks are divided by 4.0 because integer
// division would put the first four at 0.
std::string axis(double y) {
  std::string out = "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
  for (int tick = 0; tick <= 4; ++tick) out += line(at(tick / 4.0), L::kTop - 6, at(tick / 4.0), y);
  out += "</g>\n<g stroke=\"#555555\" stroke-width=\"1\">\n" + line(at(0), y, at(1), y);
  for (int tick = 0; tick <= 4; ++tick) out += line(at(tick / 4.0), y, at(tick / 4.0), y + 5);
  out += "</g>\n";
  for (int tick = 0; tick <= 4; ++tick) {
    out += text(at(tick / 4.0), y + 18, std::to_string(tick * 25) + "%",
                "text-anchor=\"middle\" font-size=\"11\"");
  }
  return out;
}

// Places its lines at fixed distances from y. svgChart() passes a y 10 below the axis area, so the
// last baseline is 72 down, within the plain footer's 82; a further line needs a higher footer.
std::string legend(const Summary& summary, double y, bool restDrawn) {
  std::string out;
  out += rect(20, y, 14, 14, kFemaleColour) + text(40, y + 12, "female");
  out += rect(100, y, 14, 14, kMaleColour) + text(120, y + 12, "male");
  out += rect(170, y, 14, 14, kUnknownColour) + text(190, y + 12, "unknown");
  out += rect(260, y, 14, 14, kFailedColour, "stroke=\"#999999\"") + text(280, y + 12, "failed");
  out += text(340, y + 12, "whisker: 95% interval of the female (and so the male) share");
  out += text(20, y + 34,
              "Bars: shares of each group's rows; figures: of its answered rows. In italics: " +
                  std::string(kAllRowsLabel) + " together" +
                  (summary.byColumn ? ", and the rows whose cell is empty" : std::string()) + ".",
              "font-size=\"10\"");
  out += text(20, y + 48, "Interval: " + std::string(kIntervalMethod) + ".", "font-size=\"10\"");
  std::string note =
      "It covers only the uncertainty of the guesses given their probabilities; the figures "
      "describe names, not people.";
  if (restDrawn) {
    // The entry for all rows is not a group, hence the - 1: of 46 entries, 45 are groups, 40 of
    // them drawn alone and 5 together.
    note += " The " + std::to_string(kMaxChartGroups) + " largest of " +
            std::to_string(summary.groups.size() - 1) + " groups are drawn, the others together.";
  }
  return out + text(20, y + 62, note, "font-size=\"10\"");
}

// Needs a label source and a validation on the first group, which covers all rows; both are
// dereferenced without a test.
std::string correctionNote(const Summary& summary, double y) {
  const CorrectedShare& all = summary.groups.front().validation->female;
  std::string out = rect(20, y, 14, L::kCorrectedHeight, kCorrectedColour);
  out += text(40, y + 8,
              "thin bar: the female share corrected with " + std::to_string(all.labelled) +
                  " labelled rows of all (" + *summary.labelSource +
                  "), by prediction-powered inference",
              "font-size=\"10\"");
  out += text(40, y + 22,
              "(Angelopoulos et al., Science 2023), with its 95% interval; it assumes the "
              "labelled rows are a simple random sample of each group's.",
              "font-size=\"10\"");
  return out;
}

// `rest` belongs to the caller because the last row may point at it after this returns. It is
// filled only when some groups are left over.
std::vector<ChartRow> chartRows(const Summary& summary, GroupFigures& rest) {
  std::vector<ChartRow> rows;
  // One more than the limit, since the entry for all rows comes first and does not count as a
  // group.
  const size_t drawn = std::min(summary.groups.size(), kMaxChartGroups + 1);
  for (size_t k = 0; k < drawn; ++k) {
    const GroupFigures& group = summary.groups[k];
    // A missing group stands for all rows, an empty one for the empty cell. Both take their
    // wording from groupLabel() and are set apart, in case a real cell holds the same words.
    const bool apart = !group.group || group.group->empty();
    rows.push_back({&group, apart ? groupLabel(group) : *group.group, apart});
  }
  if (drawn < summary.groups.size()) {
    rest = restTogether(summary.groups, drawn);
    rows.push_back(
        {&rest, "other " + std::to_string(summary.groups.size() - drawn) + " groups", true});
  }
  return rows;
}

}  // namespace

std::string xmlText(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  size_t pos = 0;
  while (pos < content.size()) {
    char32_t c = 0;
    const size_t length = decodeUtf8(content.substr(pos), c);
    // Only one byte is skipped, so decoding starts again at the next one and a valid character
    // after a bad byte is kept.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Needed for attribute values, which this file writes in double quotes.
      case '"':
        out += "&quot;";
        break;
      default:
        if (xmlAllows(c)) {
          // Copies the original bytes, so the character needs no encoding back from c.
          out.append(content.substr(pos, length));
        } else {
          out += '?';
        }
    }
    pos += length;
  }
  return out;
}

std::string svgChart(const Summary& summary) {
  const bool checked = summary.labelSource.has_value();
  const double rowHeight = checked ? L::kCheckedRowHeight : L::kRowHeight;
  GroupFigures rest;
  const std::vector<ChartRow> rows = chartRows(summary, rest);
  // Three plain rows give 56 + 3 * 60 + 30 + 82 = 348; checked against labels they give 56 + 3 *
  // 90 + 30 + 112 = 468.
  const double height = L::kTop + static_cast<double>(rows.size()) * rowHeight + L::kAxisHeight +
                        (checked ? L::kCheckedFooterHeight : L::kFooterHeight);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(L::kWidth) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(L::kWidth) + " " + number(height) +
         "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  out += rect(0, 0, L::kWidth, height, "#ffffff");
  std::string title = "Expected share of names by gender, with 95% intervals";
  if (summary.byColumn) title += ", by " + *summary.byColumn;
  out += text(20, 30, title, "font-size=\"16\" font-weight=\"bold\"");
  const double axisAt = L::kTop + static_cast<double>(rows.size()) * rowHeight;
  out += axis(axisAt);
  double top = L::kTop;
  for (const ChartRow& row : rows) {
    // Every row moves down by the same rowHeight, whatever it drew, which keeps the rows in step
    // with the axis placed beforehand.
    out += groupRow(row, top);
    top += rowHeight;
  }
  const double below = axisAt + L::kAxisHeight;
  // chartRows() draws at most 41 entries one by one, so a 42nd row can only be the one for the
  // groups taken together.
  out += legend(summary, below + 10, rows.size() > kMaxChartGroups + 1);
  // The note's last baseline is 86 + 22 = 108 below the axis area, within the 112 of the checked
  // footer.
  if (checked) out += correctionNote(summary, below + 86);
  out += "</svg>\n";
  return out;
}
