// The generic reader, exercised through a record of its own that has one
// field of every kind, a nested record and a list whose entries nest again.
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The problem's description, or nullopt when there is none.
std::optional<std::string> problemOf(const Expected<void, JsonProblem>& checked) {
  // A checked result is true on success, and failure() is read only on the other path. Tests can
  // therefore compare one optional: nullopt for success, text for a problem.
  if (checked) return std::nullopt;
  return checked.failure().description;
}

using namespace std::literals;

// Serves both as Sample::Nested and as Item::Tag, so one field table is reached by two routes and
// the reported paths differ: nested.count in one case, items.tag.label in the other.
struct Inner {
  std::string Label;
  int64_t Count = 0;
};

// The entry type of the list. Its defaults, an empty name and a weight of 0, are what the tests
// expect for an entry that no member has filled.
struct Item {
  std::string Name;
  double Weight = 0;
  Inner Tag;
};

// Every member has a known default, so a test can tell a field that was filled from one that was
// left alone. Text and UpperText take values of the same kind, which leaves the name as the only
// thing that decides between them.
struct Sample {
  std::string Text;
  std::string UpperText;
  double Number = 0;
  int64_t Whole = 0;
  bool Flag = false;
  std::string Skill;
  Inner Nested;
  std::vector<Item> Items;
};

// Each entry ties a struct member and its kind to the name looked for in the body. Problem
// descriptions use this name too, so a wrong count is reported as "count" and not as "Count".
constexpr JsonField kInnerFields[] = {
    jsonField<&Inner::Label, JsonKind::Text>("label"),
    jsonField<&Inner::Count, JsonKind::Int64>("count"),
};

// The tag entry hands over kInnerFields for the nested record, so that table has to be declared
// first.
constexpr JsonField kItemFields[] = {
    jsonField<&Item::Name, JsonKind::Text>("name"),
    jsonField<&Item::Weight, JsonKind::Float64>("weight"),
    jsonField<&Item::Tag, JsonKind::Record>("tag", kInnerFields),
};

// "text" and "TEXT" differ only in case, so that exact matches can be told
// from case-insensitive ones; "skill" holds both letters that have a
// non-ASCII case variant (s and k).
constexpr JsonField kSampleFields[] = {
    jsonField<&Sample::Text, JsonKind::Text>("text"),
    jsonField<&Sample::UpperText, JsonKind::Text>("TEXT"),
    jsonField<&Sample::Number, JsonKind::Float64>("number"),
    jsonField<&Sample::Whole, JsonKind::Int64>("whole"),
    jsonField<&Sample::Flag, JsonKind::Truth>("flag"),
    jsonField<&Sample::Skill, JsonKind::Text>("skill"),
    jsonField<&Sample::Nested, JsonKind::Record>("nested", kInnerFields),
    jsonField<&Sample::Items, JsonKind::List>("items", kItemFields),
};

// The sample is not reset here. A test may preset a field to see whether it gets overwritten, or
// decode twice into the same sample; one that needs untouched defaults passes a new Sample.
std::optional<std::string> decode(std::string_view body, Sample& sample) {
  return problemOf(decodeJson(body, kSampleFields, &sample));
}

// `depth` copies of `open`, then `middle`, then as many copies of `close`.
std::string nested(std::string_view open, std::string_view middle, std::string_view close,
                   size_t depth) {
  std::string body;
  // Reserves the exact final length, for example 20000 bytes for 10000 levels of "[" and "]", so
  // the long bodies are built without repeated copying.
  body.reserve(depth * (open.size() + close.size()) + middle.size());
  for (size_t k = 0; k < depth; ++k) body += open;
  body += middle;
  for (size_t k = 0; k < depth; ++k) body += close;
  return body;
}

// U+FFFD in UTF-8, three bytes long.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// ---------------------------------------------------------------------------
// Validation

TEST(ValidateJson, AcceptsWellFormedBodies) {
  const std::string_view bodies[] = {
      "{}",
      " \t\r\n{} \t\r\n",
      "null",
      "[]",
      "0",
      "-0",
      "-12.5e+10",
      "1E-2",
      R"("")",
      "true",
      "false",
      R"([1,[2,{"a":[]}],"x",null,true])",
      R"({"a":1,"a":2})",
      R"({"":0})",
      R"("\"\\\/\b\f\n\r\t\u0000\uABcd")",
      "\"\x7f\"",                      // DEL needs no escape
      "\"\xff\xc0\xaf\xed\xa0\x80\"",  // bytes that are not UTF-8: replaced later, not refused
      R"("\ud800")",                   // lone surrogate escape: replaced later, not refused
      "[1e999999999999999999]",        // out of range for a number field, but well formed
  };
  for (const std::string_view body : bodies) {
    EXPECT_EQ(problemOf(validateJson(body)), std::nullopt) << body;
  }
}

// A body and the exact description it must produce, used for kind mismatches as well as for
// malformed text. Both are views, so a string built at run time has to outlive the table that
// refers to it.
struct MalformedCase {
  std::string_view body;
  std::string_view description;
};

