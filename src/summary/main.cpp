// nomira-summary's entry point: parse the command line, read the results
// into a tally, and print the figures (and write the chart), or draw a
// sample of rows to label. Only here are failures printed and statuses
// chosen.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/output.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "summary/command_line.hpp"
#include "summary/label_book.hpp"
#include "summary/methods_paragraph.hpp"
#include "summary/result_reader.hpp"
#include "summary/row_sample.hpp"
#include "summary/svg_chart.hpp"
#include "summary/table.hpp"
#include "summary/tally.hpp"

namespace {

constexpr size_t kChunkBytes = size_t{1} << 16;

Failure cannotRead(const std::string& path, const std::string& reason) {
  return Failure{"Error: cannot read " + quote(path) + ": " + reason};
}

// Feeds `file` to `reader` until it has a step other than NeedInput.
Expected<ResultReader::Step> nextRow(ResultReader& reader, FILE* file, std::vector<char>& buffer,
                                     ResultRow& row) {
  for (;;) {
    const ResultReader::Step step = reader.next(row);
    if (step == ResultReader::Step::Failed) return Failure{reader.message()};
    if (step != ResultReader::Step::NeedInput) return step;
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got > 0) {
      reader.feed(std::string_view(buffer.data(), got));
    } else if (std::ferror(file)) {
      return Failure{"Error: cannot read the input: " + lastFileError()};
    } else {
      reader.finish();
    }
  }
}

// A labels file and a sample need the cells of a row, which only CSV
// results give as the user sees them.
Expected<void> needsCsv(const ResultReader& reader, std::string_view option) {
  if (reader.givesCells()) return {};
  return Failure{"Error: " + std::string(option) + " reads results in CSV; these are " +
                 std::string(reader.formatDescription()) + " (write them with -format csv)"};
}

// The labels given with -labels, matched to the rows as they come.
class RowLabeller {
 public:
  explicit RowLabeller(LabelBook book) : book_(std::move(book)) {}

  Expected<void> label(const ResultReader& reader, ResultRow& row) {
    if (Expected<void> ready = bind(reader); !ready) return ready;
    Expected<Label> label = book_.labelOfRow(reader.cells(), row.line);
    if (!label) return std::move(label).failure();
    row.label = *label;
    return {};
  }

  Expected<void> finish(const ResultReader& reader) {
    if (Expected<void> ready = bind(reader); !ready) return ready;
    return book_.finish();
  }

 private:
  Expected<void> bind(const ResultReader& reader) {
    if (bound_) return {};
    bound_ = true;
    if (Expected<void> csv = needsCsv(reader, "-labels"); !csv) return csv;
    return book_.bind(reader.header(), reader.inputColumnCount());
  }

  LabelBook book_;
  bool bound_ = false;
};

// Reads every row of `file` into a tally; `warning` gets what the reader
// left out without failing.
Expected<Tally> tallyOf(FILE* file, const SummaryCommand& command,
                        std::optional<RowLabeller> labeller, std::string& warning) {
  ResultReader reader(command.byColumn, command.truthColumn);
  Tally tally(command.byColumn, command.minProbability);
  std::vector<char> buffer(kChunkBytes);
  ResultRow row;
  for (;;) {
    Expected<ResultReader::Step> step = nextRow(reader, file, buffer, row);
    if (!step) return std::move(step).failure();
    if (*step == ResultReader::Step::End) break;
    if (labeller) {
      if (Expected<void> labelled = labeller->label(reader, row); !labelled) {
        return std::move(labelled).failure();
      }
    }
    tally.add(row);
  }
  if (labeller) {
    if (Expected<void> finished = labeller->finish(reader); !finished) {
      return std::move(finished).failure();
    }
  }
  warning = reader.warning();
  return tally;
}

// What a run prints: the product on standard output, and a notice on
// standard error.
struct Outcome {
  std::string product;
  std::string notice;
};

// A sample of the answered rows, as CSV with an empty truth column.
Expected<Outcome> sampleOf(FILE* file, const SummaryCommand& command, uint64_t seed) {
  ResultReader reader(std::nullopt);
  RowSample sample(*command.sample, seed);
  std::vector<char> buffer(kChunkBytes);
  ResultRow row;
  for (;;) {
    Expected<ResultReader::Step> step = nextRow(reader, file, buffer, row);
    if (!step) return std::move(step).failure();
    if (*step == ResultReader::Step::End) break;
    if (Expected<void> csv = needsCsv(reader, "-sample"); !csv) return std::move(csv).failure();
    if (!row.failed) sample.offer(reader.cells());
  }
  const std::vector<std::string>& header = reader.header();
  if (std::find(header.begin(), header.end(), kTruthColumn) != header.end()) {
    return Failure{"Error: the results already have a column " + quote(kTruthColumn) +
                   ": fill it in and give -truth " + std::string(kTruthColumn)};
  }
  const uint64_t answered = sample.offered();
  Outcome outcome;
  outcome.notice =
      answered <= *command.sample
          ? "All " + std::to_string(answered) + " answered rows are written: -sample " +
                std::to_string(*command.sample) + " asks for as many or more"
          : "Drew " + std::to_string(*command.sample) + " of " + std::to_string(answered) +
                " answered rows at random (-seed " + std::to_string(seed) + ")";
  if (reader.sawByteOrderMark()) outcome.product = "\xEF\xBB\xBF";
  if (!header.empty()) {
    std::vector<std::string> cells = header;
    cells.emplace_back(kTruthColumn);
    appendCsvLine(outcome.product, cells);
  }
  for (RowSample::Row& drawn : std::move(sample).rowsInOrder()) {
    drawn.cells.emplace_back();
    appendCsvLine(outcome.product, drawn.cells);
  }
  return outcome;
}

