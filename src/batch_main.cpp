// nomira-batch's entry point: parse the command line, read the settings,
// run the batch. Only here are failures printed and statuses chosen.
#include <span>
#include <string>
#include <vector>

#include "batch_command_line.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "version.hpp"

namespace {

// The option table's usage, then the one word that is not an option.
std::string batchUsage(std::string_view program) {
  return usageText(kBatchOptions, program) +
         "  FILE\n    \tThe CSV file to read (default standard input, also given as \"-\")\n";
}

int run(const std::vector<std::string>& words) {
  prepareProcess();
  std::string program = words.empty() ? "nomira-batch" : words.front();
  std::span<const std::string> arguments(words);
  if (!arguments.empty()) arguments = arguments.subspan(1);

  ParseResult parsed = parseOptions(kBatchOptions, arguments);
  if (parsed.status == ParseResult::Status::Failed) {
    printLine(StdStream::Err, {parsed.message});
    printText(StdStream::Err, batchUsage(program));
    return 2;
  }
  if (parsed.status == ParseResult::Status::HelpRequested) {
    printText(StdStream::Err, batchUsage(program));
    return 0;
  }
  if (parsed.truth(BatchShowVersion)) {
    printLine(StdStream::Out, {"Nomira batch client v" + std::string(Version)});
    return 0;
  }
  return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return run(utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  endProcess(run(std::vector<std::string>(argv, argv + argc)));
}
#endif
