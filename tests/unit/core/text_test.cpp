#include "core/text.hpp"

#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::literals;

// --- decodeUtf8 -----------------------------------------------------------

struct DecodeCase {
  std::string_view bytes;
  size_t length;
  char32_t codePoint;
};

TEST(DecodeUtf8, AcceptsEveryLengthAtItsBoundaries) {
  const DecodeCase cases[] = {
      {"A"sv, 1, U'A'},
      {"\0"sv, 1, 0},
      {"\x7f"sv, 1, 0x7F},
      {"\xc2\x80"sv, 2, 0x80},
      {"\xc3\xa9"sv, 2, 0xE9},
      {"\xdf\xbf"sv, 2, 0x7FF},
      {"\xe0\xa0\x80"sv, 3, 0x800},
      {"\xed\x9f\xbf"sv, 3, 0xD7FF},
      {"\xee\x80\x80"sv, 3, 0xE000},
      {"\xef\xbf\xbf"sv, 3, 0xFFFF},
      {"\xf0\x90\x80\x80"sv, 4, 0x10000},
      {"\xf0\x9f\x98\x80"sv, 4, 0x1F600},
      {"\xf4\x8f\xbf\xbf"sv, 4, 0x10FFFF},
      // Only the first character counts; what follows is not looked at.
      {"\xc3\xa9\xff"sv, 2, 0xE9},
      {"ab"sv, 1, U'a'},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    char32_t codePoint = 0;
    EXPECT_EQ(decodeUtf8(c.bytes, codePoint), c.length);
    EXPECT_EQ(codePoint, c.codePoint);
  }
}

TEST(DecodeUtf8, RejectsMalformedSequences) {
  const std::string_view cases[] = {
      ""sv,
      "\x80"sv,              // continuation byte without a lead
      "\xbf"sv,              //
      "\xc0\x80"sv,          // overlong NUL
      "\xc1\xbf"sv,          // overlong U+007F
      "\xe0\x80\x80"sv,      // overlong 3-byte
      "\xe0\x9f\xbf"sv,      // overlong U+07FF
      "\xf0\x80\x80\x80"sv,  // overlong 4-byte
      "\xf0\x8f\xbf\xbf"sv,  // overlong U+FFFF
      "\xed\xa0\x80"sv,      // U+D800
      "\xed\xbf\xbf"sv,      // U+DFFF
      "\xf4\x90\x80\x80"sv,  // U+110000
      "\xf5\x80\x80\x80"sv,  //
      "\xf8\x88\x80\x80\x80"sv,
      "\xfe"sv,
      "\xff"sv,
      "\xc3"sv,  // truncated
      "\xe2\x82"sv,
      "\xf0\x9f\x98"sv,
      "\xc3("sv,  // a continuation byte replaced by ASCII
      "\xe2(\xa1"sv,
      "\xe2\x82("sv,
      "\xf0\x9f\x98("sv,
      "\xc3\xc3\xa9"sv,  // a lead byte where a continuation byte belongs
  };
  for (std::string_view bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    char32_t codePoint = U'?';
    EXPECT_EQ(decodeUtf8(bytes, codePoint), 0u);
    EXPECT_EQ(codePoint, U'?') << "left untouched on failure";
  }
}

// --- isValidUtf8 ----------------------------------------------------------

TEST(IsValidUtf8, TakesWholeTextsOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {""sv, true},
      {"Anna"sv, true},
      {"Jos\xc3\xa9"sv, true},             // UTF-8, as saved by "CSV UTF-8"
      {"\xf0\x9f\x98\x80 smile"sv, true},  // four bytes
      {"a\0b"sv, true},                    // NUL is a character
      {"Jos\xe9"sv, false},                // Windows-1252, as saved by "CSV"
      {"\xe9t\xe9"sv, false},              // Latin-1 at the start
      {"M\xfcller"sv, false},              // a lead byte followed by ASCII
      {"Jos\xc3"sv, false},                // cut at the end
      {"\xed\xa0\x80"sv, false},           // a surrogate (CESU-8)
      {"\xc0\xaf"sv, false},               // overlong
      {"\xff\xfe"
       "A\0"sv,
       false},  // UTF-16 with its mark
  };
  for (const auto& [bytes, valid] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(isValidUtf8(bytes), valid);
  }
}

// --- appendUtf8 -----------------------------------------------------------

