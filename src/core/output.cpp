#include "core/output.hpp"

#include <string>

void printLine(StdStream stream, std::initializer_list<std::string_view> operands) {
  if (operands.size() == 1) {
    // The common case, and the one that may carry a whole answer body:
    // no copy, one write of the text and its line feed.
    static_cast<void>(writeToStream(stream, {*operands.begin(), "\n"}));
    return;
  }
  std::string line;
  bool first = true;
  for (std::string_view operand : operands) {
    if (!first) line += ' ';
    line += operand;
    first = false;
  }
  line += '\n';
  static_cast<void>(writeToStream(stream, {line}));
}

void printText(StdStream stream, std::string_view text) {
  static_cast<void>(writeToStream(stream, {text}));
}