TEST(ValidateJson, DescribesTheFirstFlaw) {
  // Offsets count bytes from 0: in "[1.e5]" the "e" stands at offset 3. A character of several
  // bytes is reported by its first byte alone, and input that ends too early has no offset. In
  // "[01]" the 0 is already a complete number, so the flaw is the 1 where a comma or bracket
  // should be. The body with \x00 needs the sv suffix, because a view made from a plain literal
  // would end at the NUL.
  const MalformedCase cases[] = {
      {"", "unexpected end of JSON input: expected a value"},
      {" \r\n\t", "unexpected end of JSON input: expected a value"},
      {"\xef\xbb\xbf{}",
       R"(invalid character "\xef" at offset 0: expected the beginning of a value)"},
      {"<html>", R"(invalid character "<" at offset 0: expected the beginning of a value)"},
      {"{} {}", R"(invalid character "{" at offset 3: )"
                "expected nothing but white space after the top-level value"},
      {"{}\x00"sv, R"(invalid character "\x00" at offset 2: )"
                   "expected nothing but white space after the top-level value"},
      {"{,}", R"(invalid character "," at offset 1: expected a string for a member name or '}')"},
      {R"({"a":1,})", R"(invalid character "}" at offset 7: expected a string for a member name)"},
      {R"({"a" 1})", R"(invalid character "1" at offset 5: expected ':' after a member name)"},
      {R"({"a":1 "b":2})",
       R"(invalid character "\"" at offset 7: expected ',' or '}' after an object member)"},
      {"{'a':1}",
       R"(invalid character "'" at offset 1: expected a string for a member name or '}')"},
      {"[1,]", R"(invalid character "]" at offset 3: expected the beginning of a value)"},
      {"[,1]", R"(invalid character "," at offset 1: expected the beginning of a value or ']')"},
      {"[1 2]", R"(invalid character "2" at offset 3: expected ',' or ']' after an array element)"},
      {"[1}", R"(invalid character "}" at offset 2: expected ',' or ']' after an array element)"},
      {"[1\f]",
       R"(invalid character "\x0c" at offset 2: expected ',' or ']' after an array element)"},
      {"[01]", R"(invalid character "1" at offset 2: expected ',' or ']' after an array element)"},
      {"[-]", R"(invalid character "]" at offset 2: expected a digit after '-')"},
      {"[+1]", R"(invalid character "+" at offset 1: expected the beginning of a value or ']')"},
      {"[.5]", R"(invalid character "." at offset 1: expected the beginning of a value or ']')"},
      {"[1.e5]", R"(invalid character "e" at offset 3: expected a digit after the decimal point)"},
      {"[1e+]", R"(invalid character "]" at offset 4: expected a digit in the exponent)"},
      {"trux", R"(invalid character "x" at offset 3: expected 'e' in the literal true)"},
      {"True", R"(invalid character "T" at offset 0: expected the beginning of a value)"},
      {"nul", "unexpected end of JSON input: expected 'l' in the literal null"},
      {"NaN", R"(invalid character "N" at offset 0: expected the beginning of a value)"},
      {"\"a\tb\"", R"(invalid character "\x09" at offset 2: )"
                   "expected a string character (control characters must be escaped)"},
      {R"("\x")", R"(invalid character "x" at offset 2: )"
                  R"(expected an escape character (one of " \ / b f n r t u) after '\')"},
      {R"("\u12")",
       R"(invalid character "\"" at offset 5: expected a hexadecimal digit in a \u escape)"},
      {R"("\U0041")", R"(invalid character "U" at offset 2: )"
                      R"(expected an escape character (one of " \ / b f n r t u) after '\')"},
      {R"("abc)", R"(unexpected end of JSON input: expected '"' to end the string)"},
      {R"("\)", R"(unexpected end of JSON input: expected an escape character after '\')"},
      {"\xc3\xa9", R"(invalid character "\xc3" at offset 0: expected the beginning of a value)"},
      {"[\"a\"\xc2\xa0]",
       R"(invalid character "\xc2" at offset 4: expected ',' or ']' after an array element)"},
      {"/* c */ {}", R"(invalid character "/" at offset 0: expected the beginning of a value)"},
      {R"({"a":[1,{"b":)", "unexpected end of JSON input: expected a value"},
      {R"({"a":1)", "unexpected end of JSON input: expected ',' or '}' after an object member"},
      {"[", "unexpected end of JSON input: expected a value or ']'"},
      {"[1,", "unexpected end of JSON input: expected a value"},
  };
  for (const MalformedCase& c : cases) {
    // Wrapping the expected text in an optional lets a body that was wrongly accepted show up as
    // an ordinary mismatch, with no access to an empty result.
    EXPECT_EQ(problemOf(validateJson(c.body)), std::optional<std::string>(c.description)) << c.body;
  }
}

TEST(ValidateJson, NestingLimitIsTenThousandLevels) {
  struct DepthCase {
    std::string_view open, middle, close;
    size_t depth;
    bool valid;
  };
  // Arrays and objects count towards the same limit. One copy of the mixed pattern opens an array
  // and an object, so 5000 copies make exactly 10000 levels and 5001 go past it.
  const DepthCase cases[] = {
      {"[", "", "]", 10000, true},
      {"[", "", "]", 10001, false},
      {R"({"a":)", "null", "}", 10000, true},
      {R"({"a":)", "null", "}", 10001, false},
      {R"([{"a":)", "0", "}]", 5000, true},
      {R"([{"a":)", "0", "}]", 5001, false},
      {"[", "", "]", 1000000, false},
  };
  for (const DepthCase& c : cases) {
    // The trace names the pattern and the depth instead of printing the body, which reaches two
    // million characters in the last row.
    SCOPED_TRACE(std::string(c.open) + " x " + std::to_string(c.depth));
    const std::optional<std::string> result =
        problemOf(validateJson(nested(c.open, c.middle, c.close, c.depth)));
    if (c.valid) {
      EXPECT_EQ(result, std::nullopt);
    } else {
      // Must stop the test when there is no description, since the next line dereferences it.
      ASSERT_TRUE(result.has_value());
      EXPECT_NE(result->find("nesting limit of 10000"), std::string::npos) << *result;
    }
  }
  // Unclosed containers are refused without crawling through all of them.
  EXPECT_NE(problemOf(validateJson(std::string(10000000, '['))), std::nullopt);
}

