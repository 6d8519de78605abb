#include "core/service.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"

namespace {

const GenderQuery kEverything = {
    {"Anna", "Anna Example", "a@example.com"}, "DE", "de-DE", "10.0.0.1"};

TEST(Service, EachQueryHasItsRouteAndPayload) {
  const struct {
    std::string_view name;
    QueryKind kind;
    GenderQuery values;
    Route route;
    std::string_view payload;  // as written on the wire; empty for no body
  } cases[] = {
      {"gender: the first name wins, narrowing members follow",
       QueryKind::Gender,
       kEverything,
       {"POST", "/v2/gender"},
       R"({"country":"DE","first_name":"Anna","ip":"10.0.0.1","locale":"de-DE"})"},
      {"gender: the full name without a first name",
       QueryKind::Gender,
       {{"", "Anna Example", "a@example.com"}, "", "", ""},
       {"POST", "/v2/gender"},
       R"({"full_name":"Anna Example"})"},
      {"gender: the email last, empty narrowing members left out",
       QueryKind::Gender,
       {{"", "", "a@example.com"}, "", "sv", ""},
       {"POST", "/v2/gender"},
       R"({"email":"a@example.com","locale":"sv"})"},
      {"gender: blanks are values",
       QueryKind::Gender,
       {{" ", "", ""}, " ", "", ""},
       {"POST", "/v2/gender"},
       R"({"country":" ","first_name":" "})"},
      {"origin: every identifier, no narrowing",
       QueryKind::Origin,
       kEverything,
       {"POST", "/v2/country-of-origin"},
       R"({"email":"a@example.com","first_name":"Anna","full_name":"Anna Example"})"},
      {"origin: only the identifiers given",
       QueryKind::Origin,
       {{"", "Anna Example", ""}, "DE", "", ""},
       {"POST", "/v2/country-of-origin"},
       R"({"full_name":"Anna Example"})"},
      {"stats: no body", QueryKind::Stats, kEverything, {"GET", "/v2/statistic"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(routeOf(c.kind), c.route);
    std::string payload;
    if (c.kind == QueryKind::Gender) payload = writeJsonObject(genderPayload(c.values));
    if (c.kind == QueryKind::Origin) payload = writeJsonObject(originPayload(c.values.who));
    EXPECT_EQ(payload, c.payload);
  }
}

TEST(Service, OnlyTwoHundredsAreAnswers) {
  const struct {
    long status;
    std::optional<std::string_view> message;  // nullopt: the body is the answer
  } cases[] = {
      {199, "API Error (199): {\"error\":\"x\"}"},
      {200, std::nullopt},
      {299, std::nullopt},
      {300, "API Error (300): {\"error\":\"x\"}"},
      {401, "API Error (401): {\"error\":\"x\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(isSuccess(c.status), !c.message);
    const Expected<std::string> body = successBody(c.status, "{\"error\":\"x\"}");
    ASSERT_EQ(body.ok(), !c.message);
    if (body) {
      EXPECT_EQ(*body, "{\"error\":\"x\"}");
    } else {
      EXPECT_EQ(body.failure().message, *c.message);
      EXPECT_EQ(body.failure().status, 1);
    }
  }
  EXPECT_EQ(apiErrorMessage(503, ""), "API Error (503): ");
}

TEST(Service, UndecodableAnswersNameTheirFlaw) {
  const struct {
    std::string_view body;
    std::string_view message;
  } cases[] = {
      {"", "Error parsing JSON: unexpected end of JSON input: expected a value"},
      {"<html>",
       "Error parsing JSON: invalid character \"<\" at offset 0: expected the beginning of a "
       "value"},
      {R"({"remaining_credits":"9"})",
       "Error parsing JSON: cannot decode string into field remaining_credits of type integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Expected<StatsResponse> stats = decodeAnswer<StatsResponse>(c.body);
    ASSERT_FALSE(stats.ok());
    EXPECT_EQ(stats.failure().message, c.message);
    EXPECT_EQ(stats.failure().status, 1);
  }
  const Expected<StatsResponse> stats = decodeAnswer<StatsResponse>(R"({"remaining_credits":9})");
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->RemainingCredits, 9);
  EXPECT_EQ(answerFailure(JsonProblem{"why"}).message, "Error parsing JSON: why");
}

TEST(Service, EndpointsNeedAnHttpsBase) {
  const struct {
    std::string base;
    std::optional<std::string_view> address;  // nullopt: refused
  } cases[] = {
      {"https://api.test", "https://api.test/v2/gender"},
      {"https://api.test//", "https://api.test/v2/gender"},
      {"HTTPS://api.test", "HTTPS://api.test/v2/gender"},
      {"https://", std::nullopt},
      {"http://api.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const Expected<std::string> address = endpoint(c.base, "/v2/gender");
    ASSERT_EQ(address.ok(), c.address.has_value());
    if (address) {
      EXPECT_EQ(*address, *c.address);
    } else {
      EXPECT_EQ(address.failure().message, "Error: NOMIRA_BASE_URL must be an https:// address.");
    }
  }
}

}  // namespace
