#include "core/options.hpp"

#include "nomira/command_line.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// A parse laid flat for comparison: how it ended, the failure's message and
// the options parsed.
enum class Status { Parsed, HelpRequested, Failed };
// A failure fills message and leaves values and leftOver empty; the other two outcomes leave
// message empty.
struct Parse {
  Status status = Status::Parsed;
  std::string message;
  std::vector<OptionValue> values;
  Words leftOver;
};

// Takes the result by value so that its vectors can be moved out. A failure must also carry status
// 2; that is an EXPECT, so a wrong status is reported while the caller still gets its Parse to
// compare.
Parse flatten(Expected<ParsedOptions> parsed) {
  if (!parsed) {
    EXPECT_EQ(parsed.failure().status, 2);
    return {Status::Failed, parsed.failure().message, {}, {}};
  }
  // A help request hands over its values and left-over words too, though RecognisesHelpRequests
  // looks at nothing but status and message.
  return {parsed->helpRequested ? Status::HelpRequested : Status::Parsed, "",
          std::move(parsed->values), std::move(parsed->leftOver)};
}

// The program's own table.
constexpr auto& kProgramOptions = kOptions;

Parse parse(const Words& words) {
  return flatten(parseOptions(kProgramOptions, words));
}

// The brackets make word borders and empty words visible: the words -first_name and "" become
// [-first_name][].
std::string joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

// All values by name, starting from the defaults, with `changes` applied.
std::map<std::string, std::string> valuesWith(const std::map<std::string, std::string>& changes) {
  // Written out by hand instead of being read from kOptions, so an option added, renamed or given
  // another default there makes the comparisons fail until this map follows.
  std::map<std::string, std::string> values = {
      {"first_name", ""},  {"full_name", ""},  {"email", ""},        {"country", ""},
      {"locale", ""},      {"ip", ""},         {"out", "text"},      {"key", ""},
      {"origin", "false"}, {"stats", "false"}, {"version", "false"},
  };
  // at throws for a name that is not among the defaults, so a misspelt option in a test case fails
  // loudly instead of adding an entry.
  for (const auto& [name, value] : changes) values.at(name) = value;
  return values;
}

// Works by position: value i belongs to row i of kProgramOptions. Results parsed with another
// table would therefore get the wrong names, which is why the tests with local tables compare the
// values vector directly.
std::map<std::string, std::string> valuesByName(const Parse& result) {
  std::map<std::string, std::string> values;
  // Stopping at the shorter of the two keeps an incomplete result from being read past its end;
  // the names left out then show up as a difference between the maps.
  for (size_t i = 0; i < std::size(kProgramOptions) && i < result.values.size(); ++i) {
    const OptionValue& value = result.values[i];
    // get_if gives null unless the value holds a bool, so the pointer decides between spelling out
    // a truth value and taking the text. The spellings true and false must match those in
    // valuesWith.
    const bool* truth = std::get_if<bool>(&value);
    values[std::string(kProgramOptions[i].name)] =
        truth ? (*truth ? "true" : "false") : std::get<std::string>(value);
  }
  return values;
}

// --- successful parses ------------------------------------------------------

struct ParsedCase {
  Words words;
  // Options expected to differ from their defaults, or worth naming although they end up equal to
  // them. Options not listed are still checked, because the whole map is compared.
  std::map<std::string, std::string> changes;
  Words leftOver;
};

