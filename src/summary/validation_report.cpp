/*
 * Writes the checks against labels in three forms: text tables for people, members of a JSON
 * object, and CSV lines. All three read finished figures from the summary and compute nothing new
 * except the naive share. Text is made once for the whole summary, while JSON and CSV are appended
 * group by group to a string the caller owns. Without labels the text is empty and the appenders
 * add nothing. A figure that does not exist shows as a dash in the tables, null in JSON and an
 * empty cell in CSV.
 */
#include "summary/validation_report.hpp"

#include <array>
#include <utility>

#include "core/csv.hpp"
#include "core/json_writer.hpp"
#include "summary/aligned_rows.hpp"
#include "summary/figure_text.hpp"

namespace {

std::string whole(uint64_t value) {
  return std::to_string(value);
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 rows".
std::string rows(uint64_t count, std::string_view one, std::string_view many) {
  return whole(count) + " " + std::string(count == 1 ? one : many);
}

std::string figureCell(const std::optional<Proportion>& figure) {
  return figure ? percentText(figure->value) : "-";
}

// Empty rather than a dash, since the figure's own cell beside it already shows that there is
// none.
std::string intervalCell(const std::optional<Proportion>& figure) {
  return figure ? percentText(figure->low) + " to " + percentText(figure->high) : "";
}

std::string biasCell(const std::optional<double>& bias) {
  return bias ? percentText(*bias) : "-";
}

// The seven cells must stay in the order of kFigureHeads, and their alignment in that of
// kFigureAligns. The bias comes last and has no interval cell.
std::vector<std::string> figureCells(const ErrorFigures& figures) {
  return {figureCell(figures.errorCoded),
          intervalCell(figures.errorCoded),
          figureCell(figures.errorCodedWithoutNa),
          intervalCell(figures.errorCodedWithoutNa),
          figureCell(figures.naCoded),
          intervalCell(figures.naCoded),
          biasCell(figures.errorGenderBias)};
}

const std::vector<std::string> kFigureHeads = {
    "error_coded", "95% interval", "error_coded_without_na", "95% interval",
    "na_coded",    "95% interval", "error_gender_bias"};

// The first two entries are for the group and labelled columns, the other seven for the figures.
// The sweep table has one leading column instead of two and skips the first entry.
constexpr std::array<Align, 9> kFigureAligns = {Align::Left,  Align::Right, Align::Right,
                                                Align::Left,  Align::Right, Align::Left,
                                                Align::Right, Align::Left,  Align::Right};

std::string floorText(double floor) {
  return "p >= " + shortestNumber(floor);
}

std::string confusionTable(const Summary& summary) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"group", "labelled", "guessed:", "female", "male", "unknown"});
  for (const GroupFigures& group : summary.groups) {
    // Read without a test: the summary fills the checks of each group whenever it has a label
    // source, and validationText returns early when it has none.
    const Confusion& c = group.validation->confusion;
    std::string label = groupLabel(group);
    std::string labelled = whole(group.validation->labelled);
    for (const Label truth : {Label::Female, Label::Male}) {
      // The exchange hands out the group's name and count for the female line and leaves them
      // empty for the male line, so they are printed once per group.
      lines.push_back({std::exchange(label, ""), std::exchange(labelled, ""),
                       truth == Label::Female ? "female" : "male",
                       whole(c.at(truth, Predicted::Female)), whole(c.at(truth, Predicted::Male)),
                       whole(c.at(truth, Predicted::Unknown))});
    }
  }
  constexpr std::array<Align, 6> aligns = {Align::Left,  Align::Right, Align::Left,
                                           Align::Right, Align::Right, Align::Right};
  return alignedRows(lines, aligns);
}

std::string figuresTable(const Summary& summary) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> head = {"group", "labelled"};
  head.insert(head.end(), kFigureHeads.begin(), kFigureHeads.end());
  lines.push_back(std::move(head));
  for (const GroupFigures& group : summary.groups) {
    std::vector<std::string> line = {groupLabel(group), whole(group.validation->labelled)};
    // The same cells serve the sweep table, so a new figure needs a change in figureCells, the
    // heads and the alignments together.
    const std::vector<std::string> cells = figureCells(group.validation->figures);
    line.insert(line.end(), cells.begin(), cells.end());
    lines.push_back(std::move(line));
  }
  return alignedRows(lines, kFigureAligns);
}

std::string sweepTable(const ValidationFigures& all) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> head = {"min-probability"};
  head.insert(head.end(), kFigureHeads.begin(), kFigureHeads.end());
  lines.push_back(std::move(head));
  for (const SweepPoint& point : all.sweep) {
    std::vector<std::string> line = {shortestNumber(point.minProbability)};
    const std::vector<std::string> cells = figureCells(point.figures);
    line.insert(line.end(), cells.begin(), cells.end());
    lines.push_back(std::move(line));
  }
  // Dropping the first alignment leaves eight for the eight columns, with the floor aligned right
  // like a number.
  return alignedRows(lines, std::span<const Align>(kFigureAligns).subspan(1));
}

