/*
 * Checks the decoder that turns UTF-16 input with a byte order mark into UTF-8 and passes other
 * bytes through unchanged. One table pairs input bytes with the text and fault expected of them.
 * It is run twice: once with each input whole, once with each input cut in two at every position
 * and fed byte by byte, so state carried between calls is exercised. The later tests use short
 * inputs of their own for dropping the mark, detection, silence after a fault, the one-call form
 * and the wording of faults.
 */
#include "core/utf16_input.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages.hpp"

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Utf16Fault itself; inside the unnamed namespace below it would not be found for that type.
void PrintTo(const Utf16Fault& fault, std::ostream* out) {
  *out << notUtf16Reason(fault);
}

namespace {

using namespace std::literals;
using Kind = Utf16Fault::Kind;
using Mark = Utf16Input::Mark;

// Text and fault travel together, so a single EXPECT_EQ checks both what was decoded and where
// decoding stopped. The default for `fault` lets a clean case be written as just {"text"}.
struct Decoded {
  std::string text;
  std::optional<Utf16Fault> fault = std::nullopt;

  bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& decoded, std::ostream* out) {
  *out << testing::PrintToString(decoded.text);
  if (decoded.fault) *out << " then " << notUtf16Reason(*decoded.fault);
}

// Feeds the pieces in order, then finishes, as a reader of a file does.
Decoded decodePieces(const std::vector<std::string_view>& pieces, Mark mark = Mark::Keep) {
  // The fault is read after finish(), since half a unit or a high surrogate at the very end is
  // known to be broken only once no more bytes can come.
  Utf16Input input(mark);
  Decoded decoded;
  for (const std::string_view piece : pieces) decoded.text += input.feed(piece);
  decoded.text += input.finish();
  decoded.fault = input.fault();
  return decoded;
}

// The offset counts bytes from the start of the input, mark included, and the unit is the value
// after byte order is applied: in FF FE 61 00 3D D8 the letter takes bytes 2 and 3, so the fault
// is lone(4, 0xD83D).
Utf16Fault lone(uint64_t offset, uint16_t unit, uint64_t line = 1) {
  return {.kind = Kind::LoneSurrogate, .offset = offset, .line = line, .unit = unit};
}

// The offset is that of the byte left without a partner: FF FE 61 00 62 has five bytes, and the
// last, at 4, is the odd one. There is no whole unit to report, hence 0.
Utf16Fault odd(uint64_t offset, uint64_t line = 1) {
  return {.kind = Kind::OddLength, .offset = offset, .line = line, .unit = 0};
}

// `bytes` owns its data because many inputs are temporary strings made by the `s` suffix, which a
// view would outlive.
struct Case {
  std::string_view name;
  std::string bytes;
  Decoded decoded;  // the mark kept
};

// Literals holding a NUL need the `s` suffix, or they would end at the first NUL. Some are split,
// as in "\xFF\xFE" "a\0", because a letter that is also a hex digit would otherwise be read as
// part of the escape. A pair worked through: D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 =
// 0x1F600, in UTF-8 F0 9F 98 80.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Without a UTF-16 mark nothing is touched, UTF-16 without one included.
      {"empty", "", {""}},
      {"one byte", "a", {"a"}},
      {"one byte of a mark", "\xFF", {"\xFF"}},
      {"plain", "id,name\n1,Zo\xC3\xAB\n", {"id,name\n1,Zo\xC3\xAB\n"}},
      {"UTF-8 mark", "\xEF\xBB\xBFid\n", {"\xEF\xBB\xBFid\n"}},
      {"unmarked UTF-16", "i\0d\0"s, {"i\0d\0"s}},
      {"a mark not at the start", "a\xFF\xFE"s, {"a\xFF\xFE"}},
      {"not UTF-8 either", "\xFF\xFF\xD8\0"s, {"\xFF\xFF\xD8\0"s}},
      // Marked: decoded, the mark becoming UTF-8's.
      {"LE mark alone", "\xFF\xFE", {"\xEF\xBB\xBF"}},
      {"BE mark alone", "\xFE\xFF", {"\xEF\xBB\xBF"}},
      {"LE", "\xFF\xFEi\0d\0\r\0\n\0"s, {"\xEF\xBB\xBFid\r\n"}},
      {"BE", "\xFE\xFF\0i\0d\0\r\0\n"s, {"\xEF\xBB\xBFid\r\n"}},
      {"LE beyond ASCII",
       "\xFF\xFEZ\0o\0\xEB\0,\0A\x01\x42\x01,\0\xE5\x65"s,
       {"\xEF\xBB\xBFZo\xC3\xAB,\xC5\x81\xC5\x82,\xE6\x97\xA5"}},
      {"BE beyond ASCII", "\xFE\xFF\0Z\x01\x41\x65\xE5"s, {"\xEF\xBB\xBFZ\xC5\x81\xE6\x97\xA5"}},
      {"LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDEx\0"s, {"\xEF\xBB\xBF\xF0\x9F\x98\x80x"}},
      {"BE surrogate pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, {"\xEF\xBB\xBF\xF0\x9F\x98\x80"}},
      {"the highest character", "\xFF\xFE\xFF\xDB\xFF\xDF"s, {"\xEF\xBB\xBF\xF4\x8F\xBF\xBF"}},
      {"U+FFFF and a NUL", "\xFF\xFE\xFF\xFF\0\0"s, {"\xEF\xBB\xBF\xEF\xBF\xBF\0"s}},
      {"a second mark is text", "\xFF\xFE\xFF\xFE"s, {"\xEF\xBB\xBF\xEF\xBB\xBF"}},
      // Broken: the text before the fault, and where it is (the mark counted).
      {"LE lone high at the end",
       "\xFF\xFE"
       "a\0\x3D\xD8"s,
       {"\xEF\xBB\xBF"
        "a",
        lone(4, 0xD83D)}},
      {"LE high before a letter",
       "\xFF\xFE\x3D\xD8"
       "a\0"s,
       {"\xEF\xBB\xBF", lone(2, 0xD83D)}},
      {"LE high before a high",
       "\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE"s,
       {"\xEF\xBB\xBF", lone(2, 0xD83D)}},
      {"LE lone low",
       "\xFF\xFE"
       "a\0\x00\xDE"s,
       {"\xEF\xBB\xBF"
        "a",
        lone(4, 0xDE00)}},
      {"BE lone low",
       "\xFE\xFF\0a\xDC\x00"s,
       {"\xEF\xBB\xBF"
        "a",
        lone(4, 0xDC00)}},
      {"BE lone high", "\xFE\xFF\xDB\xFF\0a"s, {"\xEF\xBB\xBF", lone(2, 0xDBFF)}},
      {"odd length",
       "\xFF\xFE"
       "a\0b"s,
       {"\xEF\xBB\xBF"
        "a",
        odd(4)}},
      {"odd length after a mark", "\xFE\xFF\0"s, {"\xEF\xBB\xBF", odd(2)}},
      {"a high, then half a unit", "\xFF\xFE\x3D\xD8\x00"s, {"\xEF\xBB\xBF", lone(2, 0xD83D)}},
      // The line of the fault, counted as the CSV reader counts lines.
      {"line after LF",
       "\xFF\xFE"
       "a\0\n\0b\0\n\0\x00\xDC"s,
       {"\xEF\xBB\xBF"
        "a\nb\n",
        lone(10, 0xDC00, 3)}},
      {"line after CRLF and CR",
       "\xFF\xFE\r\0\n\0\r\0\x00\xDC"s,
       {"\xEF\xBB\xBF\r\n\r", lone(8, 0xDC00, 3)}},
      {"line of an odd end",
       "\xFF\xFE\n\0"
       "a"s,
       {"\xEF\xBB\xBF\n", odd(4, 2)}},
  };
  return table;
}