TEST(ParseOptions, SetsValuesAndLeavesWordsOver) {
  // Whether -- ends the options depends on where it stands. In "-first_name -- -stats" the text
  // option takes it as its value and -stats is still parsed. In "-stats -- -- -x" the first one
  // ends processing and is dropped, while the second stays in the left-over words. A single hyphen
  // or an empty word also ends processing, but is kept.
  const ParsedCase cases[] = {
      {{}, {}, {}},
      // One or two hyphens, attached or separate value: all alike.
      {{"-first_name", "Anna"}, {{"first_name", "Anna"}}, {}},
      {{"--first_name", "Anna"}, {{"first_name", "Anna"}}, {}},
      {{"-first_name=Anna"}, {{"first_name", "Anna"}}, {}},
      {{"--first_name=Anna"}, {{"first_name", "Anna"}}, {}},
      // An attached value runs to the end of the word and may be empty.
      {{"-first_name=a=b"}, {{"first_name", "a=b"}}, {}},
      {{"-out="}, {{"out", ""}}, {}},
      {{"-key=", "rest"}, {{"key", ""}}, {"rest"}},
      {{"-email== "}, {{"email", "= "}}, {}},
      // A separate value is the next word, whatever it looks like.
      {{"-first_name", "-stats"}, {{"first_name", "-stats"}}, {}},
      {{"-first_name", "--"}, {{"first_name", "--"}}, {}},
      {{"-first_name", "--", "-stats"}, {{"first_name", "--"}, {"stats", "true"}}, {}},
      {{"-first_name", ""}, {{"first_name", ""}}, {}},
      {{"-first_name", "-"}, {{"first_name", "-"}}, {}},
      {{"-out", "-h"}, {{"out", "-h"}}, {}},
      {{"-key", "  k e y  "}, {{"key", "  k e y  "}}, {}},
      {{"-email", "\xc3\xa9@example.test"}, {{"email", "\xc3\xa9@example.test"}}, {}},
      // The last appearance counts.
      {{"-out", "json", "-out", "text"}, {{"out", "text"}}, {}},
      {{"-stats", "-stats=0"}, {{"stats", "false"}}, {}},
      {{"-stats=0", "--stats"}, {{"stats", "true"}}, {}},
      // Truth options never take the next word.
      {{"-stats", "false"}, {{"stats", "true"}}, {"false"}},
      {{"-stats=false"}, {{"stats", "false"}}, {}},
      {{"-version", "-origin", "-stats"},
       {{"version", "true"}, {"origin", "true"}, {"stats", "true"}},
       {}},
      {{"-origin", "-first_name", "Anna", "-country", "SE"},
       {{"origin", "true"}, {"first_name", "Anna"}, {"country", "SE"}},
       {}},
      // The end of option processing.
      {{"Anna", "-stats"}, {}, {"Anna", "-stats"}},
      {{"-stats", "Anna", "-version"}, {{"stats", "true"}}, {"Anna", "-version"}},
      {{"--", "-stats"}, {}, {"-stats"}},
      {{"-stats", "--", "--", "-x"}, {{"stats", "true"}}, {"--", "-x"}},
      {{"--"}, {}, {}},
      {{"-", "-stats"}, {}, {"-", "-stats"}},
      {{"", "-stats"}, {}, {"", "-stats"}},
      {{"x"}, {}, {"x"}},
      {{"\xc3\xa9", "-stats"}, {}, {"\xc3\xa9", "-stats"}},
      // Words after the end are not examined, however malformed.
      {{"stop", "---bad", "-nope", "-key"}, {}, {"stop", "---bad", "-nope", "-key"}},
  };
  for (const ParsedCase& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const Parse result = parse(c.words);
    // An ASSERT, because a failed parse has no values and the comparisons below would add nothing
    // but noise. It also ends the test, so later cases do not run.
    ASSERT_EQ(result.status, Status::Parsed) << result.message;
    EXPECT_EQ(result.message, "");
    // Checked separately because valuesByName stops at the end of the table and would hide surplus
    // values.
    EXPECT_EQ(result.values.size(), std::size(kProgramOptions));
    EXPECT_EQ(valuesByName(result), valuesWith(c.changes));
    EXPECT_EQ(result.leftOver, c.leftOver);
  }
}

// Covers the accepted spellings; near misses such as tRUE, 01 and the empty value are refused in
// FailsWithTheFirstProblemsMessage.
TEST(ParseOptions, AcceptsExactlyTheTwelveTruthWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "true"},    {"t", "true"},      {"T", "true"},      {"true", "true"},
      {"True", "true"}, {"TRUE", "true"},   {"0", "false"},     {"f", "false"},
      {"F", "false"},   {"false", "false"}, {"False", "false"}, {"FALSE", "false"},
  };
  for (const auto& [word, expected] : cases) {
    // Start from the opposite value so that a parse that does nothing shows.
    const std::string before = std::string(expected) == "true" ? "-version=0" : "-version";
    // Both words set the same option and the last one counts: for f the words are -version and
    // -version=f, so the value must go to true and back to false.
    const Parse result = parse({before, std::string("-version=") + word});
    ASSERT_EQ(result.status, Status::Parsed) << word << ": " << result.message;
    EXPECT_EQ(valuesByName(result).at("version"), expected) << word;
  }
}

// --- failures ---------------------------------------------------------------

struct FailedCase {
  Words words;
  std::string message;
};

