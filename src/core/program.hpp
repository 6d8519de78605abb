// One run of a program, in the same order for every program of the
// project: the words parsed against its option table, -help, -version, the
// settings read, the run, and what the run gave printed, which gives the
// exit status. Nothing else prints a failure or picks a status.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/options.hpp"

// Why a program does not run: its lines on standard error, each in one
// write; after them the usage text when the command line is at fault; and
// the exit status.
struct Refusal {
  std::vector<std::string> lines;
  int status = 1;
  bool withUsage = false;

  // The failure's message alone.
  static Refusal of(const Failure& failure);
  // A command line the program cannot use: the message, then the usage.
  static Refusal ofUsage(const Failure& failure);
};

// The refusal of a run that finds no key.
Refusal missingKeyRefusal();

// What makes a program, step by step in the order runProgram takes them.
template <typename Settings, typename Product>
struct Program {
  std::string_view name;  // for the usage, when the system gives none
  std::span<const OptionSpec> options;
  std::function<std::string(std::string_view program)> usage;
  std::function<bool(const ParsedOptions&)> wantsVersion;
  std::function<std::string()> versionLine;
  // The parsed words (and the environment) read into what the run needs.
  std::function<Expected<Settings, Refusal>(const ParsedOptions&)> settings;
  std::function<Expected<Product>(const Settings&)> run;
  // Prints what the run produced and gives the exit status.
  std::function<int(const Product&)> print;
};

// The steps that do not depend on the program's own types.
namespace program_step {
// The process prepared, and the program's name with the words after it.
struct Words {
  std::string program;
  std::span<const std::string> arguments;
};
Words begin(const std::vector<std::string>& words, std::string_view defaultName);
// Each returns the exit status.
int refuse(const Refusal& refusal, const std::function<std::string()>& usage);
int showUsage(const std::string& usage);
int showVersion(const std::string& line);
int fail(const Failure& failure);  // an interrupted run says nothing
}  // namespace program_step

template <typename Settings, typename Product>
int runProgram(const Program<Settings, Product>& program, const std::vector<std::string>& words) {
  namespace step = program_step;
  const step::Words named = step::begin(words, program.name);
  const auto usage = [&] { return program.usage(named.program); };
  const Expected<ParsedOptions> parsed = parseOptions(program.options, named.arguments);
  if (!parsed) return step::refuse(Refusal::ofUsage(parsed.failure()), usage);
  if (parsed->helpRequested) return step::showUsage(usage());
  if (program.wantsVersion(*parsed)) return step::showVersion(program.versionLine());
  const Expected<Settings, Refusal> settings = program.settings(*parsed);
  if (!settings) return step::refuse(settings.failure(), usage);
  const Expected<Product> product = program.run(*settings);
  if (!product) return step::fail(product.failure());
  return program.print(*product);
}

// The entry point's whole work: the command line's words, the run, and its
// status handed to the system.
#ifdef _WIN32
std::vector<std::string> commandWords(int argc, wchar_t** argv);
template <typename Settings, typename Product>
int programMain(const Program<Settings, Product>& program, int argc, wchar_t** argv) {
  return runProgram(program, commandWords(argc, argv));
}
#else
std::vector<std::string> commandWords(int argc, char** argv);
[[noreturn]] void endWith(int status);
template <typename Settings, typename Product>
int programMain(const Program<Settings, Product>& program, int argc, char** argv) {
  endWith(runProgram(program, commandWords(argc, argv)));
}
#endif
