#include "core/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "core/text.hpp"

namespace {

// Deeper bodies are refused: the limit keeps the validator's own stack small
// and no real answer comes anywhere near it.
constexpr size_t kMaxDepth = 10000;

// Number literals longer than this are shortened in descriptions, so that a
// huge number cannot turn an error line into megabytes.
constexpr size_t kMaxLiteralShown = 64;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hexValue(char c) {
  if (c >= 'a') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A') return static_cast<unsigned>(c - 'A' + 10);
  return static_cast<unsigned>(c - '0');
}

// Bytes that end a run of plain characters inside a string: the closing
// quote, a backslash and the control characters, which must be escaped.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[static_cast<size_t>(c)] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

bool stopsString(char c) {
  return kStringStops[static_cast<unsigned char>(c)];
}

// Where the run of plain string bytes starting at `pos` ends: at the next
// quote, backslash or control byte, or at the end. Eight bytes are tested at
// a time while they last, since long texts make up most of a large body.
size_t plainRunEnd(std::string_view text, size_t pos) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  while (text.size() - pos >= 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    // The high bit of a byte is set here when that byte is below 0x20, a
    // quote or a backslash (the usual test for a zero byte, three times).
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    const uint64_t found = (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                            ((backslash - kOnes) & ~backslash)) &
                           kHighs;
    if (found != 0) break;
    pos += 8;
  }
  while (pos < text.size() && !stopsString(text[pos])) ++pos;
  return pos;
}

// One byte for a description: printable ASCII as itself, anything else as a
// hex escape, so that the description is always safe to print.
std::string quoteByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  std::string text = "\"";
  if (c == '"' || c == '\\') {
    text += '\\';
    text += c;
  } else if (byte >= 0x20 && byte < 0x7f) {
    text += c;
  } else {
    text += "\\x";
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xf];
  }
  text += '"';
  return text;
}

// ---------------------------------------------------------------------------
// Validation: one pass over the body with an explicit stack of open
// containers, so nesting costs heap bytes, never machine stack.

// The state methods of the validator and the binder are small and each
// called from one loop; inlined, the loop runs as fast as one long routine.
#if defined(__GNUC__)
#define NOMIRA_STATE_STEP [[gnu::always_inline]] inline
#else
#define NOMIRA_STATE_STEP inline
#endif

class Validator {
 public:
  explicit Validator(std::string_view body) : body_(body) {}

  Expected<void, JsonProblem> run();

 private:
  // What may stand next; the last two end the run: a valid text or a failure.
  enum class Expect {
    Value,
    ValueOrArrayEnd,
    MemberOrObjectEnd,
    Member,
    AfterValue,
    Nothing,
    Failed
  };

  char at(size_t pos) const { return body_[pos]; }
  bool atEnd(size_t pos) const { return pos >= body_.size(); }
  void skipSpace() {
    while (!atEnd(pos_) && isSpace(at(pos_))) ++pos_;
  }

  // Records what was expected at `pos` and returns false, for chaining.
  bool fail(size_t pos, std::string_view expected);
  bool scanString();
  bool scanNumber();
  bool scanLiteral(std::string_view word);

  // One method per state: each reads what may stand there and returns the
  // state that follows.
  Expect value(bool orArrayEnd);
  Expect openContainer(char bracket);
  Expect member(bool orObjectEnd);
  Expect afterValue();
  // Closes the innermost container when `bracket` stands next.
  bool closes(char bracket);

  std::string_view body_;
  size_t pos_ = 0;
  std::string error_;
  std::string open_;  // '{' or '[' for each container not yet closed
};

bool Validator::fail(size_t pos, std::string_view expected) {
  if (atEnd(pos)) {
    error_ = "unexpected end of JSON input: expected ";
  } else {
    error_ = "invalid character " + quoteByte(at(pos)) + " at offset " + std::to_string(pos) +
             ": expected ";
  }
  error_ += expected;
  return false;
}

