#include "core/program.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum TestOption { TestVersion, TestName, TestOptionCount };

constexpr OptionSpec kTestOptions[] = {
    {"version", OptionKind::Truth, "", "Print the version", TestVersion},
    {"name", OptionKind::Text, "", "A name", TestName},
};
static_assert(idsFollowRows(kTestOptions, TestOptionCount));

// A program whose steps say when they are taken; what the name option
// holds decides how the settings and the run end.
struct Recorder {
  std::vector<std::string> steps;

  Program<std::string, std::string> program() {
    return {
        .name = "test-program",
        .options = kTestOptions,
        .usage =
            [this](std::string_view program) {
              steps.emplace_back("usage of " + std::string(program));
              return std::string();
            },
        .wantsVersion = [](const ParsedOptions& parsed) { return parsed.truth(TestVersion); },
        .versionLine =
            [this] {
              steps.emplace_back("version");
              return std::string("test-program v0");
            },
        .settings = [this](const ParsedOptions& parsed) -> Expected<std::string, Refusal> {
          steps.emplace_back("settings");
          const std::string& name = parsed.text(TestName);
          if (name == "usage") return Refusal::ofUsage(Failure{"bad name", 2});
          if (name == "refuse") return Refusal::of(Failure{"refused", 3});
          return name;
        },
        .run = [this](const std::string& name) -> Expected<std::string> {
          steps.emplace_back("run");
          if (name == "fail") return Failure{"failed", 4};
          if (name == "interrupt") return Failure::interrupted(130);
          return name;
        },
        .print =
            [this](const std::string& name) {
              steps.emplace_back("print " + name);
              return name == "partial" ? 5 : 0;
            },
    };
  }
};

struct OrderCase {
  std::vector<std::string> words;
  std::vector<std::string> steps;
  int status;
};

TEST(RunProgram, TakesEachStepInOrderAndStopsAtTheFirstThatEnds) {
  const OrderCase cases[] = {
      {{"prog", "-name", "anna"}, {"settings", "run", "print anna"}, 0},
      {{"prog", "-name", "partial"}, {"settings", "run", "print partial"}, 5},
      {{"prog", "-bogus"}, {"usage of prog"}, 2},
      {{"prog", "-help", "-version"}, {"usage of prog"}, 0},
      {{"prog", "-version", "-name", "usage"}, {"version"}, 0},
      {{"prog", "-name", "usage"}, {"settings", "usage of prog"}, 2},
      {{"prog", "-name", "refuse"}, {"settings"}, 3},
      {{"prog", "-name", "fail"}, {"settings", "run"}, 4},
      {{"prog", "-name", "interrupt"}, {"settings", "run"}, 130},
      // No words at all: no options either.
      {{}, {"settings", "run", "print "}, 0},
  };
  for (const OrderCase& test : cases) {
    Recorder recorder;
    EXPECT_EQ(runProgram(recorder.program(), test.words), test.status) << test.words.size();
    EXPECT_EQ(recorder.steps, test.steps) << test.words.size();
  }
}

TEST(RunProgram, NamesItselfInTheUsageWhenStartedWithoutAName) {
  Recorder recorder;
  Program<std::string, std::string> program = recorder.program();
  program.settings = [](const ParsedOptions&) -> Expected<std::string, Refusal> {
    return Refusal::ofUsage(Failure{"bad", 2});
  };
  EXPECT_EQ(runProgram(program, {}), 2);
  EXPECT_EQ(recorder.steps, std::vector<std::string>{"usage of test-program"});
}

TEST(Refusal, OfAMissingKeyIsTwoLinesAndStatusOne) {
  const Refusal refusal = missingKeyRefusal();
  ASSERT_EQ(refusal.lines.size(), 2u);
  EXPECT_EQ(refusal.lines[0], "Error: Could not find Nomira key.");
  EXPECT_EQ(refusal.status, 1);
  EXPECT_FALSE(refusal.withUsage);
}

}  // namespace