TEST(DecodeJson, DeepBodiesFailOrSkipWithoutExhaustingTheStack) {
  Sample sample;
  // 10000 levels is well formed, so it fails as a kind problem, not a malformed one.
  EXPECT_EQ(decode(nested("[", "", "]", 10000), sample),
            "cannot decode array into the top-level value of type object");
  // The brackets at offsets 0 to 9999 open the 10000 permitted levels, so the one at offset 10000
  // is the first to be refused.
  EXPECT_EQ(decode(nested("[", "", "]", 10001), sample),
            R"(invalid character "[" at offset 10000: exceeds the nesting limit of 10000 levels)");
  // An unknown member's value is skipped however deep it goes.
  const std::string body =
      R"({"deep":)" + nested(R"({"x":[)", "", "]}", 4999) + R"(,"text":"after"})";
  // The outer object is one level and each of the 4999 copies adds two, which makes 9999 and keeps
  // the body just inside the limit. The text member that follows shows that reading resumes right
  // behind the skipped value.
  EXPECT_EQ(decode(body, sample), std::nullopt);
  EXPECT_EQ(sample.Text, "after");
}

// ---------------------------------------------------------------------------
// Conformance with the public parser test suite

// Files whose validity the grammar leaves to the reader, decided by this
// reader's rules: any number that fits the grammar is well formed (range is
// checked only when a field takes it); bytes that are not UTF-8 and lone
// surrogate escapes are accepted and replaced by U+FFFD when decoded; a
// byte-order mark and UTF-16 text are not JSON text for this reader; nesting
// within 10000 levels is fine.
const std::map<std::string, bool, std::less<>> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", true},
    {"i_number_neg_int_huge_exp.json", true},
    {"i_number_pos_double_huge_exp.json", true},
    {"i_number_real_neg_overflow.json", true},
    {"i_number_real_pos_overflow.json", true},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", true},
    {"i_string_1st_surrogate_but_2nd_missing.json", true},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", true},
    {"i_string_UTF8_surrogate_U+D800.json", true},
    {"i_string_incomplete_surrogate_and_escape_valid.json", true},
    {"i_string_incomplete_surrogate_pair.json", true},
    {"i_string_incomplete_surrogates_escape_valid.json", true},
    {"i_string_invalid_lonely_surrogate.json", true},
    {"i_string_invalid_surrogate.json", true},
    {"i_string_invalid_utf-8.json", true},
    {"i_string_inverted_surrogates_U+1D11E.json", true},
    {"i_string_iso_latin_1.json", true},
    {"i_string_lone_second_surrogate.json", true},
    {"i_string_lone_utf8_continuation_byte.json", true},
    {"i_string_not_in_unicode_range.json", true},
    {"i_string_overlong_sequence_2_bytes.json", true},
    {"i_string_overlong_sequence_6_bytes.json", true},
    {"i_string_overlong_sequence_6_bytes_null.json", true},
    {"i_string_truncated-utf-8.json", true},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", true},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

// Takes the expected verdict from the file name: y_ must be accepted, n_ must be refused, and any
// other name needs an entry in kImplementationDefined. Each file goes through the validator and
// then through decode, so the two can be compared on the same bytes.
TEST(ValidateJson, ConformanceSuite) {
#ifndef NOMIRA_CONFORMANCE_DIR
  GTEST_SKIP() << "NOMIRA_CONFORMANCE_DIR is not defined for this build";
#else
  const std::filesystem::path directory = NOMIRA_CONFORMANCE_DIR;
  std::error_code error;
  // With an error_code, a missing directory gives false instead of an exception, so the code below
  // can choose between failing and skipping.
  if (!std::filesystem::is_directory(directory, error)) {
    // A developer without the files may skip; a CI run must have read them.
    const char* ci = std::getenv("CI");
    // Only the exact value "true" makes missing files a failure. FAIL returns from the test, so
    // the skip below is not reached in that case.
    if (ci != nullptr && std::string_view(ci) == "true") {
      FAIL() << "conformance files not found in " << directory.string() << " (CI=true)";
    }
    GTEST_SKIP() << "conformance files not found in " << directory.string();
  }
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    // Binary mode keeps line endings and odd bytes as they are on disk; several of these files are
    // about exactly such bytes.
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(name);
    bool valid = false;
    if (name.starts_with("y_")) {
      valid = true;
    } else if (name.starts_with("n_")) {
      valid = false;
    } else {
      const auto decision = kImplementationDefined.find(name);
      // A file without a recorded decision ends the whole test here, so a new file in the suite
      // cannot pass unnoticed.
      ASSERT_NE(decision, kImplementationDefined.end()) << "no decision recorded for " << name;
      valid = decision->second;
    }
    seen.insert(name);
    const std::optional<std::string> malformed = problemOf(validateJson(body));
    EXPECT_EQ(!malformed.has_value(), valid) << malformed.value_or("accepted");
    // Decoding reports exactly the validator's description for a malformed
    // body, and never trips over a well-formed one.
    Sample sample;
    const std::optional<std::string> decoded = decode(body, sample);
    // A well-formed body may still give a description, for instance when its top level is an
    // array, so the two results are compared only for malformed ones.
    if (malformed) {
      EXPECT_EQ(decoded, malformed);
    }
  }
  // The check in the other direction: a recorded name with no file behind it is stale or points to
  // an incomplete suite. An empty directory fails here too, although the loop above had nothing to
  // test.
  for (const auto& [name, valid] : kImplementationDefined) {
    EXPECT_TRUE(seen.contains(name)) << name << " is missing from the suite";
  }
#endif
}