bool Validator::scanString() {
  ++pos_;  // the opening quote
  for (;;) {
    pos_ = plainRunEnd(body_, pos_);
    if (atEnd(pos_)) return fail(pos_, "'\"' to end the string");
    const char c = at(pos_);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail(pos_, "a string character (control characters must be escaped)");
    ++pos_;
    if (atEnd(pos_)) return fail(pos_, "an escape character after '\\'");
    switch (at(pos_)) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++pos_;
        break;
      case 'u':
        ++pos_;
        for (int k = 0; k < 4; ++k, ++pos_) {
          if (atEnd(pos_) || !isHexDigit(at(pos_))) {
            return fail(pos_, "a hexadecimal digit in a \\u escape");
          }
        }
        break;
      default:
        return fail(pos_, "an escape character (one of \" \\ / b f n r t u) after '\\'");
    }
  }
}

bool Validator::scanNumber() {
  if (at(pos_) == '-') ++pos_;
  if (atEnd(pos_) || !isDigit(at(pos_))) return fail(pos_, "a digit after '-'");
  if (at(pos_) == '0') {
    ++pos_;
  } else {
    while (!atEnd(pos_) && isDigit(at(pos_))) ++pos_;
  }
  if (!atEnd(pos_) && at(pos_) == '.') {
    ++pos_;
    if (atEnd(pos_) || !isDigit(at(pos_))) return fail(pos_, "a digit after the decimal point");
    while (!atEnd(pos_) && isDigit(at(pos_))) ++pos_;
  }
  if (!atEnd(pos_) && (at(pos_) == 'e' || at(pos_) == 'E')) {
    ++pos_;
    if (!atEnd(pos_) && (at(pos_) == '+' || at(pos_) == '-')) ++pos_;
    if (atEnd(pos_) || !isDigit(at(pos_))) return fail(pos_, "a digit in the exponent");
    while (!atEnd(pos_) && isDigit(at(pos_))) ++pos_;
  }
  return true;
}

bool Validator::scanLiteral(std::string_view word) {
  for (const char expected : word) {
    if (atEnd(pos_) || at(pos_) != expected) {
      std::string what = "'";
      what += expected;
      what += "' in the literal ";
      what += word;
      return fail(pos_, what);
    }
    ++pos_;
  }
  return true;
}

Expected<void, JsonProblem> Validator::run() {
  Expect expect = Expect::Value;
  for (;;) {
    skipSpace();
    switch (expect) {
      case Expect::Value:
        expect = value(false);
        break;
      case Expect::ValueOrArrayEnd:
        expect = closes(']') ? Expect::AfterValue : value(true);
        break;
      case Expect::Member:
        expect = member(false);
        break;
      case Expect::MemberOrObjectEnd:
        expect = closes('}') ? Expect::AfterValue : member(true);
        break;
      case Expect::AfterValue:
        expect = afterValue();
        break;
      case Expect::Nothing:
        return {};
      case Expect::Failed:
        return JsonProblem{error_};
    }
  }
}

NOMIRA_STATE_STEP bool Validator::closes(char bracket) {
  if (atEnd(pos_) || at(pos_) != bracket) return false;
  open_.pop_back();
  ++pos_;
  return true;
}

NOMIRA_STATE_STEP Validator::Expect Validator::value(bool orArrayEnd) {
  if (atEnd(pos_)) {
    fail(pos_, orArrayEnd ? "a value or ']'" : "a value");
    return Expect::Failed;
  }
  const char c = at(pos_);
  if (c == '{' || c == '[') return openContainer(c);
  bool ok;
  if (c == '"') {
    ok = scanString();
  } else if (c == '-' || isDigit(c)) {
    ok = scanNumber();
  } else if (c == 't') {
    ok = scanLiteral("true");
  } else if (c == 'f') {
    ok = scanLiteral("false");
  } else if (c == 'n') {
    ok = scanLiteral("null");
  } else {
    ok = fail(pos_, orArrayEnd ? "the beginning of a value or ']'" : "the beginning of a value");
  }
  return ok ? Expect::AfterValue : Expect::Failed;
}

