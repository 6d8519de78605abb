// Decoding the service's three kinds of answer into their records.
#include "core/responses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// The problem's description, or nullopt when there is none.
std::optional<std::string> problemOf(const Expected<void, JsonProblem>& checked) {
  if (checked) return std::nullopt;
  return checked.failure().description;
}

struct FailureCase {
  std::string_view body;
  std::string_view description;
};

template <class Record>
void expectFailures(std::initializer_list<FailureCase> cases) {
  for (const FailureCase& c : cases) {
    Record record;
    EXPECT_EQ(problemOf(decodeResponse(c.body, record)), std::optional<std::string>(c.description))
        << c.body;
  }
}

// ---------------------------------------------------------------------------
// Gender answers

TEST(GenderResponse, FullAnswer) {
  GenderResponse record;
  const std::string_view body = R"({"first_name":"Theresa","gender":"female","probability":0.975,)"
                                R"("details":{"duration":"18ms"}})";
  ASSERT_EQ(problemOf(decodeResponse(body, record)), std::nullopt);
  EXPECT_EQ(record.FirstName, "Theresa");
  EXPECT_EQ(record.LastName, "");
  EXPECT_EQ(record.FullName, "");
  EXPECT_EQ(record.Email, "");
  EXPECT_EQ(record.Gender, "female");
  EXPECT_EQ(record.Probability, 0.975);
  EXPECT_EQ(record.Details.Duration, "18ms");
}

TEST(GenderResponse, EveryMemberFillsItsField) {
  GenderResponse record;
  const std::string_view body = R"({
    "first_name": "Anna", "last_name": "Example", "full_name": "Anna Example",
    "email": "anna@example.com", "gender": "female", "probability": 1,
    "details": {"duration": "5ms", "credits_used": 1}, "remaining_credits": 99
  })";
  ASSERT_EQ(problemOf(decodeResponse(body, record)), std::nullopt);
  EXPECT_EQ(record.FirstName, "Anna");
  EXPECT_EQ(record.LastName, "Example");
  EXPECT_EQ(record.FullName, "Anna Example");
  EXPECT_EQ(record.Email, "anna@example.com");
  EXPECT_EQ(record.Gender, "female");
  EXPECT_EQ(record.Probability, 1.0);
  EXPECT_EQ(record.Details.Duration, "5ms");
}

TEST(GenderResponse, LenientForms) {
  struct LenientCase {
    std::string_view body;
    std::string_view firstName;
    std::string_view gender;
    double probability;
  };
  const LenientCase cases[] = {
      {"null", "", "", 0},
      {"{}", "", "", 0},
      {"{\"gender\":\"male\"}\n", "", "male", 0},
      {R"({"GENDER":"male","First_Name":"Jo"})", "Jo", "male", 0},
      {R"({"first_name":null,"gender":"female","gender":null})", "", "female", 0},
      {R"({"first_name":""})", "", "", 0},
      {R"({"gender":"a\nb%"})", "", "a\nb%", 0},
      {R"({"probability":1e307})", "", "", 1e307},
      {R"({"probability":-0.001})", "", "", -0.001},
  };
  for (const LenientCase& c : cases) {
    GenderResponse record;
    ASSERT_EQ(problemOf(decodeResponse(c.body, record)), std::nullopt) << c.body;
    EXPECT_EQ(record.FirstName, c.firstName) << c.body;
    EXPECT_EQ(record.Gender, c.gender) << c.body;
    EXPECT_EQ(record.Probability, c.probability) << c.body;
  }
}

TEST(GenderResponse, Failures) {
  expectFailures<GenderResponse>({
      {"", "unexpected end of JSON input: expected a value"},
      {"<html><body>Bad gateway</body></html>",
       R"(invalid character "<" at offset 0: expected the beginning of a value)"},
      {R"([{"gender":"female"}])", "cannot decode array into the top-level value of type object"},
      {R"({"gender":"female"}x)", R"(invalid character "x" at offset 19: )"
                                  "expected nothing but white space after the top-level value"},
      {R"({"probability":"0.9"})", "cannot decode string into field probability of type number"},
      {R"({"probability":1e400})",
       "cannot decode number 1e400 into field probability of type number: out of range"},
      {R"({"details":{"duration":18}})",
       "cannot decode number 18 into field details.duration of type string"},
      {R"({"details":"18ms"})", "cannot decode string into field details of type object"},
      // A number for gender, then the body ends early: the early end is reported.
      {R"({"gender":5,"first_name":"Theresa")",
       "unexpected end of JSON input: expected ',' or '}' after an object member"},
  });
}

