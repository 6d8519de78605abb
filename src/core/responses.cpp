// Field tables for the service's answers. Each row names the JSON member, the
// kind of value it takes and the field it fills; the generic reader does the
// rest, the same way for every record and for the entries of a list.
#include "core/responses.hpp"

#include <string_view>

#include "core/json_reader.hpp"

namespace {

// Shared by the gender and country tables, whose "details" rows pass it along for the nested
// record, so a row added here affects both answers.
constexpr JsonField kDetailsFields[] = {
    jsonField<&ResponseDetails::Duration, JsonKind::Text>("duration"),
};

constexpr JsonField kGenderFields[] = {
    jsonField<&GenderResponse::FirstName, JsonKind::Text>("first_name"),
    jsonField<&GenderResponse::LastName, JsonKind::Text>("last_name"),
    jsonField<&GenderResponse::FullName, JsonKind::Text>("full_name"),
    jsonField<&GenderResponse::Email, JsonKind::Text>("email"),
    jsonField<&GenderResponse::Gender, JsonKind::Text>("gender"),
    jsonField<&GenderResponse::Probability, JsonKind::Float64>("probability"),
    jsonField<&GenderResponse::Details, JsonKind::Record>("details", kDetailsFields),
};

constexpr JsonField kCountryEntryFields[] = {
    jsonField<&CountryEntry::CountryName, JsonKind::Text>("country_name"),
    jsonField<&CountryEntry::Country, JsonKind::Text>("country"),
    jsonField<&CountryEntry::Probability, JsonKind::Float64>("probability"),
};

constexpr JsonField kCountryOfOriginFields[] = {
    jsonField<&CountryOfOriginResponse::FirstName, JsonKind::Text>("first_name"),
    jsonField<&CountryOfOriginResponse::Gender, JsonKind::Text>("gender"),
    jsonField<&CountryOfOriginResponse::Probability, JsonKind::Float64>("probability"),
    jsonField<&CountryOfOriginResponse::CountryOfOrigin, JsonKind::List>("country_of_origin",
                                                                         kCountryEntryFields),
    jsonField<&CountryOfOriginResponse::Details, JsonKind::Record>("details", kDetailsFields),
};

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

// Writes seven bits per byte, lowest first, with the top bit set on all but the last byte: 300
// becomes 0xAC 0x02. The loop tests at its end so that a length of zero still writes one byte.
void appendLength(std::string& out, size_t length) {
  do {
    const auto low = static_cast<unsigned char>(length & 0x7f);
    length >>= 7;
    out += static_cast<char>(length != 0 ? (low | 0x80) : low);
  } while (length != 0);
}

// Reads a length written by appendLength at `pos` and moves past it.
size_t readLength(std::string_view texts, size_t& pos) {
  // Rebuilds the value from the low end: 0xAC 0x02 gives 44 + (2 << 7) = 300. The loop conditions
  // stop it at the end of the buffer and before a shift of 64 or more, which would be undefined.
  size_t length = 0;
  for (unsigned shift = 0; pos < texts.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(texts[pos++]);
    length |= static_cast<size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return length;
}

}  // namespace

CountryList::CountryList(std::initializer_list<CountryEntry> entries) {
  // The slots must exist before the loop, because set writes into a slot and does not add one.
  slots_.resize(entries.size());
  size_t index = 0;
  for (const CountryEntry& entry : entries) set(index++, entry);
}

// Assembles the entry from its slot and the shared text buffer. The index is not checked, so it
// must be below the number of slots.
CountryEntry CountryList::operator[](size_t index) const {
  const Slot& slot = slots_[index];
  CountryEntry entry;
  entry.Probability = slot.probability;
  if (slot.texts != 0) {
    const std::string_view texts = texts_;
    // Slots store the offset plus one, which leaves zero free to mean that both texts are empty.
    size_t pos = static_cast<size_t>(slot.texts - 1);
    const size_t nameLength = readLength(texts, pos);
    const size_t codeLength = readLength(texts, pos);
    entry.CountryName = texts.substr(pos, nameLength);
    entry.Country = texts.substr(pos + nameLength, codeLength);
  }
  return entry;
}

void CountryList::set(size_t index, const CountryEntry& entry) {
  Slot& slot = slots_[index];
  slot.probability = entry.Probability;
  // Two empty texts take no buffer space. Bytes the slot pointed to earlier stay in texts_, merely
  // no longer referenced by it.
  if (entry.CountryName.empty() && entry.Country.empty()) {
    slot.texts = 0;
    return;
  }
  // Setting the same texts again must not grow the buffer. The probability is already stored by
  // now, so returning early loses nothing.
  const CountryEntry current = (*this)[index];
  if (current.CountryName == entry.CountryName && current.Country == entry.Country) return;
  // Taken before the appends, so it marks where this record begins. In an empty buffer "Norway"
  // and "NO" get 1 and occupy 1 + 1 + 6 + 2 = 10 bytes, so the next record gets 11. The order of
  // lengths and texts must match what operator[] reads.
  slot.texts = texts_.size() + 1;
  appendLength(texts_, entry.CountryName.size());
  appendLength(texts_, entry.Country.size());
  texts_ += entry.CountryName;
  texts_ += entry.Country;
}

// The record's type selects the overload and so the table. Table and struct have to match, since
// the rows are bound to that struct's members.
Expected<void, JsonProblem> decodeResponse(std::string_view body, GenderResponse& record) {
  return decodeJson(body, kGenderFields, &record);
}

Expected<void, JsonProblem> decodeResponse(std::string_view body, CountryOfOriginResponse& record) {
  return decodeJson(body, kCountryOfOriginFields, &record);
}

Expected<void, JsonProblem> decodeResponse(std::string_view body, StatsResponse& record) {
  return decodeJson(body, kStatsFields, &record);
}