NOMIRA_STATE_STEP Validator::Expect Validator::openContainer(char bracket) {
  if (open_.size() == kMaxDepth) {
    error_ = "invalid character " + quoteByte(bracket) + " at offset " + std::to_string(pos_) +
             ": exceeds the nesting limit of " + std::to_string(kMaxDepth) + " levels";
    return Expect::Failed;
  }
  open_.push_back(bracket);
  ++pos_;
  return bracket == '{' ? Expect::MemberOrObjectEnd : Expect::ValueOrArrayEnd;
}

NOMIRA_STATE_STEP Validator::Expect Validator::member(bool orObjectEnd) {
  if (atEnd(pos_) || at(pos_) != '"') {
    fail(pos_, orObjectEnd ? "a string for a member name or '}'" : "a string for a member name");
    return Expect::Failed;
  }
  if (!scanString()) return Expect::Failed;
  skipSpace();
  if (atEnd(pos_) || at(pos_) != ':') {
    fail(pos_, "':' after a member name");
    return Expect::Failed;
  }
  ++pos_;
  return Expect::Value;
}

NOMIRA_STATE_STEP Validator::Expect Validator::afterValue() {
  if (open_.empty()) {
    if (atEnd(pos_)) return Expect::Nothing;
    fail(pos_, "nothing but white space after the top-level value");
    return Expect::Failed;
  }
  const bool inArray = open_.back() == '[';
  if (!atEnd(pos_) && at(pos_) == ',') {
    ++pos_;
    return inArray ? Expect::Value : Expect::Member;
  }
  if (closes(inArray ? ']' : '}')) return Expect::AfterValue;
  fail(pos_, inArray ? "',' or ']' after an array element" : "',' or '}' after an object member");
  return Expect::Failed;
}

// ---------------------------------------------------------------------------
// Text of strings.

constexpr char32_t kReplacement = 0xfffd;

// Where the run of ASCII bytes other than the backslash starting at `pos`
// ends, eight bytes at a time while they last.
size_t asciiRunEnd(std::string_view text, size_t pos) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  while (text.size() - pos >= 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    const uint64_t backslash = word ^ (kOnes * '\\');
    if (((word | ((backslash - kOnes) & ~backslash)) & kHighs) != 0) break;
    pos += 8;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80 && text[pos] != '\\') {
    ++pos;
  }
  return pos;
}

// The four hex digits of a \u escape whose 'u' is at `raw[pos]`, or nullopt
// when there is no complete escape there.
std::optional<char32_t> unicodeEscape(std::string_view raw, size_t pos) {
  if (pos + 5 > raw.size() || raw[pos] != 'u') return std::nullopt;
  char32_t value = 0;
  for (size_t k = pos + 1; k < pos + 5; ++k) {
    if (!isHexDigit(raw[k])) return std::nullopt;
    value = value << 4 | hexValue(raw[k]);
  }
  return value;
}

// Appends the text of a validated string's contents (the bytes between its
// quotes): escapes resolved, every byte at which no valid UTF-8 sequence
// starts and every unpaired surrogate escape replaced by U+FFFD. Runs of
// bytes that stay as they are are copied in one piece.
void appendStringText(std::string_view raw, std::string& out) {
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t runEnd = asciiRunEnd(raw, pos);
    while (runEnd < raw.size() && raw[runEnd] != '\\') {
      char32_t ignored;
      const size_t length = decodeUtf8(raw.substr(runEnd), ignored);
      if (length == 0) break;
      runEnd = asciiRunEnd(raw, runEnd + length);
    }
    if (runEnd != pos) out.append(raw.data() + pos, runEnd - pos);
    pos = runEnd;
    if (pos >= raw.size()) break;
    if (raw[pos] != '\\') {
      // The only place where text grows (one byte becomes three): make room
      // for the worst case of the rest at once, so that a string of invalid
      // bytes is never copied over and over into ever larger buffers.
      if (out.capacity() - out.size() < 3) out.reserve(out.size() + 3 * (raw.size() - pos));
      appendUtf8(out, kReplacement);
      ++pos;
      continue;
    }
    ++pos;  // the backslash
    if (pos >= raw.size()) break;
    const char escape = raw[pos];
    ++pos;
    switch (escape) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const std::optional<char32_t> unit = unicodeEscape(raw, pos - 1);
        if (!unit) break;
        pos += 4;
        char32_t cp = *unit;
        if (cp >= 0xd800 && cp <= 0xdbff) {
          // A high surrogate counts only together with a low one right after
          // it; otherwise it alone is replaced and what follows is read anew.
          const std::optional<char32_t> low =
              pos + 1 < raw.size() && raw[pos] == '\\' ? unicodeEscape(raw, pos + 1) : std::nullopt;
          if (low && *low >= 0xdc00 && *low <= 0xdfff) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00);
            pos += 6;
          } else {
            cp = kReplacement;
          }
        } else if (cp >= 0xdc00 && cp <= 0xdfff) {
          cp = kReplacement;
        }
        appendUtf8(out, cp);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        out += escape;
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Member names.

