/*
 * Builds the paragraph by joining sentences, each made by its own helper from the finished
 * Summary. Row counts and uncorrected shares come first; the checks and the correction follow only
 * if the first group has at least one labelled row. summary.groups must not be empty, because its
 * first element is read as the total and the later ones as the groups of byColumn. checksSentence
 * reads the first group's validation without testing for it and so relies on the test in
 * methodsParagraph.
 */
#include "summary/methods_paragraph.hpp"

#include "core/text.hpp"
#include "summary/figure_text.hpp"
#include "summary/validation_report.hpp"

namespace {

std::string whole(uint64_t value) {
  return std::to_string(value);
}

std::string range(double low, double high) {
  return percentText(low) + " to " + percentText(high);
}

std::string figure(const std::optional<Proportion>& p, std::string_view name) {
  // A missing proportion still yields a phrase with its name, so the sentence around it stays
  // whole.
  if (!p) return "- (" + std::string(name) + ", no rows)";
  return percentText(p->value) + " (" + std::string(name) + ", " + range(p->low, p->high) + ")";
}

std::string naiveShares(const GroupFigures& group) {
  auto share = [&](const Estimate& estimate) {
    std::string text = percentOf(estimate.expected, group.answered).value_or("-") + "%";
    // The bounds are numbers of rows, like expected, and become fractions here: 40 and 60 of 200
    // answered rows read "20.0% to 30.0%". Testing answered first keeps the division from a zero
    // divisor.
    if (estimate.low && estimate.high && group.answered > 0) {
      const auto rows = static_cast<double>(group.answered);
      text += " (95% interval " + range(*estimate.low / rows, *estimate.high / rows) + ")";
    }
    return text;
  };
  return "women's names " + share(group.female) + " and men's names " + share(group.male);
}

std::string correctedShares(const GroupFigures& group) {
  // The group must have a validation, since nothing here tests for one.
  const ValidationFigures& v = *group.validation;
  // One missing share withholds both. If both are missing, the reason given is the one for women.
  if (!v.female.share || !v.male.share) {
    return "no corrected share (" + (v.female.share ? v.male.reason : v.female.reason) + ")";
  }
  auto share = [&](const CorrectedShare& corrected, const Estimate& naive) {
    return percentText(corrected.share->value) + " (95% interval " +
           range(corrected.share->low, corrected.share->high) + "; " +
           percentText(naiveShare(naive, group.answered).value_or(0)) + " before correction)";
  };
  return "women " + share(v.female, group.female) + " and men " + share(v.male, group.male);
}

std::string rowsSentence(const GroupFigures& all) {
  return "Of " + whole(all.rows) + " rows, " + whole(all.answered) +
         " were answered by the service and " + whole(all.failed) + " failed; " +
         whole(all.withoutGender) + (all.withoutGender == 1 ? " answer" : " answers") +
         " gave no gender. ";
}

std::string naiveSentence(const Summary& summary) {
  return "Summing each answered row's probability of each gender, the expected shares were " +
         naiveShares(summary.groups.front()) +
         ", with 95% intervals by the normal approximation, the variance being the sum of "
         "p(1-p), which covers only the uncertainty of the guesses given their probabilities. ";
}

std::string checksSentence(const Summary& summary) {
  const ValidationFigures& v = *summary.groups.front().validation;
  // Rows labelled with another gender are counted apart from labelled, so the total is the sum: 95
  // and 5 give 100 rows.
  std::string text = "A simple random sample of the answered rows was labelled by hand: " +
                     whole(v.labelled + v.otherGender) + " rows, " + whole(v.labelled) +
                     " labelled female or male and " + whole(v.otherGender) +
                     " with another gender. ";
  // The threshold is written as a probability, such as 0.8, while the rates after it are
  // percentages.
  text +=
      "Counting a guess below a probability of " + shortestNumber(summary.minProbability) +
      " as unknown, the guesses were wrong or unknown for " +
      figure(v.figures.errorCoded, "error_coded") +
      " of the rows labelled female or male, wrong for " +
      figure(v.figures.errorCodedWithoutNa, "error_coded_without_na") +
      " of those given a gender, and unknown for " + figure(v.figures.naCoded, "na_coded") +
      ", with 95% Wilson score intervals (Wilson 1927); the gender bias (error_gender_bias) was " +
      (v.figures.errorGenderBias ? percentText(*v.figures.errorGenderBias) : "-") + ". ";
  return text;
}

std::string correctionSentence(const Summary& summary) {
  std::string text =
      "The shares were corrected by prediction-powered inference (Angelopoulos et al., Science "
      "2023), which assumes that the labelled rows are a simple random sample of each group's "
      "answered rows: " +
      correctedShares(summary.groups.front()) + ".";
  if (summary.byColumn && summary.groups.size() > 1) {
    text += " By " + quote(*summary.byColumn) + ":";
    // Group 0 is the total, already given in the sentence above, so the list starts at 1 and a
    // semicolon precedes each group after that one.
    for (size_t k = 1; k < summary.groups.size(); ++k) {
      text += (k > 1 ? "; " : " ") + groupLabel(summary.groups[k]) + ", " +
              correctedShares(summary.groups[k]);
    }
    text += ".";
  }
  return text;
}

}  // namespace

std::string methodsParagraph(const Summary& summary) {
  const GroupFigures& all = summary.groups.front();
  std::string text = rowsSentence(all) + naiveSentence(summary);
  // The test for a validation comes first because the counts are read through it. Labels of
  // another gender alone are enough to go on: 0 labelled and 3 of another gender still lead to the
  // checks.
  if (!all.validation || all.validation->labelled + all.validation->otherGender == 0) {
    return text + "The figures were not checked against labelled rows.\n";
  }
  return text + checksSentence(summary) + correctionSentence(summary) + "\n";
}
