/*
 * Renders one summary as aligned text, as CSV with a line per figure, or as a JSON object. All
 * three walk summary.groups in order, the first entry covering all rows, and add countries only
 * when summary.origin is set. The shares worked out here are of a group's answered rows. The text
 * rounds its figures and shows a dash for a missing percentage; CSV and JSON use shortestNumber()
 * and exactPercentOf(), and give an empty cell or null instead.
 */
#include "summary/table.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/csv.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "summary/aligned_rows.hpp"
#include "summary/figure_text.hpp"
#include "summary/methods_paragraph.hpp"
#include "summary/validation_report.hpp"

namespace {

std::string count1(double value) {
  return fixedDecimals(value, 1);
}

std::string whole(uint64_t value) {
  return std::to_string(value);
}

// The percent sign is added only to a real value, so a missing one reads as a bare dash.
std::string percentCell(double count, uint64_t rows) {
  const std::optional<std::string> percent = percentOf(count, rows);
  return percent ? *percent + "%" : "-";
}

// Needs both ends: an estimate with only one of them is shown as having no interval.
std::string intervalCell(const Estimate& estimate) {
  if (!estimate.low || !estimate.high) return "";
  return count1(*estimate.low) + " to " + count1(*estimate.high);
}

// Zero rows are tested here so that the cell stays empty instead of joining two dashes.
std::string shareIntervalCell(const Estimate& estimate, uint64_t rows) {
  if (!estimate.low || !estimate.high || rows == 0) return "";
  return percentCell(*estimate.low, rows) + " to " + percentCell(*estimate.high, rows);
}

// One entry per column, in the order of the heading row in genderTable(); the two must change
// together. Counts and shares are aligned right, intervals left.
constexpr std::array<Align, 9> kGenderAligns = {Align::Left,  Align::Right, Align::Right,
                                                Align::Left,  Align::Right, Align::Left,
                                                Align::Right, Align::Left,  Align::Right};

// Follows the heading row in originTable() in the same way.
constexpr std::array<Align, 6> kOriginAligns = {Align::Left, Align::Left,  Align::Right,
                                                Align::Left, Align::Right, Align::Left};

// Heads the last column and also opens its note under the table, so that a reader can match the
// two.
std::string floorLabel(const Summary& summary) {
  return "p >= " + shortestNumber(summary.minProbability);
}

std::string genderTable(const Summary& summary) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"group", "rows", "failed", "gender", "expected", "95% interval", "share",
                  "95% interval", floorLabel(summary)});
  for (const GroupFigures& group : summary.groups) {
    const auto unknown = static_cast<double>(group.withoutGender);
    // Each group takes three lines. Its name and row counts stand on the first only, and the next
    // two leave those cells empty so that the lines read as one block.
    rows.push_back({groupLabel(group), whole(group.rows), whole(group.failed), "female",
                    count1(group.female.expected), intervalCell(group.female),
                    percentCell(group.female.expected, group.answered),
                    shareIntervalCell(group.female, group.answered), whole(group.femaleAtFloor)});
    rows.push_back({"", "", "", "male", count1(group.male.expected), intervalCell(group.male),
                    percentCell(group.male.expected, group.answered),
                    shareIntervalCell(group.male, group.answered), whole(group.maleAtFloor)});
    // The last cell also takes in the rows whose gender fell short of the minimum probability:
    // with 6 below it and 4 without a gender it shows 10, while expected shows 4. There is no
    // interval, as this is a count.
    rows.push_back({"", "", "", "unknown", whole(group.withoutGender), "",
                    percentCell(unknown, group.answered), "",
                    whole(group.belowFloor + group.withoutGender)});
  }
  return alignedRows(rows, kGenderAligns);
}

