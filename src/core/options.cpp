/*
 * Turns command-line words into one typed value per table row, and builds the usage text and the
 * usage error messages. Parsing takes two passes: the first walks the words and stores each valued
 * option's text unread, over its default; the second converts whatever text is left by kind, so
 * the last of several mentions counts. A syntax error or a help request ends the first pass and
 * skips the second. A word that does not fit its kind is recorded against its row instead, and
 * parsing still succeeds.
 */
#include "core/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/text.hpp"

namespace {

// Matching is exact, so mixed case such as "tRUE" and words such as "yes" are in neither list and
// parseTruth returns nullopt for them.
constexpr std::array<std::string_view, 6> kTrueWords{"1", "t", "T", "true", "True", "TRUE"};
constexpr std::array<std::string_view, 6> kFalseWords{"0", "f", "F", "false", "False", "FALSE"};

bool contains(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<bool> parseTruth(std::string_view text) {
  if (contains(kTrueWords, text)) return true;
  if (contains(kFalseWords, text)) return false;
  return std::nullopt;
}

// The index found here addresses the table and the per-row result vectors alike. Names match
// exactly, and the first row wins if two share a name.
std::optional<size_t> findOption(std::span<const OptionSpec> table, std::string_view name) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == name) return i;
  }
  return std::nullopt;
}

// An option word split at its first "=": the value is present only when the
// word holds an "=", and may then be empty.
struct OptionWord {
  std::string_view name;
  std::optional<std::string_view> value;
};

// Only the first "=" splits: "name=a=b" gives the name "name" and the value "a=b". Both views
// point into the caller's word and must not outlive it.
OptionWord splitOptionWord(std::string_view afterHyphens) {
  const size_t equals = afterHyphens.find('=');
  if (equals == std::string_view::npos) return {afterHyphens, std::nullopt};
  return {afterHyphens.substr(0, equals), afterHyphens.substr(equals + 1)};
}

// The word must not be empty; run() ensures that by testing endsOptionProcessing first. "-x" and
// "--x" come out the same, while a third hyphen stays for parseOptionWord to reject.
std::string_view stripHyphens(std::string_view word) {
  word.remove_prefix(1);
  if (word.starts_with('-')) word.remove_prefix(1);
  return word;
}

// An empty word and a lone "-" count as ordinary words. The size test comes first so that word[0]
// exists.
bool endsOptionProcessing(std::string_view word) {
  return word.size() < 2 || word[0] != '-';
}

