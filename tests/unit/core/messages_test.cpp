#include "core/messages.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

struct WordingCase {
  std::string made;
  std::string expected;
};

// The shared wordings are read by the documents' tests and by users'
// scripts: each is exact, with the path quoted as every message quotes it.
TEST(Messages, ShareOneWordingForEachFault) {
  const WordingCase cases[] = {
      {cannotRead("in.csv", "No such file or directory").message,
       R"(Error: cannot read "in.csv": No such file or directory)"},
      {cannotWrite("a \"b\".svg", "Permission denied").message,
       R"(Error: cannot write "a \"b\".svg": Permission denied)"},
      {cannotReadInputText("Input/output error"),
       "Error: cannot read the input: Input/output error"},
      {cannotWriteOutput("Broken pipe").message, "Error: cannot write the output: Broken pipe"},
      {malformedCsvAtLine(3, "unexpected quote"),
       "Error: malformed CSV at line 3: unexpected quote"},
      {malformedCsvAt("line 2 of the labels file \"l.csv\"", "2 fields where the header has 3"),
       R"(Error: malformed CSV at line 2 of the labels file "l.csv": 2 fields where the header has 3)"},
      {isTheInputFile("chart", "r.csv").message,
       R"(Error: the chart file "r.csv" is the input file)"},
      {cannotResumeText("the output file changed while it was read"),
       "Error: cannot resume: the output file changed while it was read"},
      {store_reason::newerVersion(3, 2),
       "it was made by a newer nomira-batch (store version 3, this one reads up to 2)"},
      {store_reason::lockedElsewhere(5), "another program keeps it locked (waited 5 seconds)"},
  };
  for (const WordingCase& test : cases) EXPECT_EQ(test.made, test.expected);
}

TEST(Messages, FailuresEndTheRunWithStatusOne) {
  EXPECT_EQ(cannotRead("x", "y").status, 1);
  EXPECT_EQ(errorFailure("x").message, "Error: x");
}

}  // namespace
