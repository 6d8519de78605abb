// Field tables for the service's answers. Each row names the JSON member, the
// kind of value it takes and the field it fills; the generic reader does the
// rest, the same way for every record and for the entries of a list.
#include "responses.hpp"

#include "json_reader.hpp"

namespace {

// Shared by the gender and origin tables, and placed above them because a table must be declared
// before a row can refer to it.
constexpr JsonField kDetailsFields[] = {
    jsonField<&ResponseDetails::Duration, JsonKind::Text>("duration"),
};

// Each row ties a field to its kind at compile time. The reader learns of fields only through this
// table, so a member added to GenderResponse without a row here keeps its default value.
constexpr JsonField kGenderFields[] = {
    jsonField<&GenderResponse::FirstName, JsonKind::Text>("first_name"),
    jsonField<&GenderResponse::LastName, JsonKind::Text>("last_name"),
    jsonField<&GenderResponse::FullName, JsonKind::Text>("full_name"),
    jsonField<&GenderResponse::Email, JsonKind::Text>("email"),
    jsonField<&GenderResponse::Gender, JsonKind::Text>("gender"),
    jsonField<&GenderResponse::Probability, JsonKind::Float64>("probability"),
    jsonField<&GenderResponse::Details, JsonKind::Record>("details", kDetailsFields),
};

// Describes one element of the list, not the list itself.
constexpr JsonField kCountryEntryFields[] = {
    jsonField<&CountryEntry::CountryName, JsonKind::Text>("country_name"),
    jsonField<&CountryEntry::Country, JsonKind::Text>("country"),
    jsonField<&CountryEntry::Probability, JsonKind::Float64>("probability"),
};

// The List and Record rows carry a table of their own for what is nested in them, so equal names
// at different levels do not clash. In {"probability": 0.9, "country_of_origin": [{"probability":
// 0.4}]} the 0.9 fills the response's Probability and the 0.4 that of the first entry.
constexpr JsonField kCountryOfOriginFields[] = {
    jsonField<&CountryOfOriginResponse::FirstName, JsonKind::Text>("first_name"),
    jsonField<&CountryOfOriginResponse::Gender, JsonKind::Text>("gender"),
    jsonField<&CountryOfOriginResponse::Probability, JsonKind::Float64>("probability"),
    jsonField<&CountryOfOriginResponse::CountryOfOrigin, JsonKind::List>("country_of_origin",
                                                                         kCountryEntryFields),
    jsonField<&CountryOfOriginResponse::Details, JsonKind::Record>("details", kDetailsFields),
};

// Credits are read as Int64 to match their int64_t fields, where probabilities are Float64.
constexpr JsonField kMonthlyUsageFields[] = {
    jsonField<&MonthlyUsage::Date, JsonKind::Text>("date"),
    jsonField<&MonthlyUsage::CreditsUsed, JsonKind::Int64>("credits_used"),
};

constexpr JsonField kStatsFields[] = {
    jsonField<&StatsResponse::IsLimitReached, JsonKind::Truth>("is_limit_reached"),
    jsonField<&StatsResponse::RemainingCredits, JsonKind::Int64>("remaining_credits"),
    jsonField<&StatsResponse::UsageLastMonth, JsonKind::Record>("usage_last_month",
                                                                kMonthlyUsageFields),
};

}  // namespace

// The table and the record's address are separate arguments, so each overload must pair a record
// with the table written for its type. Callers such as the respond template just pass their
// record, and overload resolution picks the table.
std::optional<std::string> decodeResponse(std::string_view body, GenderResponse& record) {
  return decodeJson(body, kGenderFields, &record);
}

std::optional<std::string> decodeResponse(std::string_view body, CountryOfOriginResponse& record) {
  return decodeJson(body, kCountryOfOriginFields, &record);
}

std::optional<std::string> decodeResponse(std::string_view body, StatsResponse& record) {
  return decodeJson(body, kStatsFields, &record);
}
