/*
 * Pins the exact bytes that writeJsonObject returns: a table runs single values through it under
 * the fixed key k, and separate tests cover the empty object, member order, escaping of keys and
 * total length. Expectations are whole strings, so added whitespace, another choice of escape or
 * upper-case hex digits would fail.
 */
#include "core/json_writer.hpp"

#include <ostream>

#include <gtest/gtest.h>

namespace {

struct ValueCase {
  const char* name;
  // A std::string because a value may hold a zero byte: OtherControls passes the length 4
  // explicitly, as its bare literal would convert to an empty string.
  std::string value;
  std::string encoded;  // the value as a JSON string, quotes included

  // Keeps test listings readable: the name, not the bytes of the case.
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class JsonWriterValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(JsonWriterValueTest, EscapesExactly) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(writeJsonObject({{"k", c.value}}), "{\"k\":" + c.encoded + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonWriterValueTest,
    testing::Values(
        ValueCase{"Plain", "Anna", "\"Anna\""}, ValueCase{"Empty", "", "\"\""},
        ValueCase{"HtmlSensitive", "Tom & Jerry <Sr.>", "\"Tom \\u0026 Jerry \\u003cSr.\\u003e\""},
        ValueCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        ValueCase{"ShortEscapes", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        ValueCase{"OtherControls", std::string("\x00\x01\x1b\x1f", 4),
                  "\"\\u0000\\u0001\\u001b\\u001f\""},
        ValueCase{"VerticalTabHasNoShortForm", "\v", "\"\\u000b\""},
        ValueCase{"SlashAndDeleteUnchanged", "a/b\x7f", "\"a/b\x7f\""},
        ValueCase{"NonAsciiUnchanged", "Zo\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
                  "\"Zo\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
        ValueCase{"GenuineReplacementCharUnchanged", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        ValueCase{"LineAndParagraphSeparators",
                  "a\xe2\x80\xa8"
                  "b\xe2\x80\xa9",
                  "\"a\\u2028b\\u2029\""},
        ValueCase{"InvalidByte", "\xff", "\"\\ufffd\""},
        ValueCase{"EachInvalidByteReplaced", "a\xc3(\x80z", "\"a\\ufffd(\\ufffdz\""},
        ValueCase{"TruncatedSequence", "\xe6\x97", "\"\\ufffd\\ufffd\""},
        ValueCase{"OverlongForm", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        ValueCase{"EncodedSurrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}),
    [](const auto& info) { return info.param.name; });

TEST(JsonWriterTest, EmptyPayloadIsEmptyObject) {
  EXPECT_EQ(writeJsonObject({}), "{}");
}

TEST(JsonWriterTest, MembersInByteOrderOfKeys) {
  Payload payload{{"locale", "de-DE"}, {"ip", "1.2.3.4"}, {"full_name", "A B"},
                  {"first_name", "A"}, {"email", "a@b"},  {"country", "DE"}};
  EXPECT_EQ(writeJsonObject(payload),
            "{\"country\":\"DE\",\"email\":\"a@b\",\"first_name\":\"A\",\"full_name\":\"A B\","
            "\"ip\":\"1.2.3.4\",\"locale\":\"de-DE\"}");
}

TEST(JsonWriterTest, KeysCompareAsUnsignedBytesAndPrefixFirst) {
  // The last key in the output starts with byte c3, above z (7a) when unsigned but negative as a
  // signed char, which would sort it first.
  Payload payload{{"\xc3\xa9", "1"}, {"z", "2"}, {"ab", "3"}, {"a", "4"}};
  EXPECT_EQ(writeJsonObject(payload), "{\"a\":\"4\",\"ab\":\"3\",\"z\":\"2\",\"\xc3\xa9\":\"1\"}");
}

TEST(JsonWriterTest, KeysAreEscapedLikeValues) {
  EXPECT_EQ(writeJsonObject({{"a<b", "x"}}), "{\"a\\u003cb\":\"x\"}");
}

TEST(JsonWriterTest, FirstNameAndCountryMakeThirtySixBytes) {
  std::string body = writeJsonObject({{"first_name", "Anna"}, {"country", "DE"}});
  EXPECT_EQ(body, "{\"country\":\"DE\",\"first_name\":\"Anna\"}");
  // Two braces, 14 bytes for the country member, a comma and 19 for first_name: 2 + 14 + 1 + 19 =
  // 36.
  EXPECT_EQ(body.size(), 36u);
}

}  // namespace
