// Table-driven command-line parser. Knows nothing of the program it serves:
// the caller supplies the table; one table drives parsing, the checks of
// each value against its kind, the usage text and the shell completions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/expected.hpp"

// What an option's value is. Every kind but Truth takes a value; the usage
// text calls each such value a "string", whatever its kind.
enum class OptionKind {
  Text,      // any text
  Truth,     // a switch: present, or one of the twelve truth words after "="
  Count,     // a whole number within the row's CountRange
  Number,    // a finite number within the row's NumberRange
  Duration,  // a whole number and one unit: s, m, h or d (parseDuration)
  File,      // a file name: text, which the shells complete as a file
};

// The whole numbers a Count option accepts, both ends included.
struct CountRange {
  uint64_t least = 0;
  uint64_t most = std::numeric_limits<uint64_t>::max();
};

// The numbers a Number option accepts: from `least` (excluded where
// `leastExcluded`) to `most`, both finite or infinite.
struct NumberRange {
  double least = -std::numeric_limits<double>::infinity();
  double most = std::numeric_limits<double>::infinity();
  bool leastExcluded = false;
};

struct OptionSpec {
  std::string_view name;  // without hyphens
  OptionKind kind;
  // Text for every kind but Truth (which defaults to false), read as the
  // kind reads a word. A Count, Number or Duration option without one may be
  // given empty: it is then not given at all.
  std::string_view defaultValue;
  std::string_view help;
  // The caller's name for the row, so that a program can check at compile
  // time that its identifiers follow the rows; results are indexed by row.
  int id = -1;
  CountRange counts = {};
  NumberRange numbers = {};
  // What the message of a word that is no value of the kind suggests
  // instead ("use a positive number"). Empty: said from the range (Count,
  // Number: "use a whole number from 1 to 64") or the kind (Duration).
  std::string_view hint = {};
};

// The rows of each kind, named by the program's own enum class of ids.
template <typename Id>
requires std::is_enum_v<Id>
constexpr OptionSpec textOption(std::string_view name, std::string_view defaultValue,
                                std::string_view help, Id id) {
  return {name, OptionKind::Text, defaultValue, help, static_cast<int>(id)};
}
template <typename Id>
requires std::is_enum_v<Id>
constexpr OptionSpec truthOption(std::string_view name, std::string_view help, Id id) {
  return {name, OptionKind::Truth, "", help, static_cast<int>(id)};
}
template <typename Id>
requires std::is_enum_v<Id>
constexpr OptionSpec fileOption(std::string_view name, std::string_view help, Id id) {
  return {name, OptionKind::File, "", help, static_cast<int>(id)};
}
template <typename Id>
requires std::is_enum_v<Id>
constexpr OptionSpec countOption(std::string_view name, std::string_view defaultValue,
                                 std::string_view help, CountRange range, Id id) {
  return {name, OptionKind::Count, defaultValue, help, static_cast<int>(id), range};
}
template <typename Id>
requires std::is_enum_v<Id>
constexpr OptionSpec numberOption(std::string_view name, std::string_view defaultValue,
                                  std::string_view help, NumberRange range, Id id,
                                  std::string_view hint = {}) {
  return {name, OptionKind::Number, defaultValue, help, static_cast<int>(id), {}, range, hint};
}
template <typename Id>
requires std::is_enum_v<Id>
constexpr OptionSpec durationOption(std::string_view name, std::string_view defaultValue,
                                    std::string_view help, Id id) {
  return {name, OptionKind::Duration, defaultValue, help, static_cast<int>(id)};
}

// Whether each row's id is its own index and the table has as many rows as
// `count` says: checked at compile time, so that ids and rows cannot drift
// apart.
template <size_t Rows, typename Id>
requires std::is_enum_v<Id>
constexpr bool idsFollowRows(const OptionSpec (&table)[Rows], Id count) {
  for (size_t row = 0; row < Rows; ++row) {
    if (table[row].id != static_cast<int>(row)) return false;
  }
  return Rows == static_cast<size_t>(count);
}