std::string originTable(const Summary& summary) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"group", "country", "expected", "95% interval", "share", "95% interval"});
  for (const GroupFigures& group : summary.groups) {
    std::string label = groupLabel(group);
    auto add = [&](std::string name, const Estimate& estimate) {
      // The exchange hands over the label once and leaves it empty, so only the group's first line
      // is named, whichever figure that is.
      rows.push_back({std::exchange(label, ""), std::move(name), count1(estimate.expected),
                      intervalCell(estimate), percentCell(estimate.expected, group.answered),
                      shareIntervalCell(estimate, group.answered)});
    };
    for (const CountryFigure& country : group.countries) {
      // An empty code is given words here because a blank cell would look like a gap; CSV and JSON
      // keep it empty.
      add(country.code.empty() ? "(no code)" : country.code, country.count);
    }
    if (group.otherCountries) {
      add("other (" + whole(group.otherCountryCount) + ")", *group.otherCountries);
    }
    // Added for every group, so that even one without any countries has a line that carries its
    // name.
    add("none listed", group.unlisted);
  }
  return alignedRows(rows, kOriginAligns);
}

// `number` goes in as it stands, so it must already be valid JSON. `first` drops the comma for the
// member that opens an object.
void appendNumberMember(std::string& out, std::string_view name, const std::string& number,
                        bool first = false) {
  if (!first) out += ',';
  appendJsonString(out, name);
  out += ':';
  out += number;
}

// A missing value is written as null, so the key itself is always there for readers.
void appendOptionalMember(std::string& out, std::string_view name,
                          const std::optional<std::string>& number) {
  appendNumberMember(out, name, number.value_or("null"));
}

// Starts with a comma whatever the estimate holds, so another member must come before it. Without
// an interval the low and high keys are left out, while share_percent stays, if need be as null.
void appendShareMembers(std::string& out, const Estimate& estimate, uint64_t rows) {
  if (estimate.low && estimate.high) {
    appendNumberMember(out, "low", shortestNumber(*estimate.low));
    appendNumberMember(out, "high", shortestNumber(*estimate.high));
  }
  appendOptionalMember(out, "share_percent", exactPercentOf(estimate.expected, rows));
  if (estimate.low && estimate.high) {
    appendOptionalMember(out, "share_low_percent", exactPercentOf(*estimate.low, rows));
    appendOptionalMember(out, "share_high_percent", exactPercentOf(*estimate.high, rows));
  }
}

// Its first member has no comma in front, so the caller must have just opened the object or
// written the comma itself, as appendOriginJson() does after the country's code.
void appendEstimateMembers(std::string& out, const Estimate& estimate, uint64_t rows) {
  appendNumberMember(out, "expected", shortestNumber(estimate.expected), true);
  appendShareMembers(out, estimate, rows);
}

// The unknown: answers without a gender are counted, not expected.
void appendCountMembers(std::string& out, uint64_t count, uint64_t rows) {
  // The count is written from the integer; it becomes a double only to work out the share. With no
  // ends in that estimate, no interval keys follow.
  appendNumberMember(out, "expected", whole(count), true);
  appendShareMembers(out, Estimate{static_cast<double>(count), {}, {}}, rows);
}

// Leaves the group's object open, because jsonReport() still adds the origin and validation
// members before the closing brace.
void appendGroupJson(std::string& out, const GroupFigures& group) {
  out += "{\"group\":";
  if (group.group) {
    appendJsonString(out, *group.group);
  } else {
    // All rows are null, which keeps them apart from the group of empty cells, written as an empty
    // string.
    out += "null";
  }
  appendNumberMember(out, "rows", whole(group.rows));
  appendNumberMember(out, "answered", whole(group.answered));
  appendNumberMember(out, "failed", whole(group.failed));
  appendNumberMember(out, "blank", whole(group.blank));
  appendNumberMember(out, "without_gender", whole(group.withoutGender));
  appendNumberMember(out, "below_min_probability", whole(group.belowFloor));
  out += ",\"gender\":{\"female\":{";
  appendEstimateMembers(out, group.female, group.answered);
  appendNumberMember(out, "at_min_probability", whole(group.femaleAtFloor));
  out += "},\"male\":{";
  appendEstimateMembers(out, group.male, group.answered);
  appendNumberMember(out, "at_min_probability", whole(group.maleAtFloor));
  out += "},\"unknown\":{";
  appendCountMembers(out, group.withoutGender, group.answered);
  appendNumberMember(out, "at_min_probability", whole(group.belowFloor + group.withoutGender));
  out += "}}";
}