// ---------------------------------------------------------------------------
// Country-of-origin answers

TEST(CountryOfOriginResponse, FullAnswer) {
  CountryOfOriginResponse record;
  const std::string_view body = R"({
    "first_name": "Anna", "gender": "female", "probability": 0.98,
    "country_of_origin": [
      {"country_name": "Sweden", "country": "SE", "probability": 0.31},
      {"country_name": "Norway", "country": "NO", "probability": 0.12},
      {"country_name": "Finland", "country": "FI", "probability": 0.07}
    ],
    "details": {"duration": "21ms"}
  })";
  ASSERT_EQ(problemOf(decodeResponse(body, record)), std::nullopt);
  EXPECT_EQ(record.FirstName, "Anna");
  EXPECT_EQ(record.Gender, "female");
  EXPECT_EQ(record.Probability, 0.98);
  ASSERT_EQ(record.CountryOfOrigin.size(), 3u);
  const struct {
    std::string_view name, code;
    double probability;
  } expected[] = {{"Sweden", "SE", 0.31}, {"Norway", "NO", 0.12}, {"Finland", "FI", 0.07}};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(record.CountryOfOrigin[k].CountryName, expected[k].name);
    EXPECT_EQ(record.CountryOfOrigin[k].Country, expected[k].code);
    EXPECT_EQ(record.CountryOfOrigin[k].Probability, expected[k].probability);
  }
  EXPECT_EQ(record.Details.Duration, "21ms");
}

TEST(CountryOfOriginResponse, ListForms) {
  struct ListCase {
    std::string_view body;
    std::vector<std::string_view> codes;  // one per entry, in order
  };
  const ListCase cases[] = {
      {"{}", {}},
      {"null", {}},
      {R"({"country_of_origin":[]})", {}},
      {R"({"country_of_origin":null})", {}},
      // A null element leaves an empty entry that still counts.
      {R"({"country_of_origin":[null,{"country":"SE"}]})", {"", "SE"}},
      // Kept in the answer's order, not sorted.
      {R"({"country_of_origin":[{"country":"FI","probability":0.07},)"
       R"({"country":"SE","probability":0.31}]})",
       {"FI", "SE"}},
      {R"({"Country_Of_Origin":[{"COUNTRY":"SE"}]})", {"SE"}},
      // A second array refills the first entry by entry, to the second's length.
      {R"({"country_of_origin":[{"country":"SE"},{"country":"NO"}],)"
       R"("country_of_origin":[{"probability":0.5}]})",
       {"SE"}},
      {R"({"country_of_origin":[{"country":"SE"}],"country_of_origin":null})", {}},
      // A reused entry keeps what the later array does not set; null leaves it.
      {R"({"country_of_origin":[{"country":"SE"},{"country":"NO"},{"country":"FI"}],)"
       R"("country_of_origin":[{"country_name":"Sweden"},null,{"country":"DK"},{}]})",
       {"SE", "NO", "DK", ""}},
  };
  for (const ListCase& c : cases) {
    CountryOfOriginResponse record;
    ASSERT_EQ(problemOf(decodeResponse(c.body, record)), std::nullopt) << c.body;
    ASSERT_EQ(record.CountryOfOrigin.size(), c.codes.size()) << c.body;
    for (size_t k = 0; k < c.codes.size(); ++k) {
      EXPECT_EQ(record.CountryOfOrigin[k].Country, c.codes[k]) << c.body << " entry " << k;
    }
  }
}

// The compact list gives back exactly what was put in, whatever the texts'
// lengths, and keeps or adds entries as a vector would.
TEST(CountryList, KeepsEveryEntryExactly) {
  const std::string longName(300, 'n');
  const std::string nul("a\0b", 3);
  CountryList list = {{"Sweden", "SE", 0.31}, {"", "", -0.0}, {longName, nul, 1e300}, {"", "X", 0}};
  list.set(0, {"Sweden", "SE", 0.5});  // same texts, new number
  list.set(1, {longName, "", 2});      // texts where there were none
  list.set(3, {"", "", 0});            // texts removed
  list.resize(6);
  list.resize(5);
  const CountryEntry expected[] = {
      {"Sweden", "SE", 0.5}, {longName, "", 2}, {longName, nul, 1e300}, {"", "", 0}, {"", "", 0}};
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t k = 0; k < list.size(); ++k) {
    const CountryEntry entry = list[k];
    EXPECT_EQ(entry.CountryName, expected[k].CountryName) << "entry " << k;
    EXPECT_EQ(entry.Country, expected[k].Country) << "entry " << k;
    EXPECT_EQ(entry.Probability, expected[k].Probability) << "entry " << k;
  }
  list.resize(0);
  EXPECT_TRUE(list.empty());
}

