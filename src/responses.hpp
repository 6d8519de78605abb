// The service's answers as records, and decoding a body into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ResponseDetails {
  std::string Duration;  // duration
};

struct GenderResponse {
  std::string FirstName;    // first_name
  std::string LastName;     // last_name
  std::string FullName;     // full_name
  std::string Email;        // email
  std::string Gender;       // gender
  double Probability = 0;   // probability
  ResponseDetails Details;  // details
};

struct CountryEntry {
  std::string CountryName;  // country_name
  std::string Country;      // country
  double Probability = 0;   // probability
};

struct CountryOfOriginResponse {
  std::string FirstName;                      // first_name
  std::string Gender;                         // gender
  double Probability = 0;                     // probability
  std::vector<CountryEntry> CountryOfOrigin;  // country_of_origin
  ResponseDetails Details;                    // details
};

struct MonthlyUsage {
  std::string Date;         // date
  int64_t CreditsUsed = 0;  // credits_used
};

struct StatsResponse {
  bool IsLimitReached = false;   // is_limit_reached
  int64_t RemainingCredits = 0;  // remaining_credits
  MonthlyUsage UsageLastMonth;   // usage_last_month
};

// Decodes a whole body into a record that starts out empty. Returns nullopt on
// success, else a description of what is wrong with the body.
std::optional<std::string> decodeResponse(std::string_view body, GenderResponse& record);
std::optional<std::string> decodeResponse(std::string_view body, CountryOfOriginResponse& record);
std::optional<std::string> decodeResponse(std::string_view body, StatsResponse& record);