TEST(Utf16Input, DecodesMarkedInputAndPassesTheRestThrough) {
  for (const Case& c : cases()) {
    EXPECT_EQ(decodePieces({c.bytes}), c.decoded) << c.name;
  }
}

// A cut may fall inside the mark, a unit or a surrogate pair; neither the text nor the fault's
// offset and line may depend on it.
TEST(Utf16Input, GivesTheSameSplitAtAnyByte) {
  for (const Case& c : cases()) {
    const std::string_view bytes(c.bytes);
    // Runs up to and including the size, so the first or the last piece is empty at the two ends:
    // feeding nothing must change nothing.
    for (size_t split = 0; split <= bytes.size(); ++split) {
      EXPECT_EQ(decodePieces({bytes.substr(0, split), bytes.substr(split)}), c.decoded)
          << c.name << ", split at " << split;
    }
    std::vector<std::string_view> single;
    for (size_t at = 0; at < bytes.size(); ++at) single.push_back(bytes.substr(at, 1));
    EXPECT_EQ(decodePieces(single), c.decoded) << c.name << ", a byte at a time";
  }
}

// Drop removes the leading mark alone; a second FF FE is decoded as a character and comes out as
// EF BB BF.
TEST(Utf16Input, DropsTheMarkWhenAsked) {
  EXPECT_EQ(decodePieces({"\xFF\xFEk\0"s}, Mark::Drop), Decoded{"k"});
  EXPECT_EQ(decodePieces({"\xFE\xFF\0k"s}, Mark::Drop), Decoded{"k"});
  EXPECT_EQ(decodePieces({"\xFF\xFE\xFF\xFE"s}, Mark::Drop), Decoded{"\xEF\xBB\xBF"});
  // A UTF-8 mark is no UTF-16 one: it stays for the reader to judge.
  EXPECT_EQ(decodePieces({"\xEF\xBB\xBFk"}, Mark::Drop), Decoded{"\xEF\xBB\xBFk"});
}