// True when `name` (as decoded from the body) equals `fieldName` with ASCII
// letter case disregarded. Beyond ASCII only two characters fold onto ASCII
// letters by Unicode simple case folding: the Kelvin sign (U+212A) onto k and
// the long s (U+017F) onto s; every other non-ASCII character matches nothing
// here, since field names are ASCII.
bool equalsFolded(std::string_view name, std::string_view fieldName) {
  static constexpr std::string_view kKelvin = "\xe2\x84\xaa";
  static constexpr std::string_view kLongS = "\xc5\xbf";
  size_t pos = 0;
  for (const char wanted : fieldName) {
    if (pos >= name.size()) return false;
    const char lowered = lowerAscii(wanted);
    const char c = name[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (lowerAscii(c) != lowered) return false;
      ++pos;
    } else if (lowered == 'k' && name.substr(pos, kKelvin.size()) == kKelvin) {
      pos += kKelvin.size();
    } else if (lowered == 's' && name.substr(pos, kLongS.size()) == kLongS) {
      pos += kLongS.size();
    } else {
      return false;
    }
  }
  return pos == name.size();
}

const JsonField* findField(std::span<const JsonField> fields, std::string_view name,
                           JsonNames names) {
  for (const JsonField& field : fields) {
    if (field.name == name) return &field;
  }
  if (names == JsonNames::Exact) return nullptr;
  for (const JsonField& field : fields) {
    if (equalsFolded(name, field.name)) return &field;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Numbers.

// For a number literal that the float conversion found out of range: true
// when its magnitude is below 1, so it underflows (and is then stored as a
// zero of its sign) rather than overflows.
bool isTinyMagnitude(std::string_view literal) {
  size_t pos = literal.empty() || literal[0] != '-' ? 0 : 1;
  int64_t magnitude = 0;  // decimal exponent of the first significant digit
  bool found = false;
  for (; pos < literal.size() && isDigit(literal[pos]); ++pos) {
    if (found) {
      ++magnitude;
    } else if (literal[pos] != '0') {
      found = true;
    }
  }
  if (pos < literal.size() && literal[pos] == '.') {
    ++pos;
    for (int64_t place = -1; pos < literal.size() && isDigit(literal[pos]); ++pos, --place) {
      if (!found && literal[pos] != '0') {
        found = true;
        magnitude = place;
      }
    }
  }
  if (!found) return true;
  int64_t exponent = 0;
  bool negative = false;
  if (pos < literal.size() && (literal[pos] == 'e' || literal[pos] == 'E')) {
    ++pos;
    if (pos < literal.size() && (literal[pos] == '+' || literal[pos] == '-')) {
      negative = literal[pos] == '-';
      ++pos;
    }
    // Past this the exponent no longer matters (no literal has 2^50 digits
    // to make up for it), and stopping here keeps the sum from overflowing.
    constexpr int64_t kSaturation = int64_t{1} << 50;
    for (; pos < literal.size() && isDigit(literal[pos]); ++pos) {
      if (exponent < kSaturation) exponent = exponent * 10 + (literal[pos] - '0');
    }
  }
  return magnitude + (negative ? -exponent : exponent) < 0;
}

enum class NumberProblem { None, OutOfRange, NotWhole };

NumberProblem parseFloat64(std::string_view literal, double& value) {
  double parsed = 0;
  // A validated literal is always read whole; the one error left is range.
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    // Underflow is no error: the nearest value is a zero of the right sign.
    if (!isTinyMagnitude(literal)) return NumberProblem::OutOfRange;
    parsed = literal[0] == '-' ? -0.0 : 0.0;
  }
  value = parsed;
  return NumberProblem::None;
}

NumberProblem parseInt64(std::string_view literal, int64_t& value) {
  if (literal.find_first_of(".eE") != std::string_view::npos) return NumberProblem::NotWhole;
  int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
  if (ec != std::errc() || end != literal.data() + literal.size()) {
    return NumberProblem::OutOfRange;
  }
  value = parsed;
  return NumberProblem::None;
}

std::string_view typeName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Text:
      return "string";
    case JsonKind::Float64:
    case JsonKind::Number:
      return "number";
    case JsonKind::Int64:
      return "integer";
    case JsonKind::Truth:
      return "boolean";
    case JsonKind::Record:
      return "object";
    case JsonKind::List:
      return "array";
  }
  return "unknown";
}