// Each group takes two lines, female and then male, with the group's name on the first only.
std::string correctedTable(const Summary& summary) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back(
      {"group", "gender", "corrected", "95% interval", "naive", "labelled", "unlabelled"});
  for (const GroupFigures& group : summary.groups) {
    std::string label = groupLabel(group);
    for (const bool female : {true, false}) {
      const CorrectedShare& share = female ? group.validation->female : group.validation->male;
      // Taken from all answered rows, labelled or not, so it can be compared with the corrected
      // share beside it.
      const std::optional<double> naive =
          naiveShare(female ? group.female : group.male, group.answered);
      std::vector<std::string> line = {std::exchange(label, ""), female ? "female" : "male"};
      if (share.share) {
        line.insert(line.end(),
                    {percentText(share.share->value),
                     percentText(share.share->low) + " to " + percentText(share.share->high)});
      } else {
        // The reason takes the place of the interval, which keeps the line at seven cells and the
        // counts after it in their columns.
        line.insert(line.end(), {"-", share.reason});
      }
      line.insert(line.end(), {naive ? percentText(*naive) : "-", whole(share.labelled),
                               whole(share.unlabelled)});
      lines.push_back(std::move(line));
    }
  }
  constexpr std::array<Align, 7> aligns = {Align::Left,  Align::Left,  Align::Right, Align::Left,
                                           Align::Right, Align::Right, Align::Right};
  return alignedRows(lines, aligns);
}

// The explanations of the figures are fixed text. The paragraphs on other genders and on failed
// rows appear only when the tally of all rows has some.
std::string notes(const ValidationFigures& all) {
  std::string text =
      "error_coded: guesses wrong or unknown, of the rows labelled female or male;\n"
      "  error_coded_without_na: wrong, of those the guesses give a gender; na_coded: unknown;\n"
      "  error_gender_bias: (male labelled female - female labelled male) over those given a\n"
      "  gender, above 0 when the guesses inflate the share of women.\n"
      "  Intervals: " +
      std::string(kWilsonMethod) + ".\n";
  if (all.otherGender > 0) {
    text += rows(all.otherGender, "labelled row", "labelled rows") +
            " with another gender: a two-gender guess is wrong for them by construction;\n"
            "  they are left out of the figures above and count as neither in the corrected "
            "shares.\n";
  }
  if (all.labelledFailed > 0) {
    text += rows(all.labelledFailed, "labelled row", "labelled rows") +
            " failed: left out of every check.\n";
  }
  return text;
}

// Starts with a comma, so the object must already hold a member. The number goes in without quotes
// and has to be valid JSON as it stands, which is why callers pass "null" for a missing value.
void appendNumber(std::string& out, std::string_view name, const std::string& number) {
  out += ',';
  appendJsonString(out, name);
  out += ':';
  out += number;
}

// Writes three members, such as na_coded, na_coded_low and na_coded_high. A missing figure gives
// three nulls instead of leaving the keys out, so that readers find the same keys in each object.
void appendFigure(std::string& out, std::string_view name, const std::optional<Proportion>& p) {
  const std::string base(name);
  appendNumber(out, base, p ? shortestNumber(p->value) : "null");
  appendNumber(out, base + "_low", p ? shortestNumber(p->low) : "null");
  appendNumber(out, base + "_high", p ? shortestNumber(p->high) : "null");
}

void appendFigures(std::string& out, const ErrorFigures& figures) {
  appendFigure(out, "error_coded", figures.errorCoded);
  appendFigure(out, "error_coded_without_na", figures.errorCodedWithoutNa);
  appendFigure(out, "na_coded", figures.naCoded);
  appendNumber(out, "error_gender_bias",
               figures.errorGenderBias ? shortestNumber(*figures.errorGenderBias) : "null");
}

// The outer keys are the labels and the inner ones the guesses, so "female" then "male" counts
// women guessed to be men. It starts with a comma and needs a member before it.
void appendConfusionJson(std::string& out, const Confusion& c) {
  out += ",\"confusion\":{";
  for (const Label truth : {Label::Female, Label::Male}) {
    if (truth == Label::Male) out += ',';
    out += truth == Label::Female ? "\"female\":{" : "\"male\":{";
    out += "\"female\":" + whole(c.at(truth, Predicted::Female));
    out += ",\"male\":" + whole(c.at(truth, Predicted::Male));
    out += ",\"unknown\":" + whole(c.at(truth, Predicted::Unknown)) + "}";
  }
  out += '}';
}

