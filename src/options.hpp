// Table-driven command-line parser. Knows nothing of the program it serves:
// the caller supplies the table; one table drives both parsing and usage.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class OptionKind { Text, Truth };

struct OptionSpec {
  std::string_view name;          // without hyphens
  OptionKind kind;
  std::string_view defaultValue;  // text options; truth options default to false
  std::string_view help;
};

struct ParseResult {
  enum class Status { Parsed, HelpRequested, Failed };
  Status status = Status::Parsed;
  std::string message;               // Failed: the parser's message, no line feed
  std::vector<std::string> values;   // one per table entry; truth options "true" or "false"
  std::vector<std::string> leftOver; // words after the end of option processing
};

// `words` are the command-line words after the program's name.
ParseResult parseOptions(std::span<const OptionSpec> table, std::span<const std::string> words);

// The usage text, header included, every line ending in a line feed.
std::string usageText(std::span<const OptionSpec> table, std::string_view programName);