TEST(AppendUtf8, EncodesKnownCharacters) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {0x00, "\0"sv},
      {U'A', "A"sv},
      {0x7F, "\x7f"sv},
      {0x80, "\xc2\x80"sv},
      {0x7FF, "\xdf\xbf"sv},
      {0x800, "\xe0\xa0\x80"sv},
      {0x20AC, "\xe2\x82\xac"sv},
      {0xFFFF, "\xef\xbf\xbf"sv},
      {0x10000, "\xf0\x90\x80\x80"sv},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"sv},
  };
  for (const auto& [codePoint, expected] : cases) {
    std::string out = "x";
    appendUtf8(out, codePoint);
    EXPECT_EQ(out, "x"s + std::string(expected)) << static_cast<unsigned long>(codePoint);
  }
}

TEST(AppendUtf8, RoundTripsEveryScalarValueThroughTheDecoder) {
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    std::string out;
    appendUtf8(out, codePoint);
    char32_t decoded = 0;
    const size_t length = decodeUtf8(out, decoded);
    if (length != out.size() || decoded != codePoint) {
      FAIL() << "round trip broken for U+" << std::hex << static_cast<unsigned long>(codePoint);
    }
  }
}

// --- quote ----------------------------------------------------------------

struct QuoteCase {
  std::string_view text;
  std::string_view expected;
};

void expectQuotes(std::span<const QuoteCase> cases) {
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quote(c.text), c.expected) << "input bytes: " << testing::PrintToString(c.text);
  }
}