// ---------------------------------------------------------------------------
// Top level

TEST(DecodeJson, TopLevelValue) {
  struct TopCase {
    std::string_view body;
    std::optional<std::string_view> description;
  };
  // A top-level null is accepted like an empty object and fills nothing. For numbers and booleans
  // the description quotes the literal as written, -1.5e3 for example, while arrays and strings
  // are named by kind only.
  const TopCase cases[] = {
      {"null", std::nullopt},
      {" \n null \r\n", std::nullopt},
      {"{}", std::nullopt},
      {"{}\n", std::nullopt},
      {"[]", "cannot decode array into the top-level value of type object"},
      {R"("text")", "cannot decode string into the top-level value of type object"},
      {"-1.5e3", "cannot decode number -1.5e3 into the top-level value of type object"},
      {"true", "cannot decode boolean true into the top-level value of type object"},
      {"false", "cannot decode boolean false into the top-level value of type object"},
  };
  for (const TopCase& c : cases) {
    Sample sample;
    const std::optional<std::string> result = decode(c.body, sample);
    // The table holds views and decode returns strings, so the expectation is converted first,
    // with nullopt kept as nullopt.
    EXPECT_EQ(result, c.description ? std::optional<std::string>(*c.description) : std::nullopt)
        << c.body;
    EXPECT_EQ(sample.Text, "");
  }
}

// ---------------------------------------------------------------------------
// Kinds

TEST(DecodeJson, FloatFieldTakesTheNearestValue) {
  struct FloatCase {
    std::string_view literal;
    double expected;
  };
  // The last two rows need digits and exponent weighed together. One has so many leading zeros
  // that its exponent of 53 only brings it back to 1; the other has 42 digits before an exponent
  // of -40 and comes to 10. Judging the range by the exponent or the number of digits alone would
  // go wrong on such input.
  const FloatCase cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"0.975", 0.975},
      {"0.1", 0.1},
      {"42", 42.0},
      {"1E2", 100.0},
      {"1e+2", 100.0},
      {"-2.5e-3", -0.0025},
      {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
      {"1e307", 1e307},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-320", 1e-320},  // subnormal, kept
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"2.4e-324", 0.0},  // below half the smallest subnormal
      {"1e-400", 0.0},    // underflow is a zero, not an error
      {"-1e-400", -0.0},
      {"123e-99999999999999999999", 0.0},
      {"0e99999999999999999999", 0.0},
      {"0.00000000000000000000000000000000000000000000000000001e53", 1.0},
      {"100000000000000000000000000000000000000001e-40", 10.0},
  };
  for (const FloatCase& c : cases) {
    Sample sample;
    // A start value that no row expects. With the default of 0, a field that was never written
    // would pass the rows that expect zero.
    sample.Number = 7;
    const std::string body = R"({"number":)" + std::string(c.literal) + "}";
    EXPECT_EQ(decode(body, sample), std::nullopt) << body;
    // Bit for bit, so that the sign of zero counts too.
    EXPECT_EQ(std::bit_cast<uint64_t>(sample.Number), std::bit_cast<uint64_t>(c.expected))
        << body << " gave " << sample.Number;
  }
}

TEST(DecodeJson, IntegerFieldTakesWholeNumbersInRange) {
  struct IntegerCase {
    std::string_view literal;
    int64_t expected;
  };
  // The last two rows are the ends of the range. The minimum is one further from zero than the
  // maximum, so reading the digits as a positive int64_t and negating them would overflow.
  const IntegerCase cases[] = {
      {"0", 0},
      {"-0", 0},
      {"850", 850},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const IntegerCase& c : cases) {
    Sample sample;
    const std::string body = R"({"whole":)" + std::string(c.literal) + "}";
    EXPECT_EQ(decode(body, sample), std::nullopt) << body;
    EXPECT_EQ(sample.Whole, c.expected) << body;
  }
}

TEST(DecodeJson, TruthFieldTakesTrueAndFalse) {
  // One sample serves both decodes on purpose: the flag is true when the second body arrives, so
  // false has to be written. In a new sample it would be false anyway.
  Sample sample;
  EXPECT_EQ(decode(R"({"flag":true})", sample), std::nullopt);
  EXPECT_TRUE(sample.Flag);
  EXPECT_EQ(decode(R"({"flag":false})", sample), std::nullopt);
  EXPECT_FALSE(sample.Flag);
}