// The hyphens are normalised only for well-formed words: ---stats is repeated as typed, whereas
// --STATS is reported as -STATS, and --nope=1 also loses its attached value. Unknown names are
// copied raw, even with a byte such as ff in them.
TEST(ParseOptions, FailsWithTheFirstProblemsMessage) {
  const FailedCase cases[] = {
      // Malformed words repeat the whole word.
      {{"---stats"}, "bad flag syntax: ---stats"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"--=stats"}, "bad flag syntax: --=stats"},
      {{"---"}, "bad flag syntax: ---"},
      {{"--=", "-stats"}, "bad flag syntax: --="},
      // Names are exact; the message shows one hyphen however many were typed.
      {{"-Stats"}, "flag provided but not defined: -Stats"},
      {{"--STATS"}, "flag provided but not defined: -STATS"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-stat"}, "flag provided but not defined: -stat"},
      {{"-statsx"}, "flag provided but not defined: -statsx"},
      {{"-Help"}, "flag provided but not defined: -Help"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"-hh"}, "flag provided but not defined: -hh"},
      {{"-first name"}, "flag provided but not defined: -first name"},
      {{"-first_name\xff"}, "flag provided but not defined: -first_name\xff"},
      // A text option needs a value.
      {{"-key"}, "flag needs an argument: -key"},
      {{"--out"}, "flag needs an argument: -out"},
      {{"-stats", "-first_name"}, "flag needs an argument: -first_name"},
      // Attached truth values other than the twelve words, quoted.
      {{"-stats=no"}, R"(invalid boolean value "no" for -stats: parse error)"},
      {{"--stats="}, R"(invalid boolean value "" for -stats: parse error)"},
      {{"-version=yes"}, R"(invalid boolean value "yes" for -version: parse error)"},
      {{"-origin=tRUE"}, R"(invalid boolean value "tRUE" for -origin: parse error)"},
      {{"-origin=true "}, R"(invalid boolean value "true " for -origin: parse error)"},
      {{"-origin=01"}, R"(invalid boolean value "01" for -origin: parse error)"},
      {{"-stats=a\"b\\c"}, R"(invalid boolean value "a\"b\\c" for -stats: parse error)"},
      {{"-stats=\t\n"}, R"(invalid boolean value "\t\n" for -stats: parse error)"},
      {{"-stats=\x01"}, R"(invalid boolean value "\x01" for -stats: parse error)"},
      {{"-stats=\xff"}, R"(invalid boolean value "\xff" for -stats: parse error)"},
      {{"-stats=\xc2\xa0"}, R"(invalid boolean value "\u00a0" for -stats: parse error)"},
      {{"-stats=="}, R"(invalid boolean value "=" for -stats: parse error)"},
      // The first failure ends parsing: later words are not examined.
      {{"-nope", "-key"}, "flag provided but not defined: -nope"},
      {{"-stats=no", "---x"}, R"(invalid boolean value "no" for -stats: parse error)"},
      {{"-first_name", "Anna", "-x", "-h"}, "flag provided but not defined: -x"},
      {{"-version", "---stats", "-h"}, "bad flag syntax: ---stats"},
  };
  for (const FailedCase& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const Parse result = parse(c.words);
    // EXPECT is enough here: message can be read whatever the status, so one wrong case does not
    // keep the rest from running.
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_EQ(result.message, c.message);
  }
}

// --- help requests ----------------------------------------------------------

TEST(ParseOptions, RecognisesHelpRequests) {
  // An attached value makes no difference, so -h=no still asks for help. A help word taken as the
  // value of a text option does not count: "-out -h" is a normal parse in
  // SetsValuesAndLeavesWordsOver.
  const Words cases[] = {
      {"-h"},
      {"--h"},
      {"-help"},
      {"--help"},
      {"-help=1"},
      {"--h="},
      {"-h=no"},
      {"-version", "-h"},
      {"-first_name", "Anna", "--help"},
      // Parsing stops at the request, before any later problem.
      {"-h", "-nope"},
      {"-help", "---x"},
      {"-h", "-key"},
  };
  for (const Words& words : cases) {
    SCOPED_TRACE(joined(words));
    const Parse result = parse(words);
    EXPECT_EQ(result.status, Status::HelpRequested);
    EXPECT_EQ(result.message, "");
  }
}

TEST(ParseOptions, HelpNamesAreOptionsWhenTheTableDefinesThem) {
  // With these rows -h becomes a plain truth option and --help takes topic as its text; rest is
  // then the first word that is not an option and is left over.
  constexpr OptionSpec table[] = {
      {"h", OptionKind::Truth, "", "short"},
      {"help", OptionKind::Text, "", "long"},
  };
  const Words words = {"-h", "--help", "topic", "rest"};
  const Parse result = flatten(parseOptions(table, words));
  ASSERT_EQ(result.status, Status::Parsed) << result.message;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The text is wrapped in std::string because a bare literal is a pointer, which older
  // std::variant rules could turn into a bool.
  EXPECT_EQ(result.values, (std::vector<OptionValue>{true, std::string("topic")}));
  EXPECT_EQ(result.leftOver, Words{"rest"});
}

