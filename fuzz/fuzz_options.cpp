// Fuzzes the command-line parser with the program's own option table, and
// the text helpers it relies on (quoting and Unicode white-space trimming).
//
// Input layout: words separated by NUL bytes, as the operating system hands
// them over; the first word is the program's name, the rest its arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/options.hpp"
#include "core/text.hpp"
#include "nomira/command_line.hpp"

#include "fuzz_support.hpp"

namespace {

// Splits one input into words and holds four helpers to properties: the words after the first go
// through checkParse, the first goes to checkUsage, and the whole input, NUL bytes included, goes
// to checkQuote and checkTrim, which then also gets each word. checkQuote relies on unquote, an
// inverse written independently of quote(), and checkTrim relies on allSpace to judge the parts
// that were cut off. No state passes from one check to the next.
constexpr std::string_view kMessagePrefixes[] = {
    "bad flag syntax: ",
    "flag provided but not defined: -",
    "flag needs an argument: -",
    "invalid boolean value ",
};

// Empty input gives no words, but otherwise each NUL adds a word and empty ones are kept: the
// bytes a, NUL, NUL give "a", "" and "".
std::vector<std::string> splitWords(std::string_view input) {
  std::vector<std::string> words;
  if (input.empty()) return words;
  for (;;) {
    const size_t end = input.find('\0');
    words.emplace_back(input.substr(0, end));
    // Has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return words;
}

// ---------------------------------------------------------------------------
// Parsing

void checkParse(std::span<const std::string> words) {
  const Expected<ParsedOptions> result = parseOptions(kOptions, words);
  if (!result) {
    const std::string& message = result.failure().message;
    const bool known =
        std::any_of(std::begin(kMessagePrefixes), std::end(kMessagePrefixes),
                    [&](std::string_view prefix) { return message.starts_with(prefix); });
    check(known, "failure message has a known prefix", message);
    check(result.failure().status == 2, "a malformed command line is a usage error");
    return;
  }
  // Checked before the help exit, so it holds for a help request too; kinds and left-over words
  // are checked only when no help was requested.
  check(result->values.size() == std::size(kOptions), "one value per option");
  if (result->helpRequested) return;
  for (size_t k = 0; k < std::size(kOptions); ++k) {
    const bool isTruth = kOptions[k].kind == OptionKind::Truth;
    // Works in both directions: a Truth option must hold a bool, and an option of another kind
    // must not.
    check(std::holds_alternative<bool>(result->values[k]) == isTruth,
          "each value has its option's kind");
  }
  // What is left over is always the tail of the words, unchanged.
  check(result->leftOver.size() <= words.size(), "left over fits the words");
  check(std::equal(result->leftOver.begin(), result->leftOver.end(),
                   words.end() - static_cast<std::ptrdiff_t>(result->leftOver.size())),
        "left over is the tail of the words");
}

void checkUsage(std::string_view programName) {
  const std::string usage = usageText(kOptions, programName);
  // The header itself ends in a line feed, so a text with no option lines would still pass both
  // checks.
  const std::string header = "Usage of " + std::string(programName) + ":\n";
  check(usage.starts_with(header), "usage starts with its header", usage);
  check(usage.ends_with('\n'), "usage ends with a line feed", usage);
}

// ---------------------------------------------------------------------------
// Quoting

unsigned hexValue(char c) {
  // Upper-case digits reach fail(), which holds quote() to one spelling: 'b' gives 11, 'B' is a
  // failure.
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  fail("lower-case hex digit expected in an escape");
}

// Reverses quote(): every escape stands for exactly one byte or character,
// so the original text comes back.
std::string unquote(std::string_view quoted) {
  // The size test keeps a lone double quote from counting as both the opening and the closing one,
  // and keeps size() - 2 from wrapping.
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
        "quoted text is enclosed in double quotes", quoted);
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string text;
  size_t pos = 0;
  // Advances pos past the digits, most significant first: 1f gives 1, then 1 << 4 | 15 = 31. Eight
  // digits fill the 32 bits, so nothing is shifted out.
  const auto hex = [&](size_t digits) {
    check(pos + digits <= quoted.size(), "escape is complete", quoted);
    uint32_t value = 0;
    for (size_t k = 0; k < digits; ++k) value = value << 4 | hexValue(quoted[pos++]);
    return value;
  };
  while (pos < quoted.size()) {
    const char c = quoted[pos++];
    check(c != '"', "inner quotes are escaped", quoted);
    // Multi-byte characters pass through here byte by byte; their bytes are 0x80 or above and
    // cannot be mistaken for a quote or a backslash.
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash in last place would mean that the closing quote was itself escaped.
    check(pos < quoted.size(), "backslash escapes something", quoted);
    const char escape = quoted[pos++];
    switch (escape) {
      case '"':
      case '\\':
        text += escape;
        break;
      case 'a':
        text += '\a';
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'v':
        text += '\v';
        break;
      case 'x':
        // Yields one raw byte, not a code point: \xff restores the single byte 0xFF, whereas
        // U+00FF would take two bytes in UTF-8.
        text += static_cast<char>(hex(2));
        break;
      case 'u':
      case 'U': {
        const uint32_t codePoint = hex(escape == 'u' ? 4 : 8);
        check(codePoint >= 0x80 && codePoint <= 0x10ffff &&
                  !(codePoint >= 0xd800 && codePoint <= 0xdfff),
              "escaped code point is a character beyond ASCII", quoted);
        check((escape == 'u') == (codePoint <= 0xffff), "shortest escape form", quoted);
        appendUtf8(text, codePoint);
        break;
      }
      default:
        fail("unknown escape", quoted);
    }
  }
  return text;
}

void checkQuote(std::string_view text) {
  const std::string quoted = quote(text);
  size_t pos = 0;
  while (pos < quoted.size()) {
    const auto byte = static_cast<unsigned char>(quoted[pos]);
    check(byte >= 0x20 && byte != 0x7f, "no raw control byte in quoted text", quoted);
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(std::string_view(quoted).substr(pos), codePoint);
    check(length != 0, "quoted text is valid UTF-8", quoted);
    // Tested on the decoded character, because 0x80 to 0x9f are also ordinary continuation bytes
    // inside other characters.
    check(codePoint < 0x80 || codePoint > 0x9f, "no raw C1 control in quoted text", quoted);
    pos += length;
  }
  check(unquote(quoted) == text, "quoting keeps every byte recoverable", quoted);
}

// ---------------------------------------------------------------------------
// Trimming

// True when `text` is a whole number of valid characters, all white space.
bool allSpace(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(text.substr(pos), codePoint);
    // A zero length has to end the loop, since pos would stop advancing. Empty text never gets
    // here and counts as all space, which covers an end where nothing was cut.
    if (length == 0 || !isUnicodeSpace(codePoint)) return false;
    pos += length;
  }
  return true;
}

