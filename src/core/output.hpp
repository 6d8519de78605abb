// Printing lines: each line goes to its stream in one unbuffered write. A
// stream that takes no more is no failure here: what a single answer prints
// is its last act, and a batch checks its writes itself.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/console.hpp"

// Writes the operands separated by single blanks, then a line feed.
void printLine(StdStream stream, std::initializer_list<std::string_view> operands);

// Writes text that already carries its line feeds, as one write.
void printText(StdStream stream, std::string_view text);
