// nomira-summary's entry point: parse the command line, read the results
// into a tally, and print the figures (and write the chart). Only here are
// failures printed and statuses chosen.
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/output.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "summary/command_line.hpp"
#include "summary/result_reader.hpp"
#include "summary/svg_chart.hpp"
#include "summary/table.hpp"
#include "summary/tally.hpp"

namespace {

// 65536 bytes: the input is read in pieces of this size, never whole.
constexpr size_t kChunkBytes = size_t{1} << 16;

Failure cannotRead(const std::string& path, const std::string& reason) {
  return Failure{"Error: cannot read " + quote(path) + ": " + reason};
}

// Reads every row of `file` into a tally.
Expected<Tally> tallyOf(FILE* file, const SummaryCommand& command) {
  ResultReader reader(command.byColumn);
  Tally tally(command.byColumn, command.minProbability);
  std::vector<char> buffer(kChunkBytes);
  ResultRow row;
  for (;;) {
    // The reader is emptied before more input is fetched: continue returns to it after each row,
    // and only NeedInput breaks out of the switch to reach fread. A chunk holding three full rows
    // thus gives Row three times before the next read.
    switch (reader.next(row)) {
      case ResultReader::Step::Row:
        tally.add(row);
        continue;
      case ResultReader::Step::End:
        return tally;
      case ResultReader::Step::Failed:
        return Failure{reader.message()};
      case ResultReader::Step::NeedInput:
        break;
    }
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    // Bytes that did arrive are fed first, even from a short read. Only a read that yields nothing
    // is examined, and ferror then tells a failed read from the end of the input.
    if (got > 0) {
      reader.feed(std::string_view(buffer.data(), got));
    } else if (std::ferror(file)) {
      return Failure{"Error: cannot read the input: " + lastFileError()};
    } else {
      // The loop goes round again after this, so the reader can still deliver or reject what it
      // holds before it reports End.
      reader.finish();
    }
  }
}

// Whether the chart would replace the input: writing it would destroy the
// results it was made from. Looked at read-only, so that nothing is made.
bool chartIsInput(const SummaryCommand& command, FILE* input) {
  // A path that is not yet a regular file cannot be the input file. Otherwise the open files are
  // compared rather than the path texts, since one file can be reached by several spellings. A
  // chart that cannot be opened here counts as different, and writeChart then meets any problem
  // itself.
  if (command.svgPath.empty() || pathKind(command.svgPath) != PathKind::Regular) return false;
  Expected<OwnedFile> chart = openUserFile(command.svgPath, "rb");
  return chart && sameFile(chart->get(), input);
}

Expected<Summary> summarise(const SummaryCommand& command) {
  // The lambda limits how long the input file is held: opened goes out of scope when the tally is
  // done, before the summary is made and the chart written.
  Expected<Tally> tally = [&]() -> Expected<Tally> {
    FILE* input = standardInput();
    // Declared outside the if because input merely borrows its pointer and must stay valid through
    // tallyOf.
    OwnedFile opened;
    if (command.inputPath) {
      Expected<OwnedFile> file = openUserFile(*command.inputPath, "rb");
      if (!file) return cannotRead(*command.inputPath, file.failure().message);
      opened = std::move(file).value();
      input = opened.get();
    }
    // Needs the input already open, and comes before the tally so that a clash is reported without
    // reading the results.
    if (chartIsInput(command, input)) {
      return Failure{"Error: the chart file " + quote(command.svgPath) + " is the input file"};
    }
    return tallyOf(input, command);
  }();
  if (!tally) return std::move(tally).failure();
  return tally->summary(command.top);
}

Expected<void> writeChart(const std::string& path, const Summary& summary) {
  // Built before the file is opened, because "wb" empties an existing file at once.
  const std::string chart = svgChart(summary);
  Expected<OwnedFile> file = openUserFile(path, "wb");
  if (!file) return Failure{"Error: cannot write " + quote(path) + ": " + file.failure().message};
  // fwrite may leave bytes in the stream's buffer, so the flush is what brings an error such as a
  // full disk to light while it can still be reported.
  if (std::fwrite(chart.data(), 1, chart.size(), file->get()) != chart.size() ||
      std::fflush(file->get()) != 0) {
    return Failure{"Error: cannot write " + quote(path) + ": " + lastFileError()};
  }
  return {};
}

// Help is answered before the version, and both before the other options are checked, so -version
// together with a bad -format still prints the version and returns 0.
int run(const std::vector<std::string>& words) {
  prepareProcess();
  std::string program = words.empty() ? "nomira-summary" : words.front();
  std::span<const std::string> arguments(words);
  // subspan(1) on an empty span would be undefined behaviour, and a process can be started without
  // even a program name.
  if (!arguments.empty()) arguments = arguments.subspan(1);

  const Expected<ParsedOptions> parsed = parseOptions(kSummaryOptions, arguments);
  if (parsed && parsed->helpRequested) {
    printText(StdStream::Err, summaryUsage(program));
    return 0;
  }
  if (parsed && parsed->truth(SummaryShowVersion)) {
    printLine(StdStream::Out, {"Nomira summary v" + std::string(Version)});
    return 0;
  }
  // Merges the parser's failure with that of readSummaryCommand, so both take the one path below:
  // message, usage, then the status the failure carries.
  const Expected<SummaryCommand> command =
      parsed ? readSummaryCommand(*parsed) : Expected<SummaryCommand>(parsed.failure());
  if (!command) {
    printLine(StdStream::Err, {command.failure().message});
    printText(StdStream::Err, summaryUsage(program));
    return command.failure().status;
  }
  // From here on the command line is known to be well formed, so failures print their message
  // without the usage.
  const Expected<Summary> summary = summarise(*command);
  if (!summary) {
    printLine(StdStream::Err, {summary.failure().message});
    return summary.failure().status;
  }
  // The chart goes first: if it fails, the run ends before any figures reach standard output.
  if (!command->svgPath.empty()) {
    if (const Expected<void> written = writeChart(command->svgPath, *summary); !written) {
      printLine(StdStream::Err, {written.failure().message});
      return written.failure().status;
    }
  }
  const std::string figures = command->format == SummaryFormat::Csv    ? csvTable(*summary)
                              : command->format == SummaryFormat::Json ? jsonReport(*summary)
                                                                       : textTable(*summary);
  // The figures are the whole point of the run: one that cannot print them failed.
  if (!writeToStream(StdStream::Out, {figures})) {
    printLine(StdStream::Err, {"Error: cannot write the output: " + lastFileError()});
    return 1;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return run(utf8Arguments(argc, argv));
}
#else
// The range stops at argc, so the null pointer that ends argv is never made into a string.
int main(int argc, char** argv) {
  endProcess(run(std::vector<std::string>(argv, argv + argc)));
}
#endif
