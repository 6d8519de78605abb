// nomira-summary's steps, which runProgram takes in order: the checked
// command, the results read into a tally and the figures made (and the
// chart written), or a sample of rows drawn to label, then printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/messages.hpp"
#include "core/output.hpp"
#include "core/program.hpp"
#include "core/text.hpp"
#include "core/utf16_input.hpp"
#include "summary/command_line.hpp"
#include "summary/label_book.hpp"
#include "summary/messages.hpp"
#include "summary/methods_paragraph.hpp"
#include "summary/result_reader.hpp"
#include "summary/row_sample.hpp"
#include "summary/svg_chart.hpp"
#include "summary/table.hpp"
#include "summary/tally.hpp"

namespace {

// 65536 bytes: the input is read in pieces of this size, never whole.
constexpr size_t kChunkBytes = size_t{1} << 16;

// Why a file marked as UTF-16 cannot be read, naming it when it has a name.
Failure notUtf16(const std::optional<std::string>& path, const Utf16Fault& fault) {
  if (path) return cannotRead(*path, notUtf16Reason(fault));
  return Failure{cannotReadInputText(notUtf16Reason(fault))};
}

// The results, read a chunk at a time, as UTF-8: a file saved again as
// UTF-16 (Excel's "Unicode Text") is decoded first.
class ResultInput {
 public:
  ResultInput(FILE* file, std::optional<std::string> path) : file_(file), path_(std::move(path)) {}

  // Feeds the file to `reader` until it has a step other than NeedInput.
  Expected<ResultReader::Step> nextRow(ResultReader& reader, ResultRow& row) {
    for (;;) {
      const ResultReader::Step step = reader.next(row);
      if (step == ResultReader::Step::Failed) return Failure{reader.message()};
      if (step != ResultReader::Step::NeedInput) return step;
      const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
      if (got > 0) {
        reader.feed(text_.feed(std::string_view(buffer_.data(), got)));
      } else if (std::ferror(file_)) {
        return Failure{cannotReadInputText(lastFileError())};
      } else {
        reader.feed(text_.finish());
        if (!text_.fault()) reader.finish();
      }
      if (text_.fault()) return notUtf16(path_, *text_.fault());
    }
  }