TEST(DecodeJson, KindMismatchDescribesValuePathAndType) {
  // A long number is quoted by its first 64 characters followed by "...", so these 100 digits are
  // cut. Both strings are declared before the table, whose last row holds views of them.
  const std::string longNumber(100, '7');
  const std::string longBody = R"({"text":)" + longNumber + "}";
  const std::string longDescription =
      "cannot decode number " + longNumber.substr(0, 64) + "... into field text of type string";
  // An integer field judges how the number is written and not only its value: 12.0 and 1e3 are
  // refused as not whole although they equal 12 and 1000. A path lists field names joined by dots
  // and leaves out the position in a list, so a bad weight in any entry is items.weight. An
  // element that is itself of the wrong kind is called an element of the list.
  const MalformedCase cases[] = {
      {R"({"text":5})", "cannot decode number 5 into field text of type string"},
      {R"({"text":true})", "cannot decode boolean true into field text of type string"},
      {R"({"text":{}})", "cannot decode object into field text of type string"},
      {R"({"text":["a"]})", "cannot decode array into field text of type string"},
      {R"({"number":"0.9"})", "cannot decode string into field number of type number"},
      {R"({"number":false})", "cannot decode boolean false into field number of type number"},
      {R"({"number":1e400})",
       "cannot decode number 1e400 into field number of type number: out of range"},
      {R"({"number":-1e400})",
       "cannot decode number -1e400 into field number of type number: out of range"},
      {R"({"number":1.7976931348623159e308})",
       "cannot decode number 1.7976931348623159e308 into field number of type number: out of "
       "range"},
      {R"({"number":1e99999999999999999999})",
       "cannot decode number 1e99999999999999999999 into field number of type number: out of "
       "range"},
      {R"({"whole":12.0})",
       "cannot decode number 12.0 into field whole of type integer: not a whole number"},
      {R"({"whole":1e3})",
       "cannot decode number 1e3 into field whole of type integer: not a whole number"},
      {R"({"whole":1E3})",
       "cannot decode number 1E3 into field whole of type integer: not a whole number"},
      {R"({"whole":9223372036854775808})",
       "cannot decode number 9223372036854775808 into field whole of type integer: out of range"},
      {R"({"whole":-9223372036854775809})",
       "cannot decode number -9223372036854775809 into field whole of type integer: out of range"},
      {R"({"whole":"5"})", "cannot decode string into field whole of type integer"},
      {R"({"flag":1})", "cannot decode number 1 into field flag of type boolean"},
      {R"({"flag":"true"})", "cannot decode string into field flag of type boolean"},
      {R"({"nested":"x"})", "cannot decode string into field nested of type object"},
      {R"({"nested":[]})", "cannot decode array into field nested of type object"},
      {R"({"items":{}})", "cannot decode object into field items of type array"},
      {R"({"items":"x"})", "cannot decode string into field items of type array"},
      {R"({"items":[{},7]})",
       "cannot decode number 7 into an element of field items of type object"},
      {R"({"items":[[]]})", "cannot decode array into an element of field items of type object"},
      {R"({"nested":{"count":"x"}})",
       "cannot decode string into field nested.count of type integer"},
      {R"({"items":[{"weight":"heavy"}]})",
       "cannot decode string into field items.weight of type number"},
      {R"({"items":[null,{"tag":{"label":7}}]})",
       "cannot decode number 7 into field items.tag.label of type string"},
      // The path uses the field names, not the names as written in the body.
      {R"({"NESTED":{"Count":true}})",
       "cannot decode boolean true into field nested.count of type integer"},
      {longBody, longDescription},
  };
  for (const MalformedCase& c : cases) {
    Sample sample;
    EXPECT_EQ(decode(c.body, sample), std::optional<std::string>(c.description)) << c.body;
  }
}

TEST(DecodeJson, MismatchLeavesTheFieldAndDecodingGoesOn) {
  Sample sample;
  // Each of the first six members comes twice, first with a usable value and then with one its
  // field must refuse. The last member comes once, after all the refusals.
  const std::string_view body = R"({
    "text": "kept", "text": 5,
    "number": 0.5, "number": 1e400,
    "whole": 3, "whole": 3.5,
    "flag": true, "flag": "false",
    "nested": {"label": "kept"}, "nested": [1, 2],
    "items": [{"name": "kept"}], "items": {"name": "other"},
    "skill": "after"
  })";
  // Six values are refused, but only the first of them is reported.
  EXPECT_EQ(decode(body, sample), "cannot decode number 5 into field text of type string");
  EXPECT_EQ(sample.Text, "kept");
  EXPECT_EQ(sample.Number, 0.5);
  EXPECT_EQ(sample.Whole, 3);
  EXPECT_TRUE(sample.Flag);
  EXPECT_EQ(sample.Nested.Label, "kept");
  // An object where an array belongs leaves the list as it was, whereas a second array would
  // refill it.
  ASSERT_EQ(sample.Items.size(), 1u);
  EXPECT_EQ(sample.Items[0].Name, "kept");
  EXPECT_EQ(sample.Skill, "after");
}

TEST(DecodeJson, FirstMismatchInBodyOrderIsReported) {
  // The rows come in pairs with the same two mismatches in opposite order. Reporting by the order
  // of the field table would name text in both of the first two rows, since text stands before
  // whole there.
  const MalformedCase cases[] = {
      {R"({"whole":"x","text":5})", "cannot decode string into field whole of type integer"},
      {R"({"text":5,"whole":"x"})", "cannot decode number 5 into field text of type string"},
      {R"({"nested":{"count":"x"},"flag":1})",
       "cannot decode string into field nested.count of type integer"},
      {R"({"flag":1,"nested":{"count":"x"}})",
       "cannot decode number 1 into field flag of type boolean"},
      {R"({"items":[{"weight":"w"},7],"flag":1})",
       "cannot decode string into field items.weight of type number"},
      {R"({"items":[7,{"weight":"w"}]})",
       "cannot decode number 7 into an element of field items of type object"},
  };
  for (const MalformedCase& c : cases) {
    Sample sample;
    EXPECT_EQ(decode(c.body, sample), std::optional<std::string>(c.description)) << c.body;
  }
}