// ---------------------------------------------------------------------------
// Binding a validated body into a record. Every position handled here is
// known to hold well-formed JSON, so the scanning needs no error paths; it
// still never reads past the end.

class Binder {
 public:
  Binder(std::string_view body, JsonNames names) : body_(body), names_(names) {}

  Expected<void, JsonProblem> run(std::span<const JsonField> fields, void* record);

 private:
  char at(size_t pos) const { return pos < body_.size() ? body_[pos] : '\0'; }
  void skipSpace() {
    while (pos_ < body_.size() && isSpace(body_[pos_])) ++pos_;
  }

  // The contents of the string whose opening quote is at `start`; `end` is
  // set past its closing quote, `escaped` to whether it holds a backslash.
  std::string_view rawString(size_t start, size_t& end, bool& escaped) const;
  std::string_view numberLiteral(size_t start) const;
  size_t skipValue(size_t start) const;
  size_t countElements(size_t start) const;

  void bindObject(std::span<const JsonField> fields, void* record);
  void bindValue(const JsonField& field, void* slot);
  // One method per kind of field; each reads a value of its own kind at
  // pos_ and returns whether the value was of that kind.
  bool bindKind(const JsonField& field, void* slot);
  bool bindText(std::string& text);
  bool bindNumber(JsonKind kind, void* slot);
  bool bindTruth(bool& truth);
  void bindList(const JsonField& field, void* list);
  void noteMismatch(size_t valueStart, std::string_view into, JsonKind expected,
                    std::string_view reason = {});

  std::string_view body_;
  JsonNames names_;
  size_t pos_ = 0;
  std::vector<std::string_view> path_;  // JSON names of the fields being filled
  std::string nameBuffer_;              // a member name whose escapes needed resolving
  std::optional<std::string> mismatch_;
};

std::string_view Binder::rawString(size_t start, size_t& end, bool& escaped) const {
  const size_t first = start + 1;
  escaped = false;
  size_t pos = first;
  for (;;) {
    // Validated, so the run can only end at a quote, a backslash or the end.
    pos = plainRunEnd(body_, pos);
    if (pos >= body_.size() || body_[pos] == '"') break;
    escaped = true;
    pos = std::min(pos + 2, body_.size());  // the backslash and the character after it
  }
  end = std::min(pos + 1, body_.size());
  return body_.substr(first, pos - first);
}