TEST(Quote, EscapesQuotesBackslashesAndAsciiControls) {
  const QuoteCase cases[] = {
      {""sv, R"("")"sv},
      {"no"sv, R"("no")"sv},
      {"a b~"sv, R"("a b~")"sv},
      {"say \"hi\""sv, R"("say \"hi\"")"sv},
      {"C:\\dir\\"sv, R"("C:\\dir\\")"sv},
      {"'single'"sv, R"("'single'")"sv},
      {"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"sv},
      {"\0"sv, R"("\x00")"sv},
      {"\x01"sv, R"("\x01")"sv},
      {"\x1b[31m"sv, R"("\x1b[31m")"sv},
      {"\x1f"sv, R"("\x1f")"sv},
      {"\x7f"sv, R"("\x7f")"sv},
      {"a\0b"sv, R"("a\x00b")"sv},
  };
  expectQuotes(cases);
}

TEST(Quote, EscapesEachByteThatStartsNoValidCharacter) {
  const QuoteCase cases[] = {
      {"\xff"sv, R"("\xff")"sv},
      {"\x80"sv, R"("\x80")"sv},
      {"\xc3"sv, R"("\xc3")"sv},
      // After a bad byte the next byte is examined on its own.
      {"\xc3"
       "A"sv,
       R"("\xc3A")"sv},
      {"\xe2\x82"sv, R"("\xe2\x82")"sv},
      {"\xc3\xc3\xa9"sv, "\"\\xc3\xc3\xa9\""sv},
      {"\xc0\x80"sv, R"("\xc0\x80")"sv},
      {"\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},
      {"\xf4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},
      {"\xf0\x9f\x98"
       "!"sv,
       R"("\xf0\x9f\x98!")"sv},
  };
  expectQuotes(cases);
}

TEST(Quote, KeepsPrintableCharactersBeyondAscii) {
  const std::string_view cases[] = {
      "\xc3\xa9"sv,                          // é
      "\xc2\xa1"sv,                          // U+00A1, just after the no-break space
      "\xc2\xac\xc2\xae"sv,                  // U+00AC and U+00AE around the soft hyphen
      "\xe2\x80\x90"sv,                      // U+2010 hyphen, just after the direction marks
      "\xe2\x80\xa7"sv,                      // U+2027, just before the line separator
      "\xe2\x80\xb0"sv,                      // U+2030, just after the narrow no-break space
      "\xe2\x81\x9e"sv,                      // U+205E
      "\xe2\x82\xac"sv,                      // €
      "\xe6\x97\xa5\xe6\x9c\xac"sv,          // CJK
      "\xef\xa4\x80"sv,                      // U+F900, just after private use
      "\xef\xbf\xbd"sv,                      // replacement character
      "\xf0\x9f\x98\x80"sv,                  // emoji
      "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"sv,  // emoji with skin tone
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(quote(text), "\"" + std::string(text) + "\"") << testing::PrintToString(text);
  }
}

TEST(Quote, EscapesInvisibleCharactersByCodePoint) {
  const QuoteCase cases[] = {
      {"\xc2\x80"sv, R"("\u0080")"sv},
      {"\xc2\x85"sv, R"("\u0085")"sv},
      {"\xc2\x9f"sv, R"("\u009f")"sv},
      {"\xc2\xa0"sv, R"("\u00a0")"sv},
      {"\xc2\xad"sv, R"("\u00ad")"sv},
      {"\xe1\x9a\x80"sv, R"("\u1680")"sv},
      {"\xe2\x80\x80"sv, R"("\u2000")"sv},
      {"\xe2\x80\x8a"sv, R"("\u200a")"sv},
      {"\xe2\x80\x8b"sv, R"("\u200b")"sv},
      {"\xe2\x80\x8f"sv, R"("\u200f")"sv},
      {"\xe2\x80\xa8"sv, R"("\u2028")"sv},
      {"\xe2\x80\xa9"sv, R"("\u2029")"sv},
      {"\xe2\x80\xae"sv, R"("\u202e")"sv},
      {"\xe2\x80\xaf"sv, R"("\u202f")"sv},
      {"\xe2\x81\x9f"sv, R"("\u205f")"sv},
      {"\xe2\x81\xa0"sv, R"("\u2060")"sv},
      {"\xe2\x81\xa4"sv, R"("\u2064")"sv},
      {"\xe2\x81\xa6"sv, R"("\u2066")"sv},
      {"\xe2\x81\xaf"sv, R"("\u206f")"sv},
      {"\xe3\x80\x80"sv, R"("\u3000")"sv},
      {"\xee\x80\x80"sv, R"("\ue000")"sv},
      {"\xef\xa3\xbf"sv, R"("\uf8ff")"sv},
      {"\xef\xbb\xbf"sv, R"("\ufeff")"sv},
      {"\xef\xbf\xb9"sv, R"("\ufff9")"sv},
      {"\xef\xbf\xbb"sv, R"("\ufffb")"sv},
      {"\xef\xbf\xbe"sv, R"("\ufffe")"sv},
      {"\xef\xbf\xbf"sv, R"("\uffff")"sv},
      {"\xf3\xb0\x80\x80"sv, R"("\U000f0000")"sv},
      {"\xf4\x8f\xbf\xbd"sv, R"("\U0010fffd")"sv},
      {"\xf4\x8f\xbf\xbf"sv, R"("\U0010ffff")"sv},
      {"a\xe2\x80\xaeZ\xc3\xa9"sv, R"("a\u202eZé")"sv},
      // Format characters, by their category rather than a list of the known ones.
      {"\xd8\x80"sv, R"("\u0600")"sv},
      {"\xd8\x85"sv, R"("\u0605")"sv},
      {"\xd8\x9c"sv, R"("\u061c")"sv},
      {"\xdb\x9d"sv, R"("\u06dd")"sv},
      {"\xe1\xa0\x8e"sv, R"("\u180e")"sv},
      {"\xf0\x91\x82\xbd"sv, R"("\U000110bd")"sv},
      {"\xf3\xa0\x80\x81"sv, R"("\U000e0001")"sv},
      {"\xf3\xa0\x81\xbf"sv, R"("\U000e007f")"sv},
      // Unassigned code points and noncharacters.
      {"\xcd\xb8"sv, R"("\u0378")"sv},
      {"\xe2\x81\xa5"sv, R"("\u2065")"sv},
      {"\xef\xbf\xb0"sv, R"("\ufff0")"sv},
      {"\xef\xb7\x90"sv, R"("\ufdd0")"sv},
      {"\xf0\xaf\xbf\xbe"sv, R"("\U0002fffe")"sv},
      {"\xf3\xa0\x87\xb0"sv, R"("\U000e01f0")"sv},
  };
  expectQuotes(cases);
}

TEST(Quote, KeepsMarksAndSymbolsNextToEscapedRanges) {
  const std::string_view cases[] = {
      "e\xcc\x81"sv,         // combining acute accent (a mark)
      "\xd8\x86"sv,          // U+0606, just after the Arabic number signs
      "\xd8\x9b"sv,          // U+061B, just before the Arabic letter mark
      "\xe1\xa0\x8d"sv,      // U+180D, just before the Mongolian vowel separator
      "\xf3\xa0\x84\x80"sv,  // U+E0100, a variation selector (a mark)
      "\xf0\x9f\x8f\xbb"sv,  // U+1F3FB, a skin tone modifier (a symbol)
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(quote(text), "\"" + std::string(text) + "\"") << testing::PrintToString(text);
  }
}

// The generated table agrees with the character database it was made from,
// code point by code point, wherever that database is installed.
TEST(Quote, FollowsTheGeneralCategoryOfEveryCodePoint) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!data) GTEST_SKIP() << "UnicodeData.txt is not installed";
  std::vector<bool> graphic(0x110000, false);
  graphic[0x20] = true;
  std::string line;
  char32_t rangeStart = 0;
  while (std::getline(data, line)) {
    const size_t nameEnd = line.find(';', line.find(';') + 1);
    if (nameEnd == std::string::npos) continue;
    const auto codePoint =
        static_cast<char32_t>(std::stoul(line.substr(0, line.find(';')), nullptr, 16));
    const std::string name = line.substr(line.find(';') + 1, nameEnd - line.find(';') - 1);
    const bool isGraphic =
        std::string_view("LMNPS").find(line[nameEnd + 1]) != std::string_view::npos;
    if (name.ends_with(", First>")) {
      rangeStart = codePoint;
      continue;
    }
    const char32_t first = name.ends_with(", Last>") ? rangeStart : codePoint;
    for (char32_t cp = first; cp <= codePoint; ++cp) graphic[cp] = isGraphic;
  }
  size_t mismatches = 0;
  for (char32_t cp = 0x80; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string encoded;
    appendUtf8(encoded, cp);
    const bool keptRaw = quote(encoded) == "\"" + encoded + "\"";
    if (keptRaw != graphic[cp] && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp)
                    << (keptRaw ? " kept raw" : " escaped");
    }
  }
  EXPECT_EQ(mismatches, 0u) << "regenerate src/graphic_ranges.inc with scripts/graphic_ranges.py";
}

