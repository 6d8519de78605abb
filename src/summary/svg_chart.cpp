#include "summary/svg_chart.hpp"

#include <algorithm>
#include <cstddef>

#include "core/text.hpp"
#include "summary/table.hpp"
#include "summary/validation_report.hpp"

namespace {

// Longer group names are cut, so that they stay left of the bars.
constexpr size_t kMaxLabelCharacters = 28;

std::string number(double value) {
  return fixedDecimals(value, 2);
}

bool xmlAllows(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string cutLabel(const std::string& label) {
  size_t characters = 0;
  for (size_t pos = 0; pos < label.size(); ++pos) {
    if ((static_cast<unsigned char>(label[pos]) & 0xC0) == 0x80) continue;
    if (++characters > kMaxLabelCharacters) return label.substr(0, pos) + "...";
  }
  return label;
}

std::string rect(double x, double y, double width, double height, std::string_view colour) {
  return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
         number(std::max(width, 0.0)) + "\" height=\"" + number(height) + "\" fill=\"" +
         std::string(colour) + "\"/>\n";
}

std::string line(double x1, double y1, double x2, double y2) {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
         "\" y2=\"" + number(y2) + "\"/>\n";
}

std::string text(double x, double y, std::string_view content, std::string_view extra = "") {
  std::string out = "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"";
  if (!extra.empty()) {
    out += ' ';
    out += extra;
  }
  out += '>';
  out += xmlText(content);
  out += "</text>\n";
  return out;
}

std::string shareText(const Estimate& estimate, uint64_t rows) {
  std::string out = percentOf(estimate.expected, rows).value_or("-") + "%";
  if (estimate.low && estimate.high) {
    out += " (" + percentOf(*estimate.low, rows).value_or("-") + "-" +
           percentOf(*estimate.high, rows).value_or("-") + "%)";
  }
  return out;
}

std::string whisker(double low, double high, double middle, double reach) {
  std::string out = "<g stroke=\"#000000\" stroke-width=\"1.5\">\n";
  out += line(low, middle, high, middle);
  out += line(low, middle - reach, low, middle + reach);
  out += line(high, middle - reach, high, middle + reach);
  return out + "</g>\n";
}

std::string correctedRow(const GroupFigures& group, double top) {
  using L = SvgLayout;
  const double barTop = top + L::kCorrectedOffset;
  const CorrectedShare& female = group.validation->female;
  if (!female.share) {
    return text(L::kBarLeft, barTop + L::kCorrectedHeight,
                "corrected female share: none, " + female.reason, "font-size=\"12\"");
  }
  auto at = [](double share) { return L::kBarLeft + std::clamp(share, 0.0, 1.0) * L::kBarWidth; };
  std::string out =
      rect(at(0), barTop, at(female.share->value) - at(0), L::kCorrectedHeight, kCorrectedColour);
  out += whisker(at(female.share->low), at(female.share->high), barTop + L::kCorrectedHeight / 2,
                 L::kCorrectedHeight / 2 + 2);
  out += text(L::kBarLeft, barTop + L::kCorrectedHeight + 14,
              "corrected female " + percentText(female.share->value) + " (" +
                  fixedDecimals(female.share->low * 100, 1) + "-" +
                  fixedDecimals(female.share->high * 100, 1) + "%), from " +
                  std::to_string(female.labelled) + " labelled rows",
              "font-size=\"12\"");
  return out;
}

std::string groupRow(const GroupFigures& group, double top) {
  using L = SvgLayout;
  std::string out;
  const double middle = top + L::kBarHeight / 2;
  out += text(L::kBarLeft - 10, middle + 5, cutLabel(groupLabel(group)), "text-anchor=\"end\"");
  if (group.answered == 0) {
    out += "<rect x=\"" + number(L::kBarLeft) + "\" y=\"" + number(top) + "\" width=\"" +
           number(L::kBarWidth) + "\" height=\"" + number(L::kBarHeight) +
           "\" fill=\"none\" stroke=\"#999999\"/>\n";
    out += text(L::kBarLeft, top + L::kBarHeight + 18,
                "no answered rows; " + std::to_string(group.failed) + " failed");
    return out;
  }
  const auto rows = static_cast<double>(group.answered);
  const double female = group.female.expected / rows;
  const double male = group.male.expected / rows;
  const double unknown = static_cast<double>(group.withoutGender) / rows;
  auto at = [](double share) { return L::kBarLeft + std::clamp(share, 0.0, 1.0) * L::kBarWidth; };
  out += rect(at(0), top, at(female) - at(0), L::kBarHeight, kFemaleColour);
  out += rect(at(female), top, at(female + male) - at(female), L::kBarHeight, kMaleColour);
  out += rect(at(female + male), top, at(female + male + unknown) - at(female + male),
              L::kBarHeight, kUnknownColour);
  // The female and male counts add up to the rows with a gender, so one
  // whisker on their boundary shows both intervals.
  if (group.female.low && group.female.high) {
    out += whisker(at(*group.female.low / rows), at(*group.female.high / rows), middle,
                   L::kBarHeight / 2 - 5);
  }
  // Beside a corrected share, the guesses' own are named for what they are.
  const std::string figures =
      std::string(group.validation ? "naive: " : "") + "female " +
      shareText(group.female, group.answered) + "; male " + shareText(group.male, group.answered) +
      "; unknown " +
      percentOf(static_cast<double>(group.withoutGender), group.answered).value_or("-") + "%; " +
      std::to_string(group.answered) + " answered rows";
  out += text(L::kBarLeft, top + L::kBarHeight + 18, figures, "font-size=\"12\"");
  if (group.validation) out += correctedRow(group, top);
  return out;
}

}  // namespace

std::string xmlText(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  size_t pos = 0;
  while (pos < content.size()) {
    char32_t c = 0;
    const size_t length = decodeUtf8(content.substr(pos), c);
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
      case '"':
        out += "&quot;";
        break;
      default:
        if (xmlAllows(c)) {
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
  using L = SvgLayout;
  const bool checked = summary.labelSource.has_value();
  const double rowHeight = checked ? L::kCheckedRowHeight : L::kRowHeight;
  const double rows = static_cast<double>(summary.groups.size());
  const double height =
      L::kTop + rows * rowHeight + (checked ? L::kCheckedFooterHeight : L::kFooterHeight);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(L::kWidth) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(L::kWidth) + " " + number(height) +
         "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  out += rect(0, 0, L::kWidth, height, "#ffffff");
  std::string title = "Expected share of names by gender, with 95% intervals";
  if (summary.byColumn) title += ", by " + *summary.byColumn;
  out += text(20, 30, title, "font-size=\"16\" font-weight=\"bold\"");
  double top = L::kTop;
  for (const GroupFigures& group : summary.groups) {
    out += groupRow(group, top);
    top += rowHeight;
  }
  const double legend = top + 10;
  out += rect(20, legend, 14, 14, kFemaleColour) + text(40, legend + 12, "female");
  out += rect(110, legend, 14, 14, kMaleColour) + text(130, legend + 12, "male");
  out += rect(190, legend, 14, 14, kUnknownColour) + text(210, legend + 12, "unknown");
  out += text(300, legend + 12, "whisker: 95% interval of the female (and so the male) share");
  out +=
      text(20, legend + 34, "Interval: " + std::string(kIntervalMethod) + ".", "font-size=\"10\"");
  out += text(20, legend + 48,
              "It covers only the uncertainty of the guesses given their probabilities; the "
              "figures describe names, not people.",
              "font-size=\"10\"");
  if (checked) {
    const CorrectedShare& all = summary.groups.front().validation->female;
    out += rect(20, legend + 58, 14, L::kCorrectedHeight, kCorrectedColour);
    out += text(40, legend + 66,
                "thin bar: the female share corrected with " + std::to_string(all.labelled) +
                    " labelled rows of all (" + *summary.labelSource +
                    "), by prediction-powered inference",
                "font-size=\"10\"");
    out += text(40, legend + 80,
                "(Angelopoulos et al., Science 2023), with its 95% interval; it assumes the "
                "labelled rows are a simple random sample of each group's.",
                "font-size=\"10\"");
  }
  out += "</svg>\n";
  return out;
}