TEST(DecodeJson, MalformedBodyWinsOverAnEarlierMismatchAndFillsNothing) {
  // In every row a good text member and a mismatch come before the flaw. The flaw is what gets
  // reported, and text stays empty although its value was read past first, so no field may be
  // written until the whole body is known to be well formed.
  const MalformedCase cases[] = {
      {R"({"text":"a","whole":"x")",
       "unexpected end of JSON input: expected ',' or '}' after an object member"},
      {R"({"text":"a","whole":"x"} x)",
       R"(invalid character "x" at offset 25: )"
       "expected nothing but white space after the top-level value"},
      {R"({"text":"a","whole":"x","flag":tru})",
       R"(invalid character "}" at offset 34: expected 'e' in the literal true)"},
      {R"({"text":"a","items":[5,{"name":"\q"}]})",
       R"(invalid character "q" at offset 33: )"
       R"(expected an escape character (one of " \ / b f n r t u) after '\')"},
  };
  for (const MalformedCase& c : cases) {
    Sample sample;
    EXPECT_EQ(decode(c.body, sample), std::optional<std::string>(c.description)) << c.body;
    EXPECT_EQ(sample.Text, "") << c.body;
    EXPECT_TRUE(sample.Items.empty()) << c.body;
  }
}

// ---------------------------------------------------------------------------
// Member names

TEST(DecodeJson, MemberNamesMatchExactlyFirstThenWithoutCase) {
  // The field that ended up with the value; None stands for a name that matched no field.
  enum class Target { None, Text, UpperText, Skill };
  struct NameCase {
    std::string_view written;  // the member name as written between the quotes
    Target target;
  };
  // An exact match anywhere in the table beats an earlier match without case: "TEXT" goes to
  // UpperText although "text" is listed first. "Text" matches neither exactly and falls to the
  // first of the two. Besides the ASCII letters only the long s (U+017F) and the Kelvin sign
  // (U+212A) count as variants, and the rows give them both as escapes and as UTF-8 bytes.
  const NameCase cases[] = {
      {"text", Target::Text},
      {"TEXT", Target::UpperText},
      {"Text", Target::Text},  // no exact match: the first field that matches without case
      {"tEXT", Target::Text},
      {R"(t\u0065xt)", Target::Text},  // escapes are resolved before comparing
      {R"(\u0054EXT)", Target::UpperText},
      {"skill", Target::Skill},
      {"SKILL", Target::Skill},
      {"sKiLl", Target::Skill},
      {R"(\u017Fkill)", Target::Skill},  // long s
      {"\xc5\xbfkill", Target::Skill},
      {R"(s\u212Aill)", Target::Skill},  // Kelvin sign
      {"s\xe2\x84\xaaILL", Target::Skill},
      {R"(\u017F\u212Aill)", Target::Skill},
      {R"(\u212Akill)", Target::None},  // the Kelvin sign is a k, never an s
      {R"(s\u017Fill)", Target::None},  // the long s is an s, never a k
      {R"(sk\u0130ll)", Target::None},  // dotted capital I does not fold to i
      {R"(sk\u0131ll)", Target::None},  // nor does dotless i
      {R"(\uFF53kill)", Target::None},  // fullwidth s
      {"skil", Target::None},
      {"skills", Target::None},
      {"skill ", Target::None},
      {R"(skill\u0000)", Target::None},
      {"\xffskill", Target::None},
  };
  for (const NameCase& c : cases) {
    Sample sample;
    // The name goes in unescaped, so a backslash sequence in the table reaches the reader as a
    // JSON escape.
    const std::string body = "{\"" + std::string(c.written) + "\":\"v\"}";
    // This holds for the None rows too: a name that matches nothing is skipped and is not a
    // problem.
    ASSERT_EQ(decode(body, sample), std::nullopt) << body;
    const Target filled = sample.Text == "v"        ? Target::Text
                          : sample.UpperText == "v" ? Target::UpperText
                          : sample.Skill == "v"     ? Target::Skill
                                                    : Target::None;
    EXPECT_EQ(filled, c.target) << body;
  }
}

TEST(DecodeJson, CaseInsensitiveNamesAtEveryLevel) {
  // No name here is written as in the tables except "count" in its letters, so the match without
  // case has to work in the nested record, in the list entry and in the record inside that entry.
  Sample sample;
  EXPECT_EQ(
      decode(R"({"NESTED":{"Label":"x","COUNT":2},"Items":[{"NAME":"n","Tag":{"LABEL":"t"}}]})",
             sample),
      std::nullopt);
  EXPECT_EQ(sample.Nested.Label, "x");
  EXPECT_EQ(sample.Nested.Count, 2);
  ASSERT_EQ(sample.Items.size(), 1u);
  EXPECT_EQ(sample.Items[0].Name, "n");
  EXPECT_EQ(sample.Items[0].Tag.Label, "t");
}

TEST(DecodeJson, UnknownMembersAreSkippedWithTheirWholeValue) {
  Sample sample;
  // The skipped strings hold brackets, braces, escaped quotes and backslashes. Counting brackets
  // without regard to strings would end the skip too early: the value of u1 starts with "}]" and
  // its first inner quote is escaped. Unknown members also stand before and after known ones
  // inside the nested record and the list entry.
  const std::string_view body = R"({
    "u1": "}]\"\\", "u2": {"a": [1, {"b": "]"}], "c": {}}, "u3": [[], [[{}]], "\\"],
    "u4": -1.5e-3, "u5": true, "u6": false, "u7": null, "u8": "\u0022{",
    "text": "ok",
    "nested": {"zz": {"q": "}"}, "label": "L", "zz2": [5]},
    "items": [{"zz": [1, 2], "name": "n", "zz3": {"weight": "no"}}]
  })";
  EXPECT_EQ(decode(body, sample), std::nullopt);
  EXPECT_EQ(sample.Text, "ok");
  EXPECT_EQ(sample.Nested.Label, "L");
  ASSERT_EQ(sample.Items.size(), 1u);
  EXPECT_EQ(sample.Items[0].Name, "n");
  // The "weight" inside zz3 belongs to a skipped object. Had it reached the entry, its string
  // value would also have been reported as a mismatch.
  EXPECT_EQ(sample.Items[0].Weight, 0.0);
}