// Begins with a comma and so must follow appendGroupJson() inside the same open object.
void appendOriginJson(std::string& out, const GroupFigures& group) {
  out += ",\"origin\":{\"countries\":[";
  bool first = true;
  for (const CountryFigure& country : group.countries) {
    // The exchange returns the old value and clears it, so a comma comes before each country but
    // the first.
    if (!std::exchange(first, false)) out += ',';
    out += "{\"country\":";
    appendJsonString(out, country.code);
    out += ',';
    appendEstimateMembers(out, country.count, group.answered);
    out += '}';
  }
  out += "],\"other\":";
  if (group.otherCountries) {
    out += "{\"countries\":" + whole(group.otherCountryCount) + ',';
    appendEstimateMembers(out, *group.otherCountries, group.answered);
    out += '}';
  } else {
    // Null says that no countries were put together, where an object with zeros would look like a
    // figure.
    out += "null";
  }
  out += ",\"none_listed\":{";
  appendEstimateMembers(out, group.unlisted, group.answered);
  out += "}}";
}

// The order must match the cells that csvTable() builds for each line; nothing but position ties a
// value to its name.
constexpr std::array<std::string_view, 17> kCsvColumns = {"group_by",
                                                          "group",
                                                          "section",
                                                          "category",
                                                          "rows",
                                                          "answered",
                                                          "failed",
                                                          "blank",
                                                          "expected",
                                                          "low",
                                                          "high",
                                                          "share_percent",
                                                          "share_low_percent",
                                                          "share_high_percent",
                                                          "at_min_probability",
                                                          "min_probability",
                                                          "interval"};

}  // namespace

std::string textTable(const Summary& summary) {
  // Needs at least one group, as front() on an empty list is undefined; the first one gives the
  // totals for the opening sentence.
  const GroupFigures& all = summary.groups.front();
  std::string text = "Gender of the names: " + whole(all.rows) + " rows, " + whole(all.answered) +
                     " answered, " + whole(all.failed) + " failed, " + whole(all.withoutGender) +
                     " answered without a gender";
  // Blank rows are mentioned only when there are some, with the singular for exactly one.
  if (all.blank > 0) {
    text += ", " + whole(all.blank) + (all.blank == 1 ? " blank row" : " blank rows") + " left out";
  }
  if (summary.byColumn) text += "; by " + quote(*summary.byColumn);
  text += "\n";
  text += genderTable(summary);
  text +=
      "expected: the sum of the answered rows' chances of each gender; share: of the "
      "answered rows.\n"
      "95% interval: normal approximation, the variance being the sum of p(1-p); it covers\n"
      "  only the uncertainty of the guesses given their probabilities.\n";
  text += floorLabel(summary) +
          " (-min-probability): rows counted as their gender; the rest count as unknown.\n";
  text += validationText(summary);
  if (summary.origin) {
    text += "\nCountry of origin: expected rows per country\n";
    text += originTable(summary);
    text +=
        "expected: the sum of the answered rows' probabilities for the country;\n"
        "  none listed: the chance the answers leave to no listed country.\n";
  }
  return text;
}

namespace {

// The lines of one group's origin figures.
template <typename Line>
void originLines(const GroupFigures& group, Line& line) {
  // These figures pass no count for the minimum probability, which leaves both of its columns
  // empty in their lines.
  for (const CountryFigure& country : group.countries) {
    line("origin", country.code, country.count, std::nullopt);
  }
  if (group.otherCountries) {
    // The category holds how many countries were put together, not a code, so it needs a section
    // name of its own.
    line("origin_other", whole(group.otherCountryCount), *group.otherCountries, std::nullopt);
  }
  // Also a section of its own: its empty category could otherwise be taken for a country with an
  // empty code.
  line("origin_none_listed", "", group.unlisted, std::nullopt);
}

}  // namespace