// The whole of `text` read as one number; from_chars takes no "+", no
// space and, for an unsigned type, no "-".
template <typename Number>
std::optional<Number> numberOfWord(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checking `end` refuses trailing characters: "12x" reads as 12 but stops at the "x". Empty text
  // and a number too large for the type come back as an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename Number>
std::string shortest(Number value) {
  // Room enough for the longest uint64_t (20 digits) and for a double in the shortest form that
  // reads back unchanged.
  std::array<char, 32> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return std::string(digits.data(), error == std::errc() ? end : digits.data());
}

std::string hintFor(const OptionSpec& option) {
  if (!option.hint.empty()) return std::string(option.hint);
  switch (option.kind) {
    case OptionKind::Count:
      return "use a whole number from " + shortest(option.counts.least) + " to " +
             shortest(option.counts.most);
    case OptionKind::Number:
      return "use a number from " + shortest(option.numbers.least) + " to " +
             shortest(option.numbers.most);
    case OptionKind::Duration:
      return "use a whole number and s, m, h or d, e.g. 30d";
    default:
      return "";
  }
}

std::optional<uint64_t> countIn(std::string_view text, CountRange range) {
  const std::optional<uint64_t> value = numberOfWord<uint64_t>(text);
  if (!value || *value < range.least || *value > range.most) return std::nullopt;
  return value;
}

std::optional<double> numberIn(std::string_view text, NumberRange range) {
  const std::optional<double> value = numberOfWord<double>(text);
  // from_chars reads "inf" and "nan" as doubles. NaN compares false with both bounds and would
  // pass the range tests, so isfinite has to refuse it.
  if (!value || !std::isfinite(*value) || *value > range.most) return std::nullopt;
  if (range.leastExcluded ? *value <= range.least : *value < range.least) return std::nullopt;
  return value;
}

// A valued option's word as its kind reads it, or nothing when the word is
// no value of the kind.
std::optional<OptionValue> valueOfKind(const OptionSpec& option, std::string_view word) {
  switch (option.kind) {
    case OptionKind::Count:
      if (std::optional<uint64_t> count = countIn(word, option.counts)) return *count;
      return std::nullopt;
    case OptionKind::Number:
      if (std::optional<double> number = numberIn(word, option.numbers)) return *number;
      return std::nullopt;
    case OptionKind::Duration:
      if (std::optional<std::chrono::seconds> duration = parseDuration(word)) return *duration;
      return std::nullopt;
    default:
      // Text and File accept any word, even an empty one. Truth rows do not get here, since
      // readValues skips them.
      return OptionValue(std::string(word));
  }
}

// Walks the words once, left to right; stops at the first failure or help
// request, whose outcome is then final.
class Parser {
 public:
  // Gives each vector one entry per row, so a row index is valid in all of them. Valued rows start
  // as their default's text, which readValues relies on when it takes a string out.
  Parser(std::span<const OptionSpec> table, std::span<const std::string> words)
      : table_(table), words_(words) {
    result_.values.reserve(table.size());
    result_.refused.resize(table.size());
    result_.written.resize(table.size(), false);
    for (const OptionSpec& option : table) {
      if (option.kind == OptionKind::Truth) {
        result_.values.emplace_back(false);
      } else {
        result_.values.emplace_back(std::string(option.defaultValue));
      }
    }
  }

  Expected<ParsedOptions> run() && {
    while (next_ < words_.size() && !failure_ && !result_.helpRequested) {
      const std::string& word = words_[next_];
      if (endsOptionProcessing(word)) break;
      // Advanced before the word is parsed, so that next_ already points at the word setTextOption
      // may take as a value. It also drops "--" from the left-over words, whereas an ordinary word
      // breaks out above and becomes the first of them.
      ++next_;
      if (word == "--") break;
      parseOptionWord(word);
    }
    if (failure_) return std::move(*failure_);
    // After a help request leftOver stays empty and typed rows still hold raw text, so
    // helpRequested must be checked before any count, number or duration is read.
    if (!result_.helpRequested) {
      result_.leftOver.assign(words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
      readValues();
    }
    return std::move(result_);
  }

 private:
  // Each valued option's last word (or default) as its kind reads it. A
  // Count, Number or Duration option without a default, left empty, is not
  // given.
  void readValues() {
    for (size_t index = 0; index < table_.size(); ++index) {
      const OptionSpec& option = table_[index];
      if (!takesValue(option)) continue;
      std::string word = std::get<std::string>(std::move(result_.values[index]));
      const bool typed = option.kind == OptionKind::Count || option.kind == OptionKind::Number ||
                         option.kind == OptionKind::Duration;
      // Only a row with no default may be empty. With the default "5", an explicit empty value
      // goes on to valueOfKind and is refused rather than replaced by 5.
      if (typed && word.empty() && option.defaultValue.empty()) {
        result_.values[index] = std::monostate{};
        continue;
      }
      std::optional<OptionValue> value = valueOfKind(option, word);
      if (value) {
        result_.values[index] = std::move(*value);
      } else {
        result_.values[index] = std::monostate{};
        result_.refused[index] = invalidOptionValue(word, option.name, hintFor(option));
      }
    }
  }

  void parseOptionWord(std::string_view word) {
    const std::string_view afterHyphens = stripHyphens(word);
    // Refuses "---x", "-=x" and "--=x", which have no usable name. A bare "--" has already ended
    // the loop in run().
    if (afterHyphens.starts_with('-') || afterHyphens.starts_with('=')) {
      return fail("bad flag syntax: " + std::string(word));
    }
    const OptionWord split = splitOptionWord(afterHyphens);
    // The table comes first so that a program may define "h" or "help" itself.
    if (std::optional<size_t> index = findOption(table_, split.name)) {
      return setOption(*index, split.value);
    }
    if (split.name == "h" || split.name == "help") {
      // A value attached to the word is ignored, so "-help=x" asks for help too.
      result_.helpRequested = true;
      return;
    }
    fail("flag provided but not defined: -" + std::string(split.name));
  }

  void setOption(size_t index, std::optional<std::string_view> attached) {
    result_.written[index] = true;
    if (table_[index].kind == OptionKind::Truth) return setTruthOption(index, attached);
    setTextOption(index, attached);
  }

  void setTruthOption(size_t index, std::optional<std::string_view> attached) {
    // Without "=" a truth option never takes the next word, so that "-stats"
    // followed by an ordinary word still means true.
    const std::optional<bool> truth = attached ? parseTruth(*attached) : true;
    if (!truth) {
      return fail("invalid boolean value " + quote(*attached) + " for -" +
                  std::string(table_[index].name) + ": parse error");
    }
    result_.values[index] = *truth;
  }

  void setTextOption(size_t index, std::optional<std::string_view> attached) {
    if (attached) {
      result_.values[index] = std::string(*attached);
    } else if (next_ < words_.size()) {
      // The next word is taken whatever it looks like, even "-x" or "--", and next_ moves past it
      // so that run() does not parse it as an option. "-name=" takes the branch above and stores
      // an empty value.
      result_.values[index] = std::string(words_[next_++]);
    } else {
      fail("flag needs an argument: -" + std::string(table_[index].name));
    }
  }

  // Setting failure_ is what stops the loop in run(); the callers only return after it.
  void fail(std::string message) { failure_ = Failure{std::move(message), 2}; }

  std::span<const OptionSpec> table_;
  std::span<const std::string> words_;
  size_t next_ = 0;
  ParsedOptions result_;
  std::optional<Failure> failure_;  // the first problem, which ends parsing
};

std::string usageEntry(const OptionSpec& option) {
  const bool valued = takesValue(option);
  std::string entry = "  -";
  entry += option.name;
  if (valued) entry += " string";
  entry += "\n    \t";
  entry += option.help;
  if (valued && !option.defaultValue.empty()) {
    entry += " (default " + quote(option.defaultValue) + ")";
  }
  entry += '\n';
  return entry;
}

}  // namespace

Expected<ParsedOptions> parseOptions(std::span<const OptionSpec> table,
                                     std::span<const std::string> words) {
  // The result holds its own copies of the text, so neither the words nor the table need outlive
  // it.
  return Parser(table, words).run();
}

std::string usageText(std::span<const OptionSpec> table, std::string_view programName) {
  // Pointers are sorted, not rows, because the table's order is what ids and results are indexed
  // by.
  std::vector<const OptionSpec*> sorted;
  sorted.reserve(table.size());
  for (const OptionSpec& option : table) sorted.push_back(&option);
  // Byte order: comparing views compares their characters as unsigned bytes.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

  std::string text = "Usage of " + std::string(programName) + ":\n";
  for (const OptionSpec* option : sorted) text += usageEntry(*option);
  return text;
}

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  // 100 years of 366 days come to 3,162,240,000 seconds, more than 32 bits hold.
  constexpr int64_t kMostSeconds = int64_t{100} * 366 * 24 * 3600;
  // The shortest duration is one digit and a unit; this also makes text.back() valid.
  if (text.size() < 2) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  // Digits only: from_chars alone would take a sign.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> count = numberOfWord<int64_t>(digits);
  // Dividing the limit instead of multiplying the count avoids overflow. For days it is
  // 3,162,240,000 / 86,400 = 36,600, so "36600d" passes and "36601d" does not.
  if (!count || *count > kMostSeconds / unit) return std::nullopt;
  return std::chrono::seconds(*count * unit);
}

// `option` comes without its hyphen, which is added here.
Failure invalidOptionValue(std::string_view value, std::string_view option, std::string_view hint) {
  return Failure{
      "invalid value " + quote(value) + " for -" + std::string(option) + ": " + std::string(hint),
      2};
}

Failure wordsAfterInputFile(const std::vector<std::string>& leftOver) {
  // Starts at 1 because word 0 is the input file itself. For "a.txt" and "-key=abc" the message
  // names just "-key"; a lone "-" is counted as a file.
  for (size_t k = 1; k < leftOver.size(); ++k) {
    const std::string& word = leftOver[k];
    if (word.size() > 1 && word.front() == '-') {
      return Failure{
          "options must come before the input file: " + quote(word.substr(0, word.find('='))), 2};
    }
  }
  std::string message = "more than one input file:";
  for (const std::string& word : leftOver) message += " " + quote(word);
  return Failure{std::move(message), 2};
}