// ---------------------------------------------------------------------------
// Repeated members and null

TEST(DecodeJson, RepeatedScalarsAndNull) {
  struct RepeatCase {
    std::string_view body;
    std::string_view text;
    int64_t whole;
    bool flag;
  };
  // The last value other than null wins, even when the spellings differ, as with "whole" and
  // "WHOLE". "TEXT " with its trailing space names no field, so that row ends with the "c" from
  // "Text".
  const RepeatCase cases[] = {
      {R"({"text":"a","text":"b"})", "b", 0, false},
      {R"({"text":"a","TEXT ":"b","Text":"c"})", "c", 0, false},
      {R"({"text":"a","text":null})", "a", 0, false},  // null changes nothing
      {R"({"text":null})", "", 0, false},
      {R"({"whole":1,"WHOLE":2})", "", 2, false},
      {R"({"whole":1,"whole":null})", "", 1, false},
      {R"({"flag":true,"flag":false})", "", 0, false},
      {R"({"flag":true,"flag":null})", "", 0, true},
  };
  for (const RepeatCase& c : cases) {
    Sample sample;
    ASSERT_EQ(decode(c.body, sample), std::nullopt) << c.body;
    EXPECT_EQ(sample.Text, c.text) << c.body;
    EXPECT_EQ(sample.Whole, c.whole) << c.body;
    EXPECT_EQ(sample.Flag, c.flag) << c.body;
  }
}

TEST(DecodeJson, RepeatedObjectMergesIntoTheSameRecord) {
  Sample sample;
  EXPECT_EQ(
      decode(R"({"nested":{"label":"a","count":1},"nested":{"count":2},"nested":null})", sample),
      std::nullopt);
  // The second object has no label, so the one from the first survives, while count goes from 1 to
  // 2. The null at the end changes neither.
  EXPECT_EQ(sample.Nested.Label, "a");
  EXPECT_EQ(sample.Nested.Count, 2);
}

// A later array for the same member refills the list from its first entry
// and leaves it with its own length. An entry at a reused index is decoded
// again into what the earlier array left there, like a repeated object; an
// entry beyond the earlier length starts empty; a null element leaves its
// entry as it is; a null member empties the list.
TEST(DecodeJson, RepeatedArrayRefillsTheListEntryByEntry) {
  struct ListCase {
    std::string_view body;
    std::vector<std::pair<std::string_view, double>> entries;  // name, weight
  };
  // In the first row the list shrinks from three entries to two: entry 0 keeps the name "a" and
  // takes weight 2, the null leaves "b" alone, and "c" is gone. Entries dropped by a shorter array
  // or by null do not come back: after null, a new entry with weight 2 has an empty name and not
  // the old "a".
  const ListCase cases[] = {
      {R"({"items":[{"name":"a","weight":1},{"name":"b"},{"name":"c"}],
           "items":[{"weight":2},null]})",
       {{"a", 2}, {"b", 0}}},
      {R"({"items":[{"name":"a"}],"items":[{"weight":1},{"name":"b"}]})", {{"a", 1}, {"b", 0}}},
      {R"({"items":[{"name":"a"},{"name":"b","weight":3}],"items":[{}],
           "items":[{},{"weight":4}]})",
       {{"a", 0}, {"", 4}}},  // the second entry went with the shorter array
      {R"({"items":[{"name":"a"}],"items":[]})", {}},
      {R"({"items":[{"name":"a"}],"items":null})", {}},  // null empties a list
      {R"({"items":[{"name":"a","weight":1}],"items":null,"items":[{"weight":2}]})", {{"", 2}}},
      {R"({"items":[null,{"name":"b"},null]})", {{"", 0}, {"b", 0}, {"", 0}}},
      {R"({"items":[{"name":"a"},{"name":"b"}],"items":[null,{"name":null}]})",
       {{"a", 0}, {"b", 0}}},
      {R"({"items":[]})", {}},
  };
  for (const ListCase& c : cases) {
    Sample sample;
    ASSERT_EQ(decode(c.body, sample), std::nullopt) << c.body;
    // Stops the test on a wrong length, since the loop below indexes the list by the expected
    // number of entries.
    ASSERT_EQ(sample.Items.size(), c.entries.size()) << c.body;
    for (size_t k = 0; k < c.entries.size(); ++k) {
      EXPECT_EQ(sample.Items[k].Name, c.entries[k].first) << c.body << " entry " << k;
      EXPECT_EQ(sample.Items[k].Weight, c.entries[k].second) << c.body << " entry " << k;
    }
  }
}

TEST(DecodeJson, LargeListKeepsEveryEntryInOrder) {
  // Large enough that a growing list has to move its entries many times, so names and weights must
  // survive each move.
  constexpr size_t kCount = 200000;
  std::string body = R"({"items":[)";
  for (size_t k = 0; k < kCount; ++k) {
    // Written before every entry but the first, because JSON does not allow a comma after the last
    // one.
    if (k != 0) body += ',';
    body += R"({"name":"n)" + std::to_string(k) + R"(","weight":)" + std::to_string(k) + "}";
  }
  body += "]}";
  Sample sample;
  ASSERT_EQ(decode(body, sample), std::nullopt);
  ASSERT_EQ(sample.Items.size(), kCount);
  // Name and weight both carry the entry's index, so an entry that was shifted or mixed up at
  // either end shows. The last index, 199999, is exact as a double.
  EXPECT_EQ(sample.Items.front().Name, "n0");
  EXPECT_EQ(sample.Items.back().Name, "n" + std::to_string(kCount - 1));
  EXPECT_EQ(sample.Items.back().Weight, static_cast<double>(kCount - 1));
}

