/*
 * Carries out the steps of a run that do not depend on a program's own types: preparing the
 * process, separating its name from the arguments, and turning each early ending into printed text
 * and an exit status. Usage, refusals and failures go to standard error, while the version line
 * goes to standard output. The printing steps return their status to the caller.
 */
#include "core/program.hpp"

#include "core/console.hpp"
#include "core/messages.hpp"
#include "core/output.hpp"

Refusal Refusal::of(const Failure& failure) {
  return {.lines = {failure.message}, .status = failure.status, .withUsage = false};
}

Refusal Refusal::ofUsage(const Failure& failure) {
  return {.lines = {failure.message}, .status = failure.status, .withUsage = true};
}

Refusal missingKeyRefusal() {
  return {.lines = {std::begin(kMissingKeyLines), std::end(kMissingKeyLines)},
          .status = 1,
          .withUsage = false};
}

namespace program_step {

// The arguments in the result are a view into words, not a copy, so words must outlive it.
Words begin(const std::vector<std::string>& words, std::string_view defaultName) {
  prepareProcess();
  // A program started without even its own name still gets a usage header.
  Words named{.program = words.empty() ? std::string(defaultName) : words.front(),
              .arguments = words};
  // An empty span has no first element to drop, and subspan(1) on it would be undefined.
  if (!named.arguments.empty()) named.arguments = named.arguments.subspan(1);
  return named;
}

// Takes the usage as a function, so its text is built only for a refusal that shows it.
int refuse(const Refusal& refusal, const std::function<std::string()>& usage) {
  for (const std::string& line : refusal.lines) printLine(StdStream::Err, {line});
  if (refusal.withUsage) printText(StdStream::Err, usage());
  return refusal.status;
}

int showUsage(const std::string& usage) {
  printText(StdStream::Err, usage);
  return 0;
}

int showVersion(const std::string& line) {
  printLine(StdStream::Out, {line});
  return 0;
}

int fail(const Failure& failure) {
  if (!failure.isInterrupt()) printLine(StdStream::Err, {failure.message});
  return failure.status;
}

}  // namespace program_step

#ifdef _WIN32
std::vector<std::string> commandWords(int argc, wchar_t** argv) {
  return utf8Arguments(argc, argv);
}
#else
std::vector<std::string> commandWords(int argc, char** argv) {
  // With argc at 0 the range is empty, and begin then falls back to the default name.
  return {argv, argv + argc};
}

void endWith(int status) {
  endProcess(status);
}
#endif