TEST(ParseOptions, StartsFromTheDefaultsOfAnyTable) {
  // The rows are not in byte order, so expecting false before preset shows that values follow the
  // table, unlike the usage text, which is sorted.
  constexpr OptionSpec table[] = {
      {"b", OptionKind::Truth, "true", "a truth option's default text is ignored"},
      {"a", OptionKind::Text, "preset", "text with a default"},
  };
  const Parse result = flatten(parseOptions(table, Words{}));
  ASSERT_EQ(result.status, Status::Parsed);
  EXPECT_EQ(result.values, (std::vector<OptionValue>{false, std::string("preset")}));
  EXPECT_TRUE(result.leftOver.empty());
}

// --- typed kinds ------------------------------------------------------------

enum class Typed { Whole, Given, Seed, Share, Speed, Age, Since, Path, Count };

constexpr OptionSpec kTypedOptions[] = {
    countOption("whole", "8", "", {1, 64}, Typed::Whole),
    countOption("given", "", "", {1, 1000000}, Typed::Given),
    countOption("seed", "", "", {}, Typed::Seed),
    numberOption("share", "0.8", "", {0, 1}, Typed::Share),
    numberOption("speed", "", "", {.least = 0, .leastExcluded = true}, Typed::Speed,
                 "use a positive number"),
    durationOption("age", "", "", Typed::Age),
    durationOption("since", "1d", "", Typed::Since),
    fileOption("path", "", Typed::Path),
};
static_assert(idsFollowRows(kTypedOptions, Typed::Count));

ParsedOptions typedParse(const Words& words) {
  Expected<ParsedOptions> parsed = parseOptions(kTypedOptions, words);
  EXPECT_TRUE(parsed) << parsed.failure().message;
  if (!parsed) return {};
  return std::move(parsed).value();
}

// A typed value as text, or the message of its refusal.
template <typename T>
std::string shown(const Expected<T>& value) {
  if (!value) {
    EXPECT_EQ(value.failure().status, 2);
    return value.failure().message;
  }
  if constexpr (std::is_same_v<T, std::chrono::seconds>) {
    return std::to_string(value->count()) + "s";
  } else {
    return testing::PrintToString(*value);
  }
}

// An option's value as text, or "-" when a typed option is not given.
std::string shown(const ParsedOptions& parsed, Typed id) {
  const OptionKind kind = kTypedOptions[static_cast<size_t>(id)].kind;
  if (kind == OptionKind::File) return parsed.text(id);
  if (!parsed.given(id)) return "-";
  if (kind == OptionKind::Count) return shown(parsed.count(id));
  if (kind == OptionKind::Number) return shown(parsed.number(id));
  return shown(parsed.duration(id));
}