// Whether an option takes a value: every kind but a switch.
constexpr bool takesValue(const OptionSpec& option) {
  return option.kind != OptionKind::Truth;
}

// One option's value, as its kind reads it: text (Text, File), truth, a
// count, a number or a duration. Nothing (monostate) where a Count, Number
// or Duration option is not given, or its word is no value of its kind.
using OptionValue =
    std::variant<std::monostate, std::string, bool, uint64_t, double, std::chrono::seconds>;

// A row of the table, named by the program's enum class of ids or by its
// index.
struct OptionRow {
  template <typename Id>
  requires std::is_enum_v<Id>
  constexpr OptionRow(Id id)  // NOLINT(*-explicit-*): an id names its row
      : index(static_cast<size_t>(id)) {}
  constexpr OptionRow(size_t rowIndex)  // NOLINT(*-explicit-*)
      : index(rowIndex) {}
  size_t index;
};

// What the words ask for: the options' values, or help.
struct ParsedOptions {
  bool helpRequested = false;         // -h or -help, where the table defines neither
  std::vector<OptionValue> values;    // one per table entry, in row order
  std::vector<std::string> leftOver;  // words after the end of option processing
  // One per table entry: the usage error of a word that is no value of its
  // row's kind, kept for the program to report in the order of its checks.
  std::vector<std::optional<Failure>> refused;
  // One per table entry: whether the command line named the option at all,
  // even with an empty value.
  std::vector<bool> written;

  // The value of a row, which must be of that kind.
  const std::string& text(OptionRow row) const { return std::get<std::string>(values[row.index]); }
  bool truth(OptionRow row) const { return std::get<bool>(values[row.index]); }
  // A Count, Number or Duration option: whether it has a word, valid or not.
  bool given(OptionRow row) const {
    return refused[row.index].has_value() ||
           !std::holds_alternative<std::monostate>(values[row.index]);
  }
  // Whether the option was on the command line, with any value, empty too.
  bool named(OptionRow row) const { return written[row.index]; }
  // A given Count, Number or Duration option's value, or why its word is none.
  Expected<uint64_t> count(OptionRow row) const { return typed<uint64_t>(row); }
  Expected<double> number(OptionRow row) const { return typed<double>(row); }
  Expected<std::chrono::seconds> duration(OptionRow row) const {
    return typed<std::chrono::seconds>(row);
  }

 private:
  template <typename T>
  Expected<T> typed(OptionRow row) const {
    if (refused[row.index]) return *refused[row.index];
    return std::get<T>(values[row.index]);
  }
};

// `words` are the command-line words after the program's name. A malformed
// command line fails with the parser's message (no line feed) and status 2.
// A word that is no value of its option's kind fails only when the program
// asks for that value, so that the program's own checks keep their order.
[[nodiscard]] Expected<ParsedOptions> parseOptions(std::span<const OptionSpec> table,
                                                   std::span<const std::string> words);

// A duration as a Duration option takes it: a whole number and one unit, s,
// m, h or d ("30d", "12h", "90m", "45s"), at most 100 years; nullopt
// otherwise.
[[nodiscard]] std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// The usage errors (status 2) of the programs' own checks after parsing,
// worded once for all of them.
// An option's value that the program cannot use, with a hint of what it can.
[[nodiscard]] Failure invalidOptionValue(std::string_view value, std::string_view option,
                                         std::string_view hint);
// Words left after the input file. Options end at the first word that is
// not one, so a later word is either a misplaced option or a second file.
// A misplaced option is named before the files are listed, and only by its
// name: its value, or the word after it, may be the key.
[[nodiscard]] Failure wordsAfterInputFile(const std::vector<std::string>& leftOver);

// The usage text, header included, every line ending in a line feed.
std::string usageText(std::span<const OptionSpec> table, std::string_view programName);
