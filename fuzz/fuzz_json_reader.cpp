// Fuzzes the JSON reader with arbitrary bodies.
//
// - The three answer decoders survive every body, leave the record untouched
//   when the body is malformed, and only ever produce valid UTF-8 texts and
//   printable descriptions.
// - validateJson agrees with an independent strict parser wherever our
//   reading rules and RFC 8259 coincide, and the top-level members of the
//   gender and statistics answers are bound to what that parser reads.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/responses.hpp"
#include "core/text.hpp"

#include "fuzz_support.hpp"

namespace {

using Json = nlohmann::json;

// The reader's own nesting limit; deeper bodies are refused on purpose.
constexpr size_t kMaxDepth = 10000;

// Checked by hand rather than by the core's check, so that the two
// cannot share a mistake.
bool isUtf8ByHand(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(text.substr(pos), codePoint);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// Descriptions go straight into messages, so they must stay printable ASCII
// and short whatever the body holds.
void checkDescription(const std::string& description) {
  check(!description.empty() && description.size() < 1000, "description length", description);
  for (const char c : description) {
    check(c >= 0x20 && c < 0x7f, "description is printable ASCII", description);
  }
}

// ---------------------------------------------------------------------------
// When the comparison with RFC 8259 is meaningful.

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<unsigned> escapeUnit(std::string_view body, size_t backslash) {
  if (backslash + 6 > body.size() || body[backslash] != '\\' || body[backslash + 1] != 'u') {
    return std::nullopt;
  }
  unsigned value = 0;
  for (size_t k = backslash + 2; k < backslash + 6; ++k) {
    if (!isHex(body[k])) return std::nullopt;
    const char c = body[k];
    value = value << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// True when some \u escape is a surrogate without its partner. Our reader
// replaces those by U+FFFD; a strict parser refuses them. A backslash outside
// a string makes both refuse the body anyway, so escapes are paired up
// without tracking where strings begin.
bool hasLoneSurrogateEscape(std::string_view body) {
  size_t pos = 0;
  while ((pos = body.find('\\', pos)) != std::string_view::npos) {
    const std::optional<unsigned> unit = escapeUnit(body, pos);
    if (!unit) {
      pos += 2;
      continue;
    }
    if (*unit >= 0xdc00 && *unit <= 0xdfff) return true;
    if (*unit >= 0xd800 && *unit <= 0xdbff) {
      const std::optional<unsigned> low = escapeUnit(body, pos + 6);
      if (!low || *low < 0xdc00 || *low > 0xdfff) return true;
      pos += 12;
      continue;
    }
    pos += 6;
  }
  return false;
}

// The deepest nesting of brackets outside strings. Up to the first flaw of a
// body this is exactly the depth the validator sees.
size_t nestingDepth(std::string_view body) {
  size_t depth = 0;
  size_t deepest = 0;
  bool inString = false;
  for (size_t pos = 0; pos < body.size(); ++pos) {
    const char c = body[pos];
    if (inString) {
      if (c == '\\') {
        ++pos;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// ---------------------------------------------------------------------------
// The independent parser, through its event interface.

// Records the top-level members of an object body and the first error.
class Collector : public nlohmann::json_sax<Json> {
 public:
  struct Member {
    std::string key;
    enum class Kind { Null, Truth, Signed, Unsigned, Float, String, Container } kind;
    std::string text;
    bool truth = false;
    int64_t whole = 0;
    uint64_t unsignedWhole = 0;
    double number = 0;
  };

  bool topIsObject = false;
  std::vector<Member> members;
  int errorId = 0;
  size_t errorPosition = 0;
  std::string errorToken;

  bool null() override { return scalar({.kind = Member::Kind::Null}); }
  bool boolean(bool value) override {
    return scalar({.kind = Member::Kind::Truth, .truth = value});
  }
  bool number_integer(number_integer_t value) override {
    return scalar({.kind = Member::Kind::Signed, .whole = value});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar({.kind = Member::Kind::Unsigned, .unsignedWhole = value});
  }
  bool number_float(number_float_t value, const string_t&) override {
    return scalar({.kind = Member::Kind::Float, .number = value});
  }
  bool string(string_t& value) override {
    return scalar({.kind = Member::Kind::String, .text = value});
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    return open();
  }
  bool key(string_t& value) override {
    if (depth_ == 1) key_ = value;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& error) override {
    errorId = error.id;
    errorPosition = position;
    errorToken = lastToken;
    return false;
  }

 private:
  bool scalar(Member member) {
    if (depth_ == 1 && topIsObject) {
      member.key = key_;
      members.push_back(std::move(member));
    }
    return true;
  }
  bool open() {
    if (depth_ == 1) scalar({.kind = Member::Kind::Container});
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  std::string key_;
};

// The id the independent parser gives a number too large for a double.
constexpr int kNumberOverflow = 406;

// The independent parser's verdict on a body by RFC 8259 alone. It refuses a
// number literal beyond the range of a double, which the grammar allows and
// our reader accepts (range matters only when a field takes the number), so
// each such literal is replaced by a small one and the rest judged anew. The
// replacement "0e0" takes only digits after it, and no number literal is ever
// followed by a digit, so the body still splits into the same tokens.
bool strictlyValid(std::string body) {
  for (;;) {
    if (Json::accept(body)) return true;
    Collector collector;
    Json::sax_parse(body, &collector);
    if (collector.errorId != kNumberOverflow) return false;
    const size_t length = collector.errorToken.size();
    check(length <= collector.errorPosition &&
              body.compare(collector.errorPosition - length, length, collector.errorToken) == 0,
          "overflowing literal found where reported", collector.errorToken);
    body.replace(collector.errorPosition - length, length, "0e0");
  }
}

// ---------------------------------------------------------------------------
// Binding compared with the independent parser's reading.

std::optional<size_t> pickField(std::span<const std::string_view> names, std::string_view key) {
  for (size_t k = 0; k < names.size(); ++k) {
    if (names[k] == key) return k;
  }
  for (size_t k = 0; k < names.size(); ++k) {
    if (foldedEquals(key, names[k])) return k;
  }
  return std::nullopt;
}

using Member = Collector::Member;

void compareGender(const Collector& reading, const GenderResponse& record) {
  static constexpr std::string_view kNames[] = {"first_name", "last_name",   "full_name", "email",
                                                "gender",     "probability", "details"};
  std::string texts[5];
  double probability = 0;
  for (const Member& member : reading.members) {
    const std::optional<size_t> field = pickField(kNames, member.key);
    if (!field) continue;
    if (*field < 5 && member.kind == Member::Kind::String) texts[*field] = member.text;
    if (*field == 5) {
      if (member.kind == Member::Kind::Signed) probability = static_cast<double>(member.whole);
      if (member.kind == Member::Kind::Unsigned) {
        probability = static_cast<double>(member.unsignedWhole);
      }
      if (member.kind == Member::Kind::Float) probability = member.number;
    }
  }
  check(record.FirstName == texts[0], "first_name as read", record.FirstName);
  check(record.LastName == texts[1], "last_name as read", record.LastName);
  check(record.FullName == texts[2], "full_name as read", record.FullName);
  check(record.Email == texts[3], "email as read", record.Email);
  check(record.Gender == texts[4], "gender as read", record.Gender);
  // Both sides round to the nearest double, so they must agree exactly.
  check(record.Probability == probability, "probability as read");
}

void compareStats(const Collector& reading, const StatsResponse& record) {
  static constexpr std::string_view kNames[] = {"is_limit_reached", "remaining_credits",
                                                "usage_last_month"};
  bool limitReached = false;
  int64_t remaining = 0;
  for (const Member& member : reading.members) {
    const std::optional<size_t> field = pickField(kNames, member.key);
    if (!field) continue;
    if (*field == 0 && member.kind == Member::Kind::Truth) limitReached = member.truth;
    if (*field == 1) {
      // Whole numbers within range only; fractions and exponents are refused.
      if (member.kind == Member::Kind::Signed) remaining = member.whole;
      if (member.kind == Member::Kind::Unsigned &&
          member.unsignedWhole <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        remaining = static_cast<int64_t>(member.unsignedWhole);
      }
    }
  }
  check(record.IsLimitReached == limitReached, "is_limit_reached as read");
  check(record.RemainingCredits == remaining, "remaining_credits as read");
}

// ---------------------------------------------------------------------------
// Decoding each answer.

void checkText(const std::string& text) {
  check(isUtf8ByHand(text), "decoded text is valid UTF-8", text);
}

void checkTexts(const GenderResponse& r) {
  for (const std::string* text :
       {&r.FirstName, &r.LastName, &r.FullName, &r.Email, &r.Gender, &r.Details.Duration}) {
    checkText(*text);
  }
}

void checkTexts(const CountryOfOriginResponse& r) {
  for (const std::string* text : {&r.FirstName, &r.Gender, &r.Details.Duration}) checkText(*text);
  for (size_t index = 0; index < r.CountryOfOrigin.size(); ++index) {
    const CountryEntry entry = r.CountryOfOrigin[index];
    checkText(entry.CountryName);
    checkText(entry.Country);
  }
}

void checkTexts(const StatsResponse& r) {
  checkText(r.UsageLastMonth.Date);
}

bool untouched(const GenderResponse& r) {
  return r.FirstName.empty() && r.LastName.empty() && r.FullName.empty() && r.Email.empty() &&
         r.Gender.empty() && r.Probability == 0 && r.Details.Duration.empty();
}

bool untouched(const CountryOfOriginResponse& r) {
  return r.FirstName.empty() && r.Gender.empty() && r.Probability == 0 &&
         r.CountryOfOrigin.empty() && r.Details.Duration.empty();
}

bool untouched(const StatsResponse& r) {
  return !r.IsLimitReached && r.RemainingCredits == 0 && r.UsageLastMonth.Date.empty() &&
         r.UsageLastMonth.CreditsUsed == 0;
}

template <class Record>
struct Decoded {
  Record record;
  std::optional<std::string> problem;
};

template <class Record>
Decoded<Record> decodeChecked(std::string_view body, const std::optional<std::string>& malformed) {
  Decoded<Record> decoded;
  if (Expected<void, JsonProblem> read = decodeResponse(body, decoded.record); !read) {
    decoded.problem = std::move(read).failure().description;
  }
  const std::optional<std::string>& problem = decoded.problem;
  if (malformed) {
    check(problem == malformed, "a malformed body fails with the validator's description");
    check(untouched(decoded.record), "a malformed body leaves the record untouched");
  } else if (problem) {
    checkDescription(*problem);
    check(problem->starts_with("cannot decode "), "a well-formed body fails only by kind",
          *problem);
  }
  checkTexts(decoded.record);
  return decoded;
}

// The number fields of these two answers are all doubles: a literal is out of
// their range only when it overflows a double, which the other parser reports.
template <class Record>
void checkNoRangeProblem(const Decoded<Record>& decoded) {
  check(!decoded.problem || !decoded.problem->ends_with("out of range"),
        "out of range only when a double overflows", decoded.problem.value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  std::optional<std::string> malformed;
  if (Expected<void, JsonProblem> checked = validateJson(body); !checked) {
    malformed = std::move(checked).failure().description;
  }
  if (malformed) checkDescription(*malformed);

  const auto gender = decodeChecked<GenderResponse>(body, malformed);
  const auto origin = decodeChecked<CountryOfOriginResponse>(body, malformed);
  const auto stats = decodeChecked<StatsResponse>(body, malformed);

  // Where our rules go beyond RFC 8259 the verdicts differ on purpose: bytes
  // that are not UTF-8 and lone surrogate escapes are accepted (and replaced
  // when decoded), nesting deeper than the limit is refused. A leading
  // byte-order mark is refused by us and skipped by the other parser.
  const bool comparable = isUtf8ByHand(body) && !hasLoneSurrogateEscape(body) &&
                          nestingDepth(body) <= kMaxDepth && !body.starts_with("\xef\xbb\xbf");
  if (!comparable) return 0;
  // The other parser takes a NUL byte for the end of its input. RFC 8259
  // allows that byte nowhere (raw in a string it is a control character), so
  // a body holding one is invalid without asking.
  const bool strict = body.find('\0') == std::string_view::npos && strictlyValid(std::string(body));
  check(strict == !malformed,
        malformed ? "we refuse what RFC 8259 accepts" : "we accept what RFC 8259 refuses",
        malformed.value_or(""));

  if (malformed) return 0;
  Collector reading;
  // Bodies whose numbers overflow were judged above; their reading stops at
  // the first such number, so the comparison of members is left out.
  if (!Json::sax_parse(body, &reading) || !reading.topIsObject) return 0;
  checkNoRangeProblem(gender);
  checkNoRangeProblem(origin);
  compareGender(reading, gender.record);
  compareStats(reading, stats.record);
  return 0;
}