// Whether the chart would replace the input: writing it would destroy the
// results it was made from. Looked at read-only, so that nothing is made.
bool chartIsInput(const SummaryCommand& command, FILE* input) {
  if (command.svgPath.empty() || pathKind(command.svgPath) != PathKind::Regular) return false;
  Expected<OwnedFile> chart = openUserFile(command.svgPath, "rb");
  return chart && sameFile(chart->get(), input);
}

Expected<std::string> readLabelsFile(const std::string& path) {
  Expected<OwnedFile> file = openUserFile(path, "rb");
  if (!file) return cannotRead(path, file.failure().message);
  std::string bytes;
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file->get());
    bytes.append(buffer.data(), got);
    if (got == buffer.size()) continue;
    if (std::ferror(file->get())) return cannotRead(path, lastFileError());
    return bytes;
  }
}

Expected<std::optional<RowLabeller>> labellerOf(const SummaryCommand& command) {
  if (!command.labelsPath) return std::optional<RowLabeller>();
  Expected<std::string> bytes = readLabelsFile(*command.labelsPath);
  if (!bytes) return std::move(bytes).failure();
  Expected<LabelBook> book = LabelBook::read(*bytes, *command.labelsPath);
  if (!book) return std::move(book).failure();
  return std::optional<RowLabeller>(RowLabeller(std::move(book).value()));
}

std::optional<std::string> labelSourceOf(const SummaryCommand& command) {
  if (command.truthColumn) return "-truth " + quote(*command.truthColumn);
  if (command.labelsPath) return "-labels " + quote(*command.labelsPath);
  return std::nullopt;
}

std::string figuresText(const SummaryCommand& command, const Summary& summary) {
  switch (command.format) {
    case SummaryFormat::Csv:
      return csvTable(summary);
    case SummaryFormat::Json:
      return jsonReport(summary, command.methods);
    case SummaryFormat::Table:
      break;
  }
  std::string text = textTable(summary);
  if (command.methods) text += "\n" + methodsParagraph(summary);
  return text;
}

Expected<void> writeChart(const std::string& path, const Summary& summary) {
  const std::string chart = svgChart(summary);
  Expected<OwnedFile> file = openUserFile(path, "wb");
  if (!file) return Failure{"Error: cannot write " + quote(path) + ": " + file.failure().message};
  if (std::fwrite(chart.data(), 1, chart.size(), file->get()) != chart.size() ||
      std::fflush(file->get()) != 0) {
    return Failure{"Error: cannot write " + quote(path) + ": " + lastFileError()};
  }
  return {};
}

// The figures of the input, and the chart written.
Expected<Outcome> figuresOf(FILE* input, const SummaryCommand& command) {
  Expected<std::optional<RowLabeller>> labeller = labellerOf(command);
  if (!labeller) return std::move(labeller).failure();
  std::string warning;
  Expected<Tally> tally = tallyOf(input, command, std::move(labeller).value(), warning);
  if (!tally) return std::move(tally).failure();
  const Summary summary = tally->summary(command.top, labelSourceOf(command));
  if (!command.svgPath.empty()) {
    if (Expected<void> written = writeChart(command.svgPath, summary); !written) {
      return std::move(written).failure();
    }
  }
  return Outcome{figuresText(command, summary), warning};
}

// A seed from the system's randomness, for a draw the user did not fix.
uint64_t newSeed() {
  std::random_device device;
  return (uint64_t{device()} << 32) ^ uint64_t { device() };
}

Expected<Outcome> runCommand(const SummaryCommand& command) {
  FILE* input = standardInput();
  OwnedFile opened;
  if (command.inputPath) {
    Expected<OwnedFile> file = openUserFile(*command.inputPath, "rb");
    if (!file) return cannotRead(*command.inputPath, file.failure().message);
    opened = std::move(file).value();
    input = opened.get();
  }
  if (chartIsInput(command, input)) {
    return Failure{"Error: the chart file " + quote(command.svgPath) + " is the input file"};
  }
  if (command.sample) return sampleOf(input, command, command.seed.value_or(newSeed()));
  return figuresOf(input, command);
}

int run(const std::vector<std::string>& words) {
  prepareProcess();
  std::string program = words.empty() ? "nomira-summary" : words.front();
  std::span<const std::string> arguments(words);
  if (!arguments.empty()) arguments = arguments.subspan(1);

  const Expected<ParsedOptions> parsed = parseOptions(kSummaryOptions, arguments);
  if (parsed && parsed->helpRequested) {
    printText(StdStream::Err, summaryUsage(program));
    return 0;
  }
  if (parsed && parsed->truth(SummaryOption::ShowVersion)) {
    printLine(StdStream::Out, {"Nomira summary v" + std::string(Version)});
    return 0;
  }
  const Expected<SummaryCommand> command =
      parsed ? readSummaryCommand(*parsed) : Expected<SummaryCommand>(parsed.failure());
  if (!command) {
    printLine(StdStream::Err, {command.failure().message});
    printText(StdStream::Err, summaryUsage(program));
    return command.failure().status;
  }
  const Expected<Outcome> outcome = runCommand(*command);
  if (!outcome) {
    printLine(StdStream::Err, {outcome.failure().message});
    return outcome.failure().status;
  }
  if (!outcome->notice.empty()) printLine(StdStream::Err, {outcome->notice});
  // The figures are the whole point of the run: one that cannot print them failed.
  if (!writeToStream(StdStream::Out, {outcome->product})) {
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
int main(int argc, char** argv) {
  endProcess(run(std::vector<std::string>(argv, argv + argc)));
}
#endif