std::string csvTable(const Summary& summary) {
  // The checks' columns only with labels, so that the report without them
  // keeps the columns scripts already read.
  const bool checked = summary.labelSource.has_value();
  // Holds the header first and is then reused as the buffer for each line that follows.
  std::vector<std::string> cells(kCsvColumns.begin(), kCsvColumns.end());
  if (checked) cells.insert(cells.end(), std::begin(kCsvValueColumns), std::end(kCsvValueColumns));
  std::string out = csvLine(cells);
  const std::string floor = shortestNumber(summary.minProbability);
  for (const GroupFigures& group : summary.groups) {
    // Writes one complete line and repeats the group's counts in it, so that a line can be
    // filtered out and still be read alone. `counted` marks a whole number held in a double, which
    // is printed without decimals.
    auto line = [&](std::string_view section, std::string_view category, const Estimate& estimate,
                    std::optional<uint64_t> atFloor, bool counted = false) {
      // Decides five cells together: both ends, both ends as shares, and the name of the method.
      const bool interval = estimate.low && estimate.high;
      // For all rows both group_by and group are empty. For the group of empty cells group_by
      // still names the column, which is how a script tells the two apart.
      cells = {group.group ? summary.byColumn.value_or("") : "",
               group.group.value_or(""),
               std::string(section),
               std::string(category),
               whole(group.rows),
               whole(group.answered),
               whole(group.failed),
               whole(group.blank),
               counted ? fixedDecimals(estimate.expected, 0) : shortestNumber(estimate.expected),
               interval ? shortestNumber(*estimate.low) : "",
               interval ? shortestNumber(*estimate.high) : "",
               exactPercentOf(estimate.expected, group.answered).value_or(""),
               interval ? exactPercentOf(*estimate.low, group.answered).value_or("") : "",
               interval ? exactPercentOf(*estimate.high, group.answered).value_or("") : "",
               atFloor ? whole(*atFloor) : "",
               atFloor ? floor : "",
               interval ? std::string(kIntervalMethod) : ""};
      // Pads the line with empty cells to the width of the header, which has the extra columns
      // too.
      if (checked) cells.insert(cells.end(), std::size(kCsvValueColumns), "");
      appendCsvLine(out, cells);
    };
    line("gender", "female", group.female, group.femaleAtFloor);
    line("gender", "male", group.male, group.maleAtFloor);
    // Like the table's last column, the count at the floor joins the rows below the minimum
    // probability with those that have no gender.
    line("gender", "unknown", Estimate{static_cast<double>(group.withoutGender), {}, {}},
         group.belowFloor + group.withoutGender, true);
    if (summary.origin) originLines(group, line);
    // The six values are in the order of kCsvColumns, but without section and category, which
    // stand between group and rows there.
    appendValidationCsv(
        out, summary, group,
        {group.group ? summary.byColumn.value_or("") : "", group.group.value_or(""),
         whole(group.rows), whole(group.answered), whole(group.failed), whole(group.blank)});
  }
  return out;
}

std::string jsonReport(const Summary& summary, bool methods) {
  std::string out = "{\"interval_method\":";
  appendJsonString(out, kIntervalMethod);
  // The key appears only with a label source, so its absence tells a reader that no correction was
  // made.
  if (summary.labelSource) {
    out += ",\"correction_method\":";
    appendJsonString(out, kCorrectionMethod);
  }
  appendNumberMember(out, "min_probability", shortestNumber(summary.minProbability));
  out += ",\"by\":";
  if (summary.byColumn) {
    appendJsonString(out, *summary.byColumn);
  } else {
    out += "null";
  }
  out += ",\"groups\":[";
  bool first = true;
  for (const GroupFigures& group : summary.groups) {
    if (!std::exchange(first, false)) out += ',';
    appendGroupJson(out, group);
    // Both calls add members to the object that appendGroupJson() left open, so they must stay
    // ahead of the brace.
    if (summary.origin) appendOriginJson(out, group);
    appendValidationJson(out, group);
    out += '}';
  }
  out += ']';
  if (methods) {
    std::string paragraph = methodsParagraph(summary);
    // Cuts the last character from the copy that goes into the JSON. The paragraph must not be
    // empty, or pop_back() is undefined.
    paragraph.pop_back();
    out += ",\"methods\":";
    appendJsonString(out, paragraph);
  }
  out += "}\n";
  return out;
}