std::string_view Binder::numberLiteral(size_t start) const {
  size_t end = start;
  while (end < body_.size()) {
    const char c = body_[end];
    if (!isDigit(c) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
    ++end;
  }
  return body_.substr(start, end - start);
}

size_t Binder::skipValue(size_t start) const {
  const char c = at(start);
  size_t end = 0;
  bool escaped = false;
  if (c == '"') {
    rawString(start, end, escaped);
    return end;
  }
  if (c != '{' && c != '[') {
    if (c == '-' || isDigit(c)) return start + numberLiteral(start).size();
    return start + (c == 'f' ? 5 : 4);  // true, false, null
  }
  size_t depth = 0;
  size_t pos = start;
  while (pos < body_.size()) {
    const char d = body_[pos];
    if (d == '"') {
      rawString(pos, pos, escaped);  // moves pos past the string, brackets in it unseen
      continue;
    }
    ++pos;
    if (d == '{' || d == '[') {
      ++depth;
    } else if (d == '}' || d == ']') {
      if (--depth == 0) break;
    }
  }
  return pos;
}

size_t Binder::countElements(size_t start) const {
  size_t pos = start + 1;
  const auto skipSpaceFrom = [&] {
    while (pos < body_.size() && isSpace(body_[pos])) ++pos;
  };
  skipSpaceFrom();
  if (at(pos) == ']') return 0;
  size_t count = 1;
  for (;;) {
    pos = skipValue(pos);
    skipSpaceFrom();
    if (at(pos) != ',') return count;
    ++count;
    ++pos;
    skipSpaceFrom();
  }
}

void Binder::noteMismatch(size_t valueStart, std::string_view into, JsonKind expected,
                          std::string_view reason) {
  if (mismatch_) return;  // only the first one in body order is reported
  std::string text = "cannot decode ";
  switch (at(valueStart)) {
    case '"':
      text += "string";
      break;
    case '{':
      text += "object";
      break;
    case '[':
      text += "array";
      break;
    case 't':
      text += "boolean true";
      break;
    case 'f':
      text += "boolean false";
      break;
    default: {
      const std::string_view literal = numberLiteral(valueStart);
      text += "number ";
      text += literal.substr(0, kMaxLiteralShown);
      if (literal.size() > kMaxLiteralShown) text += "...";
      break;
    }
  }
  text += " into ";
  if (path_.empty()) {
    text += "the top-level value";
  } else {
    text += into;
    for (size_t k = 0; k < path_.size(); ++k) {
      if (k != 0) text += '.';
      text += path_[k];
    }
  }
  text += " of type ";
  text += typeName(expected);
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  mismatch_ = std::move(text);
}

Expected<void, JsonProblem> Binder::run(std::span<const JsonField> fields, void* record) {
  skipSpace();
  const char c = at(pos_);
  if (c == '{') {
    bindObject(fields, record);
  } else if (c != 'n') {
    noteMismatch(pos_, {}, JsonKind::Record);
  }
  if (mismatch_) return JsonProblem{std::move(*mismatch_)};
  return {};
}

void Binder::bindObject(std::span<const JsonField> fields, void* record) {
  ++pos_;  // '{'
  skipSpace();
  if (at(pos_) == '}') {
    ++pos_;
    return;
  }
  for (;;) {
    skipSpace();
    bool escaped = false;
    // Start and end are the same position: it moves past the name.
    std::string_view name = rawString(pos_, pos_, escaped);
    if (escaped) {
      nameBuffer_.clear();
      appendStringText(name, nameBuffer_);
      name = nameBuffer_;
    }
    const JsonField* field = findField(fields, name, names_);
    skipSpace();
    ++pos_;  // ':'
    skipSpace();
    if (field != nullptr) {
      if (field->seen != nullptr && at(pos_) != 'n') *field->seen(record) = true;
      bindValue(*field, field->locate(record));
    } else {
      pos_ = skipValue(pos_);
    }
    skipSpace();
    const char next = at(pos_);
    ++pos_;
    if (next != ',') return;  // '}'
  }
}

void Binder::bindValue(const JsonField& field, void* slot) {
  const size_t start = pos_;
  if (at(start) == 'n') {
    // null changes nothing, except that it empties a list.
    pos_ += 4;
    if (field.kind == JsonKind::List) field.resizeList(slot, 0);
    return;
  }
  path_.push_back(field.name);
  if (!bindKind(field, slot)) {
    noteMismatch(start, "field ", field.kind);
    pos_ = skipValue(start);
  }
  path_.pop_back();
}

NOMIRA_STATE_STEP bool Binder::bindKind(const JsonField& field, void* slot) {
  const char c = at(pos_);
  switch (field.kind) {
    case JsonKind::Text:
      return c == '"' && bindText(*static_cast<std::string*>(slot));
    case JsonKind::Float64:
    case JsonKind::Number:
    case JsonKind::Int64:
      return (c == '-' || isDigit(c)) && bindNumber(field.kind, slot);
    case JsonKind::Truth:
      return (c == 't' || c == 'f') && bindTruth(*static_cast<bool*>(slot));
    case JsonKind::Record:
      if (c != '{') return false;
      bindObject(field.nested, slot);
      return true;
    case JsonKind::List:
      if (c != '[') return false;
      bindList(field, slot);
      return true;
  }
  return false;
}

NOMIRA_STATE_STEP bool Binder::bindText(std::string& text) {
  bool escaped = false;
  const std::string_view raw = rawString(pos_, pos_, escaped);
  text.clear();
  text.reserve(raw.size());
  appendStringText(raw, text);
  return true;
}

bool Binder::bindNumber(JsonKind kind, void* slot) {
  const size_t start = pos_;
  const std::string_view literal = numberLiteral(start);
  NumberProblem problem = NumberProblem::None;
  if (kind == JsonKind::Int64) {
    problem = parseInt64(literal, *static_cast<int64_t*>(slot));
  } else if (kind == JsonKind::Float64) {
    problem = parseFloat64(literal, *static_cast<double*>(slot));
  } else {
    auto& number = *static_cast<JsonNumber*>(slot);
    problem = parseFloat64(literal, number.value);
    if (problem == NumberProblem::None) number.literal = literal;
  }
  if (problem == NumberProblem::OutOfRange) {
    noteMismatch(start, "field ", kind, "out of range");
  } else if (problem == NumberProblem::NotWhole) {
    noteMismatch(start, "field ", kind, "not a whole number");
  }
  pos_ = start + literal.size();
  return true;
}

NOMIRA_STATE_STEP bool Binder::bindTruth(bool& truth) {
  truth = at(pos_) == 't';
  pos_ += truth ? 4 : 5;  // past "true" or "false", which the validator checked
  return true;
}

void Binder::bindList(const JsonField& field, void* list) {
  // A later array for the same member refills the list from its first entry:
  // an entry at a reused index is decoded again into what the earlier array
  // left there, like a repeated object; entries beyond it start empty.
  const size_t count = countElements(pos_);
  field.resizeList(list, count);
  ++pos_;  // '['
  skipSpace();
  if (at(pos_) == ']') {
    ++pos_;
    return;
  }
  for (size_t index = 0;; ++index) {
    skipSpace();
    const char c = at(pos_);
    if (c == '{' && index < count) {
      struct Filling {
        Binder* binder;
        std::span<const JsonField> fields;
      } filling{this, field.nested};
      field.fillEntry(list, index, &filling, [](void* context, void* entry) {
        const Filling& f = *static_cast<Filling*>(context);
        f.binder->bindObject(f.fields, entry);
      });
    } else if (c == 'n') {
      pos_ += 4;  // a null element leaves its entry as it is; it still counts
    } else {
      noteMismatch(pos_, "an element of field ", JsonKind::Record);
      pos_ = skipValue(pos_);
    }
    skipSpace();
    const char next = at(pos_);
    ++pos_;
    if (next != ',') return;  // ']'
  }
}

}  // namespace

Expected<void, JsonProblem> validateJson(std::string_view body) {
  Validator validator(body);
  return validator.run();
}

Expected<void, JsonProblem> decodeJson(std::string_view body, std::span<const JsonField> fields,
                                       void* record, JsonNames names) {
  if (Expected<void, JsonProblem> wellFormed = validateJson(body); !wellFormed) return wellFormed;
  Binder binder(body, names);
  return binder.run(fields, record);
}