TEST(ParseOptions, ReadsEachKindFromItsWordOrDefault) {
  struct Case {
    Words words;
    Typed id;
    std::string shown;
  };
  const Case cases[] = {
      // The defaults are read as the words are.
      {{}, Typed::Whole, "8"},
      {{}, Typed::Share, "0.8"},
      {{}, Typed::Since, "86400s"},
      // Without a default, an option left out or given empty is not given.
      {{}, Typed::Given, "-"},
      {{"-given="}, Typed::Given, "-"},
      {{"-speed", ""}, Typed::Speed, "-"},
      {{"-age="}, Typed::Age, "-"},
      {{}, Typed::Path, ""},
      // The ends of each range are inside it.
      {{"-whole", "1"}, Typed::Whole, "1"},
      {{"-whole=64"}, Typed::Whole, "64"},
      {{"-given", "1000000"}, Typed::Given, "1000000"},
      {{"-seed", "0"}, Typed::Seed, "0"},
      {{"-seed", "18446744073709551615"}, Typed::Seed, "18446744073709551615"},
      {{"-share", "0"}, Typed::Share, "0"},
      {{"-share", "1"}, Typed::Share, "1"},
      {{"-share", "1e-1"}, Typed::Share, "0.1"},
      {{"-speed", "0.5"}, Typed::Speed, "0.5"},
      {{"-speed", "1e300"}, Typed::Speed, "1e+300"},
      {{"-age", "0s"}, Typed::Age, "0s"},
      {{"-age", "90m"}, Typed::Age, "5400s"},
      {{"-path", "-"}, Typed::Path, "-"},
      // The last appearance counts, even after a word that is no value.
      {{"-whole", "0", "-whole", "4"}, Typed::Whole, "4"},
      {{"-age", "3w", "-age=1s"}, Typed::Age, "1s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    EXPECT_EQ(shown(typedParse(c.words), c.id), c.shown);
  }
}

TEST(ParseOptions, RefusesWordsOutsideTheKindWithTheRangeOrHint) {
  const std::string whole = ": use a whole number from 1 to 64";
  const std::string share = ": use a number from 0 to 1";
  const std::string age = ": use a whole number and s, m, h or d, e.g. 30d";
  struct Case {
    Words words;
    Typed id;
    std::string message;
  };
  const Case cases[] = {
      {{"-whole", "0"}, Typed::Whole, R"(invalid value "0" for -whole)" + whole},
      {{"-whole", "65"}, Typed::Whole, R"(invalid value "65" for -whole)" + whole},
      {{"-whole", "-1"}, Typed::Whole, R"(invalid value "-1" for -whole)" + whole},
      {{"-whole", "+1"}, Typed::Whole, R"(invalid value "+1" for -whole)" + whole},
      {{"-whole", "1.0"}, Typed::Whole, R"(invalid value "1.0" for -whole)" + whole},
      {{"-whole", "2 "}, Typed::Whole, R"(invalid value "2 " for -whole)" + whole},
      // With a default, an empty word is a word like any other.
      {{"-whole="}, Typed::Whole, R"(invalid value "" for -whole)" + whole},
      {{"-share="}, Typed::Share, R"(invalid value "" for -share)" + share},
      {{"-since="}, Typed::Since, R"(invalid value "" for -since)" + age},
      {{"-given", "0"},
       Typed::Given,
       R"(invalid value "0" for -given: use a whole number from 1 to 1000000)"},
      {{"-seed", "18446744073709551616"},
       Typed::Seed,
       R"(invalid value "18446744073709551616" for -seed: use a whole number from 0 to )"
       "18446744073709551615"},
      {{"-share", "1.0001"}, Typed::Share, R"(invalid value "1.0001" for -share)" + share},
      {{"-share", "-0.1"}, Typed::Share, R"(invalid value "-0.1" for -share)" + share},
      {{"-share", "nan"}, Typed::Share, R"(invalid value "nan" for -share)" + share},
      {{"-share", "0x1"}, Typed::Share, R"(invalid value "0x1" for -share)" + share},
      // An open end, and the row's own hint.
      {{"-speed", "0"}, Typed::Speed, R"(invalid value "0" for -speed: use a positive number)"},
      {{"-speed", "inf"}, Typed::Speed, R"(invalid value "inf" for -speed: use a positive number)"},
      {{"-speed", "1e400"},
       Typed::Speed,
       R"(invalid value "1e400" for -speed: use a positive number)"},
      {{"-age", "30"}, Typed::Age, R"(invalid value "30" for -age)" + age},
      {{"-age", "-1d"}, Typed::Age, R"(invalid value "-1d" for -age)" + age},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    EXPECT_EQ(shown(typedParse(c.words), c.id), c.message);
  }
}

TEST(ParseOptions, LeavesARefusedValueToTheProgramsOrderOfChecks) {
  // Parsing succeeds, and the other options keep their values: the program
  // reports the refusal only when it asks for that option.
  const ParsedOptions parsed = typedParse({"-whole", "x", "-share", "2", "-path", "p"});
  EXPECT_EQ(parsed.text(Typed::Path), "p");
  EXPECT_TRUE(parsed.given(Typed::Whole));
  EXPECT_FALSE(parsed.count(Typed::Whole));
  EXPECT_FALSE(parsed.number(Typed::Share));
  EXPECT_EQ(shown(parsed, Typed::Since), "86400s");
  // Help, and the parser's own problems, come first whatever the values.
  const Words help = {"-whole", "x", "-h"};
  const Expected<ParsedOptions> helped = parseOptions(kTypedOptions, help);
  ASSERT_TRUE(helped);
  EXPECT_TRUE(helped->helpRequested);
  const Words unknown = {"-whole", "x", "-nope"};
  const Expected<ParsedOptions> failed = parseOptions(kTypedOptions, unknown);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.failure().message, "flag provided but not defined: -nope");
  const Words missing = {"-whole=x", "-age"};
  const Expected<ParsedOptions> needy = parseOptions(kTypedOptions, missing);
  ASSERT_FALSE(needy);
  EXPECT_EQ(needy.failure().message, "flag needs an argument: -age");
}