TEST(Utf16Input, SaysWhetherTheInputIsUtf16) {
  Utf16Input input;
  // A lone FE may still be the start of a mark, so it is held back and nothing is decided. The FF
  // settles it, and the NUL after it waits as half a unit.
  EXPECT_EQ(input.feed("\xFE"), "");
  EXPECT_FALSE(input.isUtf16());
  EXPECT_EQ(input.feed("\xFF\0"s), "\xEF\xBB\xBF");
  EXPECT_TRUE(input.isUtf16());
  Utf16Input plain;
  EXPECT_EQ(plain.feed("ab"), "ab");
  EXPECT_FALSE(plain.isUtf16());
}

TEST(Utf16Input, GivesNothingAfterAFault) {
  Utf16Input input;
  // The text before the fault is still given by the call that meets it; from then on feed() and
  // finish() return nothing and the first fault stands.
  EXPECT_EQ(input.feed("\xFF\xFEk\0\x00\xDC"s), "\xEF\xBB\xBFk");
  EXPECT_EQ(input.feed("a\0"s), "");
  EXPECT_EQ(input.finish(), "");
  EXPECT_EQ(input.fault(), lone(4, 0xDC00));
}

TEST(Utf16Input, WholeInputs) {
  Expected<std::string, Utf16Fault> plain = utf8OfInput("-----BEGIN", Mark::Drop);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "-----BEGIN");
  // Inputs shorter than a mark must come back whole, not stay held back while waiting for a second
  // byte.
  for (const std::string& bytes : {""s, "x"s}) {
    Expected<std::string, Utf16Fault> shortInput = utf8OfInput(bytes, Mark::Drop);
    ASSERT_TRUE(shortInput);
    EXPECT_EQ(*shortInput, bytes);
  }
  Expected<std::string, Utf16Fault> marked = utf8OfInput("\xFF\xFE-\0-\0"s, Mark::Drop);
  ASSERT_TRUE(marked);
  EXPECT_EQ(*marked, "--");
  Expected<std::string, Utf16Fault> broken = utf8OfInput("\xFF\xFE-\0-"s, Mark::Keep);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.failure(), odd(4));
}

TEST(Utf16Input, ReasonsNameTheLineAndTheOffset) {
  EXPECT_EQ(notUtf16Reason(lone(58, 0xD83D, 3)),
            "not valid UTF-16 on line 3, at byte offset 58: half of a surrogate pair (0xd83d) "
            "without the other half");
  EXPECT_EQ(notUtf16Reason(odd(7)),
            "not valid UTF-16 on line 1, at byte offset 7: the file ends inside a character (an "
            "odd number of bytes)");
}

}  // namespace