 private:
  FILE* file_;
  std::optional<std::string> path_;
  Utf16Input text_;
  std::vector<char> buffer_ = std::vector<char>(kChunkBytes);
};

// A labels file and a sample need the cells of a row, which only CSV
// results give as the user sees them.
Expected<void> needsCsv(const ResultReader& reader, std::string_view option) {
  if (reader.givesCells()) return {};
  return needsCsvResults(option, reader.formatDescription());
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

// Reads every row of `input` into a tally; `warning` gets what the reader
// left out without failing.
Expected<Tally> tallyOf(ResultInput& input, const SummaryCommand& command,
                        std::optional<RowLabeller> labeller, std::string& warning) {
  ResultReader reader(command.byColumn, command.truthColumn, command.delimiter);
  Tally tally(command.byColumn, command.minProbability);
  ResultRow row;
  for (;;) {
    Expected<ResultReader::Step> step = input.nextRow(reader, row);
    if (!step) return std::move(step).failure();
    if (command.delimiter) {
      if (Expected<void> csv = needsCsv(reader, "-delimiter"); !csv)
        return std::move(csv).failure();
    }
    if (*step == ResultReader::Step::End) break;
    // A blank row is no row of the figures: no label is matched to it.
    if (labeller && !row.blank) {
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
Expected<Outcome> sampleOf(ResultInput& input, const SummaryCommand& command, uint64_t seed) {
  ResultReader reader(std::nullopt, std::nullopt, command.delimiter);
  RowSample sample(*command.sample, seed);
  ResultRow row;
  for (;;) {
    Expected<ResultReader::Step> step = input.nextRow(reader, row);
    if (!step) return std::move(step).failure();
    if (*step == ResultReader::Step::End) break;
    if (Expected<void> csv = needsCsv(reader, "-sample"); !csv) return std::move(csv).failure();
    if (!row.failed && !row.blank) sample.offer(reader.cells());
  }
  const std::vector<std::string>& header = reader.header();
  if (std::find(header.begin(), header.end(), kTruthColumn) != header.end()) {
    return resultsHaveTruthColumn(kTruthColumn);
  }
  const uint64_t answered = sample.offered();
  Outcome outcome;
  outcome.notice = answered <= *command.sample ? wholeSampleNotice(answered, *command.sample)
                                               : drawnSampleNotice(*command.sample, answered, seed);
  if (reader.sawByteOrderMark()) outcome.product = "\xEF\xBB\xBF";
  if (!header.empty()) {
    std::vector<std::string> cells = header;
    cells.emplace_back(kTruthColumn);
    appendCsvLine(outcome.product, cells, reader.delimiter());
  }
  // In the results' delimiter, so that the spreadsheet that opens them opens
  // the sample alike.
  for (RowSample::Row& drawn : std::move(sample).rowsInOrder()) {
    drawn.cells.emplace_back();
    appendCsvLine(outcome.product, drawn.cells, reader.delimiter());
  }
  return outcome;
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
  Expected<std::string, Utf16Fault> text =
      utf8OfInput(std::move(bytes).value(), Utf16Input::Mark::Keep);
  if (!text) return notUtf16(command.labelsPath, text.failure());
  Expected<LabelBook> book = LabelBook::read(*text, *command.labelsPath);
  if (!book) return std::move(book).failure();
  return std::optional<RowLabeller>(RowLabeller(std::move(book).value()));
}

std::optional<std::string> labelSourceOf(const SummaryCommand& command) {
  if (command.truthColumn) return "-truth " + quote(*command.truthColumn);
  if (command.labelsPath) return "-labels " + quotePath(*command.labelsPath);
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
  if (!file) return cannotWrite(path, file.failure().message);
  if (std::fwrite(chart.data(), 1, chart.size(), file->get()) != chart.size() ||
      std::fflush(file->get()) != 0) {
    return cannotWrite(path, lastFileError());
  }
  return {};
}

// The figures of the input, and the chart written.
Expected<Outcome> figuresOf(ResultInput& input, const SummaryCommand& command) {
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
  return Outcome{.product = figuresText(command, summary), .notice = warning};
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
    return isTheInputFile("chart", command.svgPath);
  }
  ResultInput results(input, command.inputPath);
  if (command.sample) return sampleOf(results, command, command.seed.value_or(newSeed()));
  return figuresOf(results, command);
}

// Prints the notice, then the product, which is the whole point of the
// run: one that cannot print it failed.
int printOutcome(const Outcome& outcome) {
  if (!outcome.notice.empty()) printLine(StdStream::Err, {outcome.notice});
  if (!writeToStream(StdStream::Out, {outcome.product})) {
    printLine(StdStream::Err, {cannotWriteOutput(lastFileError()).message});
    return 1;
  }
  return 0;
}

Expected<SummaryCommand, Refusal> readRunCommand(const ParsedOptions& parsed) {
  Expected<SummaryCommand> command = readSummaryCommand(parsed);
  if (!command) return Refusal::ofUsage(command.failure());
  return std::move(command).value();
}

Program<SummaryCommand, Outcome> summaryProgram() {
  return {
      .name = "nomira-summary",
      .options = kSummaryOptions,
      .usage = summaryUsage,
      .wantsVersion =
          [](const ParsedOptions& parsed) { return parsed.truth(SummaryOption::ShowVersion); },
      .versionLine = summaryVersionLine,
      .settings = readRunCommand,
      .run = runCommand,
      .print = printOutcome,
  };
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return programMain(summaryProgram(), argc, argv);
}
#else
int main(int argc, char** argv) {
  return programMain(summaryProgram(), argc, argv);
}
#endif
