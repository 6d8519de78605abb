/*
 * Formats decoded records as text, calling the sink once per line in the order the user reads
 * them. The lines are temporaries or one reused buffer, so the sink may not keep a view after it
 * returns. Values come straight from the record, with numbers and truth values going through the
 * shared format helpers.
 */
#include "reports.hpp"

#include <string>

#include "format.hpp"

namespace {

// Multiplies before formatting, so a probability of 0.5 is given to formatWhole as 50.
std::string percent(double fraction) {
  return formatWhole(100 * fraction) + "%";
}

// Skips the line when the answer left the name empty, so a query by email need not show blank name
// lines.
void namedLine(const LineSink& emit, const char* label, const std::string& value) {
  if (!value.empty()) emit(label + value + "\n");
}

}  // namespace

void genderReport(const GenderResponse& response, const LineSink& emit) {
  emit("--- Result ---\n");
  namedLine(emit, "First Name: ", response.FirstName);
  namedLine(emit, "Last Name: ", response.LastName);
  namedLine(emit, "Full Name: ", response.FullName);
  namedLine(emit, "Email: ", response.Email);
  emit("Gender: " + response.Gender + "\n");
  emit("Accuracy: " + percent(response.Probability) + "\n");
  emit("Duration: " + response.Details.Duration + "\n");
}

void originReport(const CountryOfOriginResponse& response, const LineSink& emit) {
  emit("--- Result ---\n");
  emit("First Name: " + response.FirstName + "\n");
  emit("Gender: " + response.Gender + " (" + percent(response.Probability) + ")\n");
  emit("Countries of Origin:\n");
  // Declared outside the loop so that its storage can be reused from row to row; assign discards
  // the previous country's text before the new one is appended.
  std::string line;
  for (const CountryEntry& entry : response.CountryOfOrigin) {
    line.assign("  - ").append(entry.CountryName).append(" (").append(entry.Country);
    line.append("): ").append(percent(entry.Probability)).append("\n");
    emit(line);
  }
  emit("Duration: " + response.Details.Duration + "\n");
}

void statsReport(const StatsResponse& response, const LineSink& emit) {
  emit("--- Account Statistics ---\n");
  emit("Limit Reached: " + std::string(formatTruth(response.IsLimitReached)) + "\n");
  emit("Remaining Credits: " + formatInteger(response.RemainingCredits) + "\n");
  emit("Last Month Usage (" + response.UsageLastMonth.Date +
       "): " + formatInteger(response.UsageLastMonth.CreditsUsed) + " credits\n");
}
