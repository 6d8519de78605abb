// Table-driven command-line parser. Knows nothing of the program it serves:
// the caller supplies the table; one table drives both parsing and usage.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.hpp"

enum class OptionKind { Text, Truth };

struct OptionSpec {
  std::string_view name;  // without hyphens
  OptionKind kind;
  std::string_view defaultValue;  // text options; truth options default to false
  std::string_view help;
  // The caller's name for the row, so that a program can check at compile
  // time that its identifiers follow the rows; results are indexed by row.
  int id = -1;
};

// Whether each row's id is its own index and the table has `count` rows:
// checked at compile time, so that ids and rows cannot drift apart.
template <size_t Rows>
constexpr bool idsFollowRows(const OptionSpec (&table)[Rows], size_t count) {
  for (size_t row = 0; row < Rows; ++row) {
    if (table[row].id != static_cast<int>(row)) return false;
  }
  return Rows == count;
}

// A text option's text, or a truth option's truth.
using OptionValue = std::variant<std::string, bool>;

// What the words ask for: the options' values, or help.
struct ParsedOptions {
  bool helpRequested = false;         // -h or -help, where the table defines neither
  std::vector<OptionValue> values;    // one per table entry, in row order
  std::vector<std::string> leftOver;  // words after the end of option processing

  // The value of row `index`, which must be of that kind.
  const std::string& text(size_t index) const { return std::get<std::string>(values[index]); }
  bool truth(size_t index) const { return std::get<bool>(values[index]); }
};

// `words` are the command-line words after the program's name. A malformed
// command line fails with the parser's message (no line feed) and status 2.
[[nodiscard]] Expected<ParsedOptions> parseOptions(std::span<const OptionSpec> table,
                                                   std::span<const std::string> words);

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