// ---------------------------------------------------------------------------
// Strings

TEST(DecodeJson, StringEscapesAndInvalidTextBecomeReplacementCharacters) {
  // The expected text is a string and not a view, because many rows join it from pieces and one
  // consists of a single NUL.
  struct TextCase {
    std::string_view written;  // between the quotes in the body
    std::string expected;
  };
  const std::string r(kReplacement);
  const TextCase cases[] = {
      {"", ""},
      {"  spaced\xc2\xa0 ", "  spaced\xc2\xa0 "},  // nothing trimmed
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(a\u0041\u00e9\u20AC)", "aA\xc3\xa9\xe2\x82\xac"},
      {R"(\u0000)", std::string(1, '\0')},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},  // surrogate pair
      {R"(\uD834\uDD1E)", "\xf0\x9d\x84\x9e"},
      {R"(\ud800)", r},  // lone high surrogate
      {R"(\ud800abc)", r + "abc"},
      {R"(\ud800\n)", r + "\n"},
      {R"(\ud800\ud800\udc00)", r + "\xf0\x90\x80\x80"},  // the second high pairs
      {R"(\ud888\u1234)", r + "\xe1\x88\xb4"},
      {R"(\udfaa)", r},  // lone low surrogate
      {R"(\udd1e\ud834)", r + r},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
      // Each byte at which no valid UTF-8 sequence starts is replaced alone.
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\x81", r},
      {"\xe2\x84"
       "a",
       r + r + "a"},                        // cut-off sequence
      {"\xc0\xaf", r + r},                  // overlong
      {"\xed\xa0\x80", r + r + r},          // encoded surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xe0\xff", r + r},
      {"\xe9t\xe9", r + "t" + r},  // Latin-1
      {"\xf0\x9f\x98", r + r + r},
      {"ok\xf0\x9f\x98\x80\xf0", "ok\xf0\x9f\x98\x80" + r},
      {R"(\u00)"
       "e9\xff",
       "\xc3\xa9" + r},
  };
  for (const TextCase& c : cases) {
    Sample sample;
    // Preset so that the row with the empty string shows the field being overwritten and not
    // merely left empty.
    sample.Text = "previous";
    const std::string body = R"({"text":")" + std::string(c.written) + "\"}";
    ASSERT_EQ(decode(body, sample), std::nullopt) << body;
    EXPECT_EQ(sample.Text, c.expected) << body;
  }
}

TEST(DecodeJson, StringsWithManyEscapesAreReadInFull) {
  // Long runs of escapes and escaped quotes, where a careless search for the
  // closing quote would either stop early or go quadratic.
  std::string written;
  std::string expected;
  for (int k = 0; k < 100000; ++k) {
    // Six characters that decode to three. The text ends with an escaped backslash right before
    // the closing quote, so looking only at the character before a quote would take that quote for
    // an escaped one.
    written += R"(\n\"\\)";
    expected += "\n\"\\";
  }
  Sample sample;
  ASSERT_EQ(decode(R"({"text":")" + written + R"(","flag":true})", sample), std::nullopt);
  EXPECT_EQ(sample.Text, expected);
  // The flag comes after the long string, so it is set only if the string was ended at the right
  // quote.
  EXPECT_TRUE(sample.Flag);
}

// A Number field reads exactly as a Float64 field does and also keeps the
// literal: both kinds are filled from the same member here and must agree.
struct NumberPair {
  JsonNumber Exact;
  double Plain = 0;
};

// The two names differ only in case, so each field is reached by its exact match. Without that
// rule both members would go to the first field and Plain would stay 0.
constexpr JsonField kNumberPairFields[] = {
    jsonField<&NumberPair::Exact, JsonKind::Number>("n"),
    jsonField<&NumberPair::Plain, JsonKind::Float64>("N"),
};

TEST(DecodeJson, NumberFieldKeepsTheLiteralAndReadsAsAFloat) {
  struct Case {
    std::string_view literal;
    std::optional<std::string> problem;
    std::string_view kept;  // the literal stored, empty when none
  };
  // The literal is kept as written, so "1.00" does not become "1", and "1e-400" stays even though
  // its value is zero. A null or a refused value stores no literal. In the refused rows both
  // members fail, and the description names n because it comes first in the body.
  const Case cases[] = {
      {"0.975", std::nullopt, "0.975"},
      {"1.00", std::nullopt, "1.00"},
      {"-0", std::nullopt, "-0"},
      {"9.75E-1", std::nullopt, "9.75E-1"},
      {"1e-400", std::nullopt, "1e-400"},
      {"null", std::nullopt, ""},
      {"1e400", "cannot decode number 1e400 into field n of type number: out of range", ""},
      {"\"0.9\"", "cannot decode string into field n of type number", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const std::string body =
        "{\"n\":" + std::string(c.literal) + ",\"N\":" + std::string(c.literal) + "}";
    NumberPair pair;
    EXPECT_EQ(problemOf(decodeJson(body, kNumberPairFields, &pair)), c.problem);
    EXPECT_EQ(pair.Exact.literal, c.kept);
    // The signs are compared separately because -0 and 0 are equal to the comparison below.
    EXPECT_EQ(std::signbit(pair.Exact.value), std::signbit(pair.Plain));
    EXPECT_EQ(pair.Exact.value, pair.Plain);
  }
}

}  // namespace