TEST(ParseDuration, TakesOneWholeNumberAndOneUnit) {
  struct Case {
    std::string_view text;
    std::optional<std::chrono::seconds> seconds;
  };
  const Case cases[] = {
      {"45s", 45s},
      {"90m", 90min},
      {"12h", 12h},
      {"30d", std::chrono::hours(24 * 30)},
      {"0s", 0s},
      {"007d", std::chrono::hours(24 * 7)},
      {"36600d", std::chrono::hours(24 * 36600)},  // 100 years
      {"36601d", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"", std::nullopt},
      {"d", std::nullopt},
      {"30", std::nullopt},
      {"30w", std::nullopt},
      {"30D", std::nullopt},
      {"-1d", std::nullopt},
      {"+1d", std::nullopt},
      {" 1d", std::nullopt},
      {"1.5h", std::nullopt},
      {"1d12h", std::nullopt},
      {"1 d", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDuration(c.text), c.seconds);
  }
}

// --- usage text -------------------------------------------------------------

TEST(UsageText, ListsTheProgramsOptionsInByteOrder) {
  // Each option takes two lines: its name, followed by the word string for text options, then four
  // spaces, a tab and the help. The out option has the one non-empty text default, so it alone
  // gets a default note. A change to a name or help text in the table must be repeated here.
  const std::string expected =
      "Usage of nomira:\n"
      "  -country string\n"
      "    \tISO 3166 ALPHA-2 Country Code\n"
      "  -email string\n"
      "    \tEmail address to query\n"
      "  -first_name string\n"
      "    \tFirst name to query\n"
      "  -full_name string\n"
      "    \tFull name to query\n"
      "  -ip string\n"
      "    \tIP address for localization\n"
      "  -key string\n"
      "    \tNomira authorization token\n"
      "  -locale string\n"
      "    \tBrowser Locale\n"
      "  -origin\n"
      "    \tQuery country of origin endpoint instead of standard gender endpoint\n"
      "  -out string\n"
      "    \tOutput format: text or json (default \"text\")\n"
      "  -stats\n"
      "    \tQuery account statistics\n"
      "  -version\n"
      "    \tPrint the version of the CLI tool\n";
  EXPECT_EQ(usageText(kProgramOptions, "nomira"), expected);
}

TEST(UsageText, RepeatsTheProgramNameUnchanged) {
  // The name must come out raw, backslashes, quotes and non-ASCII bytes included, whereas text
  // defaults are quoted and escaped.
  const std::string_view names[] = {"./build/nomira", "C:\\Tools\\nomira.exe", "",
                                    "n\xc3\xa9 \"x\""};
  for (std::string_view name : names) {
    // An empty table leaves just the heading, so the comparison depends on the name alone.
    const std::string text = usageText({}, name);
    EXPECT_EQ(text, "Usage of " + std::string(name) + ":\n");
  }
}

TEST(UsageText, SortsByBytesAndQuotesTextDefaults) {
  // By bytes, Alpha (41) comes before a (61), a before the longer a_b, and the name starting with
  // c3 after zeta (7a). The rows are given in a different order, so the result cannot come from
  // table order.
  constexpr OptionSpec table[] = {
      {"zeta", OptionKind::Text, "a \"b\"\t\\", "z help"},
      {"\xc3\xa9t\xc3\xa9", OptionKind::Text, "", "accented"},
      {"a_b", OptionKind::Truth, "true", "truth default never shown"},
      {"Alpha", OptionKind::Truth, "", "capital"},
      {"a", OptionKind::Text, "", ""},
  };
  // The tab before each help text is a real one, but the tab inside the default of zeta is printed
  // as a backslash and a t. An option with empty help still gets its second line, holding just the
  // four spaces and the tab.
  const std::string expected =
      "Usage of p:\n"
      "  -Alpha\n"
      "    \tcapital\n"
      "  -a string\n"
      "    \t\n"
      "  -a_b\n"
      "    \ttruth default never shown\n"
      "  -zeta string\n"
      "    \tz help (default \"a \\\"b\\\"\\t\\\\\")\n"
      "  -\xc3\xa9t\xc3\xa9 string\n"
      "    \taccented\n";
  EXPECT_EQ(usageText(table, "p"), expected);
}

}  // namespace