// Whatever the input, the quoted text must be safe to show: valid UTF-8 with
// no control bytes, so a message can never reach the terminal raw.
TEST(Quote, OutputIsValidUtf8WithoutControlBytesForAllShortInputs) {
  std::string input;
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      input = {static_cast<char>(first), static_cast<char>(second)};
      const std::string quoted = quote(input);
      std::string_view rest = quoted;
      while (!rest.empty()) {
        char32_t codePoint = 0;
        const size_t length = decodeUtf8(rest, codePoint);
        if (length == 0 || codePoint < 0x20 || codePoint == 0x7F ||
            (codePoint >= 0x80 && codePoint <= 0x9F)) {
          FAIL() << "unsafe output " << testing::PrintToString(quoted) << " for "
                 << testing::PrintToString(input);
        }
        rest.remove_prefix(length);
      }
    }
  }
}

// --- quotePath ------------------------------------------------------------

// A path is shown as typed: its backslashes are the Windows separators.
// Whatever could hide its end or break the line is escaped as by quote().
TEST(QuotePath, KeepsBackslashesAndEscapesTheRest) {
  const QuoteCase cases[] = {
      {"Z:\\nonexistent dir\\r.csv"sv, R"("Z:\nonexistent dir\r.csv")"sv},
      {"\\\\server\\share\\in.csv"sv, R"("\\server\share\in.csv")"sv},
      {"\\\\?\\C:\\data\\"sv, R"("\\?\C:\data\")"sv},
      {"/home/anna/in.csv"sv, R"("/home/anna/in.csv")"sv},
      {"say \"hi\".csv"sv, R"("say \"hi\".csv")"sv},
      {"a\nb\tc\x1b"sv, R"("a\nb\tc\x1b")"sv},
      {"caf\xc3\xa9\\\xff"sv, "\"caf\xc3\xa9\\\\xff\""sv},
      {"\xe2\x80\xaeright-to-left"sv, R"("\u202eright-to-left")"sv},
      {""sv, R"("")"sv},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quotePath(c.text), c.expected) << testing::PrintToString(c.text);
  }
  // Only the backslash differs from quote().
  EXPECT_EQ(quote("C:\\dir"), R"("C:\\dir")");
}

// --- isUnicodeSpace and trimUnicodeSpace ------------------------------------

TEST(IsUnicodeSpace, MatchesTheWhiteSpacePropertyExactly) {
  const std::set<char32_t> whiteSpace = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    const bool expected = whiteSpace.contains(codePoint);
    if (isUnicodeSpace(codePoint) != expected) {
      FAIL() << "U+" << std::hex << static_cast<unsigned long>(codePoint) << " should "
             << (expected ? "" : "not ") << "be white space";
    }
  }
}

TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {""sv, ""sv},
      {"key"sv, "key"sv},
      {"  key  "sv, "key"sv},
      {"\t\n\v\f\r key \r\n"sv, "key"sv},
      {"key\r\n"sv, "key"sv},
      {" a b "sv, "a b"sv},
      {"line one\r\nline two\n"sv, "line one\r\nline two"sv},
      {"   "sv, ""sv},
      {" \r\n\t"sv, ""sv},
      {"\xc2\xa0key\xc2\xa0"sv, "key"sv},                  // U+00A0
      {"\xe3\x80\x80key\xe3\x80\x80"sv, "key"sv},          // U+3000
      {"\xc2\x85key\xc2\x85"sv, "key"sv},                  // U+0085
      {"\xe2\x80\xa8key\xe2\x80\xa9"sv, "key"sv},          // U+2028, U+2029
      {"\xe1\x9a\x80\xe2\x80\x8a\xe2\x80\xafk"sv, "k"sv},  // U+1680, U+200A, U+202F
      {"\xc2\xa0\xe3\x80\x80\xc2\x85"sv, ""sv},
      {"a\xc2\xa0"
       "b"sv,
       "a\xc2\xa0"
       "b"sv},
      // Invisible but not white space: kept.
      {"\xe2\x80\x8bkey\xef\xbb\xbf"sv, "\xe2\x80\x8bkey\xef\xbb\xbf"sv},
      {"\0key\0"sv, "\0key\0"sv},
      // Invalid bytes are not white space and stop the trim where they stand.
      {" \xff key "sv, "\xff key"sv},
      {" key \xc2"sv, "key \xc2"sv},
      {"\xa0key"sv, "\xa0key"sv},
      {"key \xa0"sv, "key \xa0"sv},
      {" \xc2 "sv, "\xc2"sv},
      {"\xe3\x80 "sv, "\xe3\x80"sv},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(trimUnicodeSpace(text), expected) << testing::PrintToString(text);
  }
}

TEST(TrimUnicodeSpace, ReturnsAViewIntoTheInput) {
  const std::string text = "\r\n key \r\n";
  const std::string_view trimmed = trimUnicodeSpace(text);
  EXPECT_EQ(trimmed.data(), text.data() + 3);
  EXPECT_EQ(trimmed.size(), 3u);
}

}  // namespace

// --- repairedSystemText ---------------------------------------------------

// What the system says, in Polish, for two codes; nothing for any other.
std::optional<std::string> fakeSystemText(uint32_t code) {
  if (code == 5) return "Odmowa dost\xc4\x99pu.";
  if (code == 0x80090325) return "\xc5\x81\x61\xc5\x84\x63uch certyfikat\xc3\xb3w";
  return std::nullopt;
}

TEST(RepairedSystemText, LatinOneBytesDecodedAndLostTextsRestored) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // ASCII and UTF-8 stay as they are.
      {"schannel: failed to open CA file 'x': Access denied."sv,
       "schannel: failed to open CA file 'x': Access denied."sv},
      {"Zugriff verweigert \xc3\xa4"sv, "Zugriff verweigert \xc3\xa4"sv},
      // What the C locale made of French: one byte a letter.
      {"'C:\\x': Acc\xe8s refus\xe9."sv, "'C:\\x': Acc\xc3\xa8s refus\xc3\xa9."sv},
      // A text with a letter above U+00FF was lost: the code stands alone.
      {"failed to open CA file 'x': Unknown error 5 (0x00000005)"sv,
       "failed to open CA file 'x': Odmowa dost\xc4\x99pu."sv},
      {"schannel: SEC_E_UNTRUSTED_ROOT (0x80090325)"sv,
       "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - \xc5\x81\x61\xc5\x84\x63uch "
       "certyfikat\xc3\xb3w"sv},
      // A code with its text, or one the system has no text for, stays.
      {"schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued"sv,
       "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued"sv},
      {"Unknown error 7 (0x00000007)"sv, "Unknown error 7 (0x00000007)"sv},
      {"SEC_E_X (0x8009FFFF)"sv, "SEC_E_X (0x8009FFFF)"sv},
      // Not a code as libcurl writes one.
      {"after (0x5) ms"sv, "after (0x5) ms"sv},
      {"(0x0000000G)"sv, "(0x0000000G)"sv},
      {""sv, ""sv},
  };
  for (const auto& [message, repaired] : cases) {
    SCOPED_TRACE(testing::PrintToString(message));
    EXPECT_EQ(repairedSystemText(message, fakeSystemText), repaired);
  }
}

TEST(DisplayWidth, CountsTheColumnsATerminalGives) {
  struct Case {
    std::string text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"Anna", 4},
      {"Z\xC3\xBCrich", 6},                         // ü: one column
      {"\xE7\xBE\x8E\xE5\x92\xB2", 4},              // 美咲: two each
      {"e\xCC\x81", 1},                             // e and a combining acute
      {"\xEF\xBC\xA1", 2},                          // a fullwidth A
      {"\xF0\x9F\x98\x80", 2},                      // an emoji
      {"\xFF", 1},                                  // an invalid byte
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 6},  // 한국어
  };
  for (const Case& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}