// Writes a bare object with no comma or key in front, because the caller has just written the key.
// Without a share the object holds only the reason under "none", and the naive share and both
// counts are left out.
void appendCorrectedJson(std::string& out, const CorrectedShare& share,
                         const std::optional<double>& naive) {
  if (!share.share) {
    out += "{\"none\":";
    appendJsonString(out, share.reason);
    out += '}';
    return;
  }
  out += "{\"share\":" + shortestNumber(share.share->value);
  appendNumber(out, "low", shortestNumber(share.share->low));
  appendNumber(out, "high", shortestNumber(share.share->high));
  appendNumber(out, "naive_share", naive ? shortestNumber(*naive) : "null");
  appendNumber(out, "labelled", whole(share.labelled));
  appendNumber(out, "unlabelled", whole(share.unlabelled));
  out += '}';
}

// An empty string suits a CSV cell but not JSON, where callers write null themselves.
std::string optionalNumber(const std::optional<double>& value) {
  return value ? shortestNumber(*value) : "";
}

}  // namespace

// An expected 80 of 100 answered rows gives 0.8. Answered rows without a gender add nothing to the
// estimate but do count in the divisor, so the female and male shares can add up to less than 1.
std::optional<double> naiveShare(const Estimate& estimate, uint64_t answered) {
  if (answered == 0) return std::nullopt;
  return estimate.expected / static_cast<double>(answered);
}

std::string validationText(const Summary& summary) {
  if (!summary.labelSource) return "";
  // The summary puts the tally of all rows first, so this is the whole batch even when there are
  // groups.
  const ValidationFigures& all = *summary.groups.front().validation;
  std::string text = "\nChecked against the labels of " + *summary.labelSource + ": ";
  // Labels of another gender are enough to go on. The error figures are then dashes, as no row is
  // labelled female or male, but the notes and corrected shares still have something to report.
  if (all.labelled + all.otherGender == 0) {
    text += "no row is labelled, so the figures are neither checked nor corrected.\n";
    return text;
  }
  text += rows(all.labelled, "row", "rows") + " labelled female or male";
  if (all.otherGender > 0) {
    text += ", " + rows(all.otherGender, "labelled row", "labelled rows") + " with another gender";
  }
  text += "\n";
  // This table and the next use the floor the batch was counted with. The sweep further down has
  // its own fixed floors, which need not include that one.
  text += "\nLabels against the guesses at " + floorText(summary.minProbability) + "\n";
  text += confusionTable(summary);
  text += "\nHow often the guesses are wrong, at " + floorText(summary.minProbability) + "\n";
  text += figuresTable(summary);
  text += notes(all);
  text += "\nThe same at other floors, all rows\n";
  // Shown for the whole batch only: each group has its own sweep, but that goes to JSON and CSV
  // alone.
  text += sweepTable(all);
  // Missing when no row is labelled female or male, since no floor then has an error rate to
  // compare.
  if (all.bestMinProbability) {
    text += "Lowest error_coded at " + floorText(*all.bestMinProbability) + " (-min-probability " +
            shortestNumber(*all.bestMinProbability) + ").\n";
  }
  text +=
      "\nCorrected shares of the answered rows: prediction-powered inference (Angelopoulos\n"
      "et al., Science 2023), with a 95% interval\n";
  text += correctedTable(summary);
  text +=
      "Assumption: the labelled rows are a simple random sample of the group's answered rows.\n"
      "naive: the share the guesses give, before correction.\n";
  return text;
}

// Appends two sibling members, "validation" and "corrected", to the group's open object. The
// leading comma needs a member before them, and closing the group's object is left to the caller.
void appendValidationJson(std::string& out, const GroupFigures& group) {
  if (!group.validation) return;
  const ValidationFigures& v = *group.validation;
  out += ",\"validation\":{\"labelled\":" + whole(v.labelled);
  appendNumber(out, "labelled_other_gender", whole(v.otherGender));
  appendNumber(out, "labelled_failed", whole(v.labelledFailed));
  appendConfusionJson(out, v.confusion);
  appendFigures(out, v.figures);
  out += ",\"sweep\":[";
  for (size_t k = 0; k < v.sweep.size(); ++k) {
    if (k > 0) out += ',';
    // Each point opens with its floor, because appendFigures starts with a comma and could not
    // come first.
    out += "{\"min_probability\":" + shortestNumber(v.sweep[k].minProbability);
    appendFigures(out, v.sweep[k].figures);
    out += '}';
  }
  out += ']';
  appendNumber(out, "best_min_probability",
               v.bestMinProbability ? shortestNumber(*v.bestMinProbability) : "null");
  // Closes "validation" and opens "corrected" beside it, so the braces here and at the end of the
  // function have to be changed together.
  out += "},\"corrected\":{\"female\":";
  appendCorrectedJson(out, v.female, naiveShare(group.female, group.answered));
  out += ",\"male\":";
  appendCorrectedJson(out, v.male, naiveShare(group.male, group.answered));
  out += '}';
}

