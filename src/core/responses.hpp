// The service's answers as records, and decoding a body into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"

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

// The entries of country_of_origin, kept compact: a large answer holds
// millions of them, and an entry costs 16 bytes here (plus its texts, when it
// has any) against over 70 as a CountryEntry. Entries are read and written
// whole, as CountryEntry values.
class CountryList {
 public:
  using Entry = CountryEntry;

  CountryList() = default;
  CountryList(std::initializer_list<CountryEntry> entries);

  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  CountryEntry operator[](size_t index) const;
  // Keeps the first `count` entries and adds empty ones up to it.
  void resize(size_t count) { slots_.resize(count); }
  void set(size_t index, const CountryEntry& entry);

 private:
  struct Slot {
    double probability = 0;
    uint64_t texts = 0;  // 0: both texts empty; else 1 + where they start in texts_
  };
  std::vector<Slot> slots_;
  // For each entry with a text: the two lengths (7 bits a byte, low first),
  // then the name and the code. A replaced entry's old texts stay unused.
  std::string texts_;
};

struct CountryOfOriginResponse {
  std::string FirstName;        // first_name
  std::string Gender;           // gender
  double Probability = 0;       // probability
  CountryList CountryOfOrigin;  // country_of_origin
  ResponseDetails Details;      // details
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

// Decodes a whole body into a record that starts out empty. Returns nothing
// on success, else a description of what is wrong with the body.
[[nodiscard]] Expected<void, JsonProblem> decodeResponse(std::string_view body,
                                                         GenderResponse& record);
[[nodiscard]] Expected<void, JsonProblem> decodeResponse(std::string_view body,
                                                         CountryOfOriginResponse& record);
[[nodiscard]] Expected<void, JsonProblem> decodeResponse(std::string_view body,
                                                         StatsResponse& record);
