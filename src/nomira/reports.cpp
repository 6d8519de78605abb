/*
 * Formats decoded records as text and passes each line to the sink as soon as it is built. The
 * views handed over point into temporaries or a reused buffer, so a sink must use or copy a line
 * before it returns. Texts from the answer mostly go through lineOf; lines made of short values
 * are simply concatenated.
 */
#include "nomira/reports.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/format.hpp"

namespace {

// Expects a fraction, not a percentage: 0.25 reaches formatWhole as 25, and the sign is added
// afterwards.
std::string percent(double fraction) {
  return formatWhole(100 * fraction) + "%";
}

// A line from its pieces, in a buffer of exactly its size: a text may be as
// large as the answer, and growing a copy of it piece by piece would take
// several times that.
std::string lineOf(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string line;
  line.reserve(size);
  for (std::string_view piece : pieces) line += piece;
  return line;
}

// An empty value drops the whole line, label included; Gender and Duration bypass this helper and
// so appear even when empty.
void namedLine(const LineSink& emit, const char* label, const std::string& value) {
  if (!value.empty()) emit(lineOf({label, value, "\n"}));
}

}  // namespace

void genderReport(const GenderResponse& response, const LineSink& emit) {
  emit("--- Result ---\n");
  namedLine(emit, "First Name: ", response.FirstName);
  namedLine(emit, "Last Name: ", response.LastName);
  namedLine(emit, "Full Name: ", response.FullName);
  namedLine(emit, "Email: ", response.Email);
  emit(lineOf({"Gender: ", response.Gender, "\n"}));
  emit("Accuracy: " + percent(response.Probability) + "\n");
  emit(lineOf({"Duration: ", response.Details.Duration, "\n"}));
}

void originReport(const CountryOfOriginResponse& response, const LineSink& emit) {
  emit("--- Result ---\n");
  emit(lineOf({"First Name: ", response.FirstName, "\n"}));
  // The string from percent is a temporary that lasts until this statement ends, so the view of it
  // stays valid while lineOf copies.
  emit(lineOf({"Gender: ", response.Gender, " (", percent(response.Probability), ")\n"}));
  emit("Countries of Origin:\n");
  // One buffer serves every country: assign overwrites the previous row, so the sink must be done
  // with it by then.
  std::string line;
  for (size_t index = 0; index < response.CountryOfOrigin.size(); ++index) {
    const CountryEntry entry = response.CountryOfOrigin[index];
    line.assign("  - ").append(entry.CountryName).append(" (").append(entry.Country);
    line.append("): ").append(percent(entry.Probability)).append("\n");
    emit(line);
  }
  emit(lineOf({"Duration: ", response.Details.Duration, "\n"}));
}

void statsReport(const StatsResponse& response, const LineSink& emit) {
  emit("--- Account Statistics ---\n");
  emit("Limit Reached: " + std::string(formatTruth(response.IsLimitReached)) + "\n");
  emit("Remaining Credits: " + formatInteger(response.RemainingCredits) + "\n");
  emit(lineOf({"Last Month Usage (", response.UsageLastMonth.Date,
               "): ", formatInteger(response.UsageLastMonth.CreditsUsed), " credits\n"}));
}