TEST(CountryOfOriginResponse, Failures) {
  expectFailures<CountryOfOriginResponse>({
      {R"({"country_of_origin":{"country":"SE"}})",
       "cannot decode object into field country_of_origin of type array"},
      {R"({"country_of_origin":"SE"})",
       "cannot decode string into field country_of_origin of type array"},
      {R"({"country_of_origin":true})",
       "cannot decode boolean true into field country_of_origin of type array"},
      {R"({"country_of_origin":[{"country":"SE"},"NO"]})",
       "cannot decode string into an element of field country_of_origin of type object"},
      {R"({"country_of_origin":[{"country":"SE","probability":"high"}]})",
       "cannot decode string into field country_of_origin.probability of type number"},
      {R"({"country_of_origin":[{"country_name":1}],"gender":2})",
       "cannot decode number 1 into field country_of_origin.country_name of type string"},
      {R"({"details":{"duration":[]}})",
       "cannot decode array into field details.duration of type string"},
  });
}

// ---------------------------------------------------------------------------
// Statistics answers

TEST(StatsResponse, FullAnswer) {
  StatsResponse record;
  const std::string_view body = R"({"is_limit_reached":false,"remaining_credits":850,)"
                                R"("usage_last_month":{"date":"2024-05","credits_used":150}})";
  ASSERT_EQ(problemOf(decodeResponse(body, record)), std::nullopt);
  EXPECT_FALSE(record.IsLimitReached);
  EXPECT_EQ(record.RemainingCredits, 850);
  EXPECT_EQ(record.UsageLastMonth.Date, "2024-05");
  EXPECT_EQ(record.UsageLastMonth.CreditsUsed, 150);
}

TEST(StatsResponse, Values) {
  struct StatsCase {
    std::string_view body;
    bool limitReached;
    int64_t remaining;
    std::string_view date;
    int64_t used;
  };
  const StatsCase cases[] = {
      {"null", false, 0, "", 0},
      {"{}", false, 0, "", 0},
      {R"({"is_limit_reached":true,"remaining_credits":-5})", true, -5, "", 0},
      {R"({"usage_last_month":null,"remaining_credits":null})", false, 0, "", 0},
      {R"({"usage_last_month":{"credits_used":1},"usage_last_month":{"date":"2024-04"}})", false, 0,
       "2024-04", 1},
      {R"({"remaining_credits":-9223372036854775808})", false, INT64_MIN, "", 0},
  };
  for (const StatsCase& c : cases) {
    StatsResponse record;
    ASSERT_EQ(problemOf(decodeResponse(c.body, record)), std::nullopt) << c.body;
    EXPECT_EQ(record.IsLimitReached, c.limitReached) << c.body;
    EXPECT_EQ(record.RemainingCredits, c.remaining) << c.body;
    EXPECT_EQ(record.UsageLastMonth.Date, c.date) << c.body;
    EXPECT_EQ(record.UsageLastMonth.CreditsUsed, c.used) << c.body;
  }
}

TEST(StatsResponse, Failures) {
  expectFailures<StatsResponse>({
      {R"({"is_limit_reached":"true"})",
       "cannot decode string into field is_limit_reached of type boolean"},
      {R"({"is_limit_reached":0})",
       "cannot decode number 0 into field is_limit_reached of type boolean"},
      {R"({"remaining_credits":12.0})",
       "cannot decode number 12.0 into field remaining_credits of type integer: not a whole "
       "number"},
      {R"({"remaining_credits":1e3})",
       "cannot decode number 1e3 into field remaining_credits of type integer: not a whole number"},
      {R"({"remaining_credits":9223372036854775808})",
       "cannot decode number 9223372036854775808 into field remaining_credits of type integer: out "
       "of range"},
      {R"({"remaining_credits":"850"})",
       "cannot decode string into field remaining_credits of type integer"},
      {R"({"usage_last_month":"2024-05"})",
       "cannot decode string into field usage_last_month of type object"},
      {R"({"usage_last_month":[]})",
       "cannot decode array into field usage_last_month of type object"},
      {R"({"usage_last_month":{"date":"2024-05","credits_used":1.5}})",
       "cannot decode number 1.5 into field usage_last_month.credits_used of type integer: not a "
       "whole number"},
  });
}

}  // namespace