void checkTrim(std::string_view text) {
  const std::string_view trimmed = trimUnicodeSpace(text);
  // Compares pointers rather than contents, because the offset below is only meaningful inside the
  // same buffer.
  check(
      trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(),
      "trimmed text is a view into the input", text);
  const auto start = static_cast<size_t>(trimmed.data() - text.data());
  const std::string_view before = text.substr(0, start);
  const std::string_view after = text.substr(start + trimmed.size());
  check(allSpace(before), "only white space is removed in front", text);
  check(allSpace(after), "only white space is removed at the end", text);
  check(trimUnicodeSpace(trimmed) == trimmed, "trimming twice changes nothing", text);
  // decodeUtf8 reads forwards, so only the front is looked at directly; the end is covered by the
  // second trim above. A length of 0 means an invalid byte comes first, which is not white space.
  if (!trimmed.empty()) {
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(trimmed, codePoint);
    check(length == 0 || !isUnicodeSpace(codePoint), "no white space left in front", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = splitWords(input);

  std::span<const std::string> arguments(words);
  // subspan(1) on an empty span is undefined, so empty input parses an empty argument list.
  if (!arguments.empty()) arguments = arguments.subspan(1);
  checkParse(arguments);
  checkUsage(words.empty() ? "nomira" : words.front());

  checkQuote(input);
  checkTrim(input);
  for (const std::string& word : words) checkTrim(word);
  return 0;
}
