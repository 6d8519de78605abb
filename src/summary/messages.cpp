/*
 * Builds the texts of a summary run and prints none of them: refusals come back as Failure values
 * for the caller to return, notices and the version line as plain strings.
 */
#include "summary/messages.hpp"

#include "core/messages.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

std::string summaryVersionLine() {
  return "Nomira summary v" + std::string(Version);
}

Failure needsCsvResults(std::string_view option, std::string_view description) {
  return errorFailure(std::string(option) + " reads results in CSV; these are " +
                      std::string(description) + " (write them with -format csv)");
}

Failure resultsHaveTruthColumn(std::string_view column) {
  // The name is quoted within the sentence but stands bare after -truth, as an option's argument.
  return errorFailure("the results already have a column " + quote(column) +
                      ": fill it in and give -truth " + std::string(column));
}

std::string wholeSampleNotice(uint64_t answered, uint64_t asked) {
  return "All " + std::to_string(answered) + " answered rows are written: -sample " +
         std::to_string(asked) + " asks for as many or more";
}

// The seed is named even when the user gave none, because a draw from a random seed could not be
// repeated otherwise.
std::string drawnSampleNotice(uint64_t drawn, uint64_t answered, uint64_t seed) {
  return "Drew " + std::to_string(drawn) + " of " + std::to_string(answered) +
         " answered rows at random (-seed " + std::to_string(seed) + ")";
}