// Appends the group's checks in long form, one figure to a line, all through the local helper that
// sets the columns. The caller's lead must hold at least six cells, as they are read by index
// without a test.
void appendValidationCsv(std::string& out, const Summary& summary, const GroupFigures& group,
                         const std::vector<std::string>& lead) {
  if (!group.validation) return;
  const ValidationFigures& v = *group.validation;
  // The columns from expected to at_min_probability stay empty in these lines.
  auto line = [&](std::string_view section, std::string_view category,
                  const std::optional<double>& floor, std::string_view method,
                  std::array<std::string, 4> values) {
    // Two lead cells, section and category, then the other four lead cells make eight. Seven
    // blanks, the floor, the method and four values bring each line to 21. The blanks must match
    // the number of columns skipped, or every later value moves under the wrong head.
    std::vector<std::string> cells = {
        lead[0], lead[1], std::string(section), std::string(category), lead[2], lead[3],
        lead[4], lead[5]};
    cells.insert(cells.end(), 7, "");
    cells.insert(cells.end(), {optionalNumber(floor), std::string(method)});
    cells.insert(cells.end(), values.begin(), values.end());
    appendCsvLine(out, cells);
  };
  auto figure = [&](std::string_view section, std::string_view name, double floor,
                    const std::optional<Proportion>& p) {
    // The four values are the figure, its low and high ends, and a reason. The reason stays empty
    // here and is used only for a corrected share that could not be made.
    line(section, name, floor, kWilsonMethod,
         {p ? shortestNumber(p->value) : "", p ? shortestNumber(p->low) : "",
          p ? shortestNumber(p->high) : "", ""});
  };
  auto figures = [&](std::string_view section, double floor, const ErrorFigures& f) {
    figure(section, "error_coded", floor, f.errorCoded);
    figure(section, "error_coded_without_na", floor, f.errorCodedWithoutNa);
    figure(section, "na_coded", floor, f.naCoded);
    // The bias has no interval, so it names no method and leaves both ends empty.
    line(section, "error_gender_bias", floor, "", {optionalNumber(f.errorGenderBias), "", "", ""});
  };
  // Plain counts do not depend on a floor, so that cell stays empty.
  auto count = [&](std::string_view category, uint64_t value) {
    line("validation", category, std::nullopt, "", {whole(value), "", "", ""});
  };
  count("labelled", v.labelled);
  count("labelled_other_gender", v.otherGender);
  count("labelled_failed", v.labelledFailed);
  for (const Label truth : {Label::Female, Label::Male}) {
    for (const Predicted predicted : {Predicted::Female, Predicted::Male, Predicted::Unknown}) {
      // The label comes before the guess: confusion_female_unknown counts rows labelled female
      // whose guess was unknown or below the floor.
      const std::string name = std::string("confusion_") +
                               (truth == Label::Female ? "female_" : "male_") +
                               (predicted == Predicted::Female ? "female"
                                : predicted == Predicted::Male ? "male"
                                                               : "unknown");
      line("validation", name, summary.minProbability, "",
           {whole(v.confusion.at(truth, predicted)), "", "", ""});
    }
  }
  figures("validation", summary.minProbability, v.figures);
  // The sweep repeats the category names of the main figures, so a reader needs the section and
  // the floor to tell the lines apart.
  for (const SweepPoint& point : v.sweep) figures("sweep", point.minProbability, point.figures);
  line("validation", "best_min_probability", std::nullopt, "",
       {optionalNumber(v.bestMinProbability), "", "", ""});
  for (const bool female : {true, false}) {
    const CorrectedShare& share = female ? v.female : v.male;
    const std::string_view gender = female ? "female" : "male";
    const std::optional<double> naive =
        naiveShare(female ? group.female : group.male, group.answered);
    if (share.share) {
      line("corrected", gender, std::nullopt, kCorrectionMethod,
           {shortestNumber(share.share->value), shortestNumber(share.share->low),
            shortestNumber(share.share->high), ""});
    } else {
      // The line is written even without a share, with the reason in the last cell, so both
      // genders appear for each group with checks.
      line("corrected", gender, std::nullopt, kCorrectionMethod, {"", "", "", share.reason});
    }
    // Unlike JSON, which drops them when there is no share, CSV gives the naive share and both
    // counts either way. The counts then show how far the group was from a correction.
    line("corrected_naive", gender, std::nullopt, "", {optionalNumber(naive), "", "", ""});
    line("corrected_labelled", gender, std::nullopt, "", {whole(share.labelled), "", "", ""});
    line("corrected_unlabelled", gender, std::nullopt, "", {whole(share.unlabelled), "", "", ""});
  }
}
