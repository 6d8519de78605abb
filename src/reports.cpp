#include "reports.hpp"

#include "format.hpp"

namespace {

std::string percent(double fraction) {
  return formatWhole(100 * fraction) + "%";
}

void addNamedLine(std::vector<std::string>& lines, const char* label, const std::string& value) {
  if (!value.empty()) lines.push_back(label + value + "\n");
}

}  // namespace

std::vector<std::string> genderReport(const GenderResponse& response) {
  std::vector<std::string> lines{"--- Result ---\n"};
  addNamedLine(lines, "First Name: ", response.FirstName);
  addNamedLine(lines, "Last Name: ", response.LastName);
  addNamedLine(lines, "Full Name: ", response.FullName);
  addNamedLine(lines, "Email: ", response.Email);
  lines.push_back("Gender: " + response.Gender + "\n");
  lines.push_back("Accuracy: " + percent(response.Probability) + "\n");
  lines.push_back("Duration: " + response.Details.Duration + "\n");
  return lines;
}

std::vector<std::string> originReport(const CountryOfOriginResponse& response) {
  std::vector<std::string> lines{
      "--- Result ---\n",
      "First Name: " + response.FirstName + "\n",
      "Gender: " + response.Gender + " (" + percent(response.Probability) + ")\n",
      "Countries of Origin:\n",
  };
  for (const CountryEntry& entry : response.CountryOfOrigin) {
    lines.push_back("  - " + entry.CountryName + " (" + entry.Country +
                    "): " + percent(entry.Probability) + "\n");
  }
  lines.push_back("Duration: " + response.Details.Duration + "\n");
  return lines;
}

std::vector<std::string> statsReport(const StatsResponse& response) {
  return {
      "--- Account Statistics ---\n",
      "Limit Reached: " + std::string(formatTruth(response.IsLimitReached)) + "\n",
      "Remaining Credits: " + formatInteger(response.RemainingCredits) + "\n",
      "Last Month Usage (" + response.UsageLastMonth.Date +
          "): " + formatInteger(response.UsageLastMonth.CreditsUsed) + " credits\n",
  };
}
