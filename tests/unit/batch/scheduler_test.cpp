#include "batch/scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_exchanges.hpp"
#include "support/fake_answer_store.hpp"

namespace {

using namespace std::chrono_literals;
using namespace batch_fakes;
using std::chrono::milliseconds;

// Tue, 15 Dec 2026 20:00:00 GMT: what a Retry-After date is measured from.
const WallClock::time_point kDate = WallClock::time_point{} + std::chrono::seconds(1797364800);
const std::string kBase = "https://api.test";

// The output line of a row that got answered(name).
std::string line(const std::string& name) {
  return name + ",for " + name + ",0.5,\n";
}
std::string failedLine(const std::string& name, const std::string& error) {
  return name + ",,," + error + "\n";
}
std::string lines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += line(name);
  return text;
}

// Every request answered after 10 ms.
Answer answerAll(const std::string& name, int) {
  return answered(name);
}

struct Write {
  std::string text;
  milliseconds at;
  size_t inFlight;  // exchanges still out when it was written
};

struct RunResult {
  BatchOutcome outcome;
  std::vector<Write> writes;
  std::string output() const {
    std::string text;
    for (const Write& write : writes) text += write.text;
    return text;
  }
};

// One run of first names through the scheduler: gender queries, CSV out.
struct Harness {
  explicit Harness(FakeExchanges::Script script = answerAll) : exchanges(std::move(script)) {
    plan.header = {"first_name"};
    plan.columns = findInputColumns(plan.header);
  }

  RunResult run(const std::vector<std::string>& names) {
    RunResult result;
    auto close = [](FILE* open) { std::fclose(open); };
    std::unique_ptr<FILE, decltype(close)> file(std::tmpfile(), close);
    if (!file) {
      ADD_FAILURE() << "no temporary file";
      return result;
    }
    for (const std::string& name : names) std::fputs((name + "\n").c_str(), file.get());
    std::rewind(file.get());
    CsvFileReader input(file.get());

    const std::string apiKey = "key-1";
    const BatchService service{exchanges, apiKey, kBase, store};
    BatchSinks sinks;
    sinks.output = [&](std::string_view text) {
      result.writes.push_back({std::string(text), elapsed(), exchanges.inFlight()});
      sequence.emplace_back('o', std::string(text));
      return writesAccepted < 0 || int(result.writes.size()) <= writesAccepted;
    };
    if (drawsProgress) {
      sinks.progress = [&](std::string_view text) {
        sequence.emplace_back('p', std::string(text));
      };
    }
    sinks.outputSharesProgress = outputSharesProgress;
    BatchEnvironment environment{
        [&] { return exchanges.now; },
        [&] {
          return kDate + std::chrono::duration_cast<WallClock::duration>(exchanges.now - kStart);
        },
        [&] { return random01; },
        [&] { return exchanges.runaway || (interruptAt && elapsed() >= *interruptAt); },
    };
    result.outcome = runBatch(plan, service, input, sinks, environment);
    return result;
  }

  milliseconds elapsed() const {
    return std::chrono::duration_cast<milliseconds>(exchanges.now - kStart);
  }

  BatchPlan plan;
  FakeExchanges exchanges;
  AnswerStore* store = nullptr;
  double random01 = 0.5;
  std::optional<milliseconds> interruptAt;  // from the start, on the fake clock
  int writesAccepted = -1;                  // the output fails after this many; negative: never
  bool drawsProgress = false;
  bool outputSharesProgress = false;
  std::vector<std::pair<char, std::string>> sequence;  // 'o'utput and 'p'rogress, in order
};

TEST(Scheduler, SendsEachRowsRequestWithTheKey) {
  Harness harness;
  const RunResult run = harness.run({"Anna"});
  ASSERT_EQ(harness.exchanges.starts.size(), 1u);
  const Started& started = harness.exchanges.starts[0];
  EXPECT_EQ(started.apiKey, "key-1");
  EXPECT_EQ(started.method, "POST");
  EXPECT_EQ(started.url, kBase + "/v2/gender");
  EXPECT_EQ(started.body, R"({"first_name":"Anna"})");
  EXPECT_EQ(run.output(), line("Anna"));
  EXPECT_FALSE(run.outcome.anyFailed);
}

TEST(Scheduler, KeepsInputOrderWhateverOrderTheAnswersComeIn) {
  const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
  struct Case {
    const char* name;
    std::map<std::string, milliseconds> latency;
    long jobs;
  };
  const Case cases[] = {
      {"last first", {{"A", 50ms}, {"B", 40ms}, {"C", 30ms}, {"D", 20ms}, {"E", 10ms}}, 8},
      {"shuffled", {{"A", 30ms}, {"B", 10ms}, {"C", 50ms}, {"D", 20ms}, {"E", 40ms}}, 8},
      {"shuffled, two jobs", {{"A", 30ms}, {"B", 10ms}, {"C", 50ms}, {"D", 20ms}, {"E", 40ms}}, 2},
      {"one job", {{"A", 30ms}, {"B", 10ms}, {"C", 50ms}, {"D", 20ms}, {"E", 40ms}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness(
        [&](const std::string& name, int) { return answered(name, c.latency.at(name)); });
    harness.plan.jobs = c.jobs;
    const RunResult run = harness.run(names);
    EXPECT_EQ(run.output(), lines(names));
    EXPECT_EQ(harness.exchanges.startedNames(), names);
    EXPECT_EQ(run.outcome.counters.rowsDone, 5u);
    EXPECT_EQ(run.outcome.counters.requestsSent, 5u);
    EXPECT_FALSE(run.outcome.anyFailed);
  }
}

TEST(Scheduler, WritesRowsAsSoonAsTheyAndAllBeforeThemAreDone) {
  struct Case {
    const char* name;
    std::map<std::string, milliseconds> latency;
    std::vector<std::pair<std::string, milliseconds>> writes;  // what, and when
  };
  const Case cases[] = {
      {"last slow",
       {{"A", 10ms}, {"B", 10ms}, {"C", 5000ms}},
       {{lines({"A", "B"}), 10ms}, {line("C"), 5000ms}}},
      {"middle slow",
       {{"A", 10ms}, {"B", 5000ms}, {"C", 10ms}},
       {{line("A"), 10ms}, {lines({"B", "C"}), 5000ms}}},
      {"first slow", {{"A", 5000ms}, {"B", 10ms}, {"C", 10ms}}, {{lines({"A", "B", "C"}), 5000ms}}},
      {"each later",
       {{"A", 10ms}, {"B", 20ms}, {"C", 30ms}},
       {{line("A"), 10ms}, {line("B"), 20ms}, {line("C"), 30ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness(
        [&](const std::string& name, int) { return answered(name, c.latency.at(name)); });
    const RunResult run = harness.run({"A", "B", "C"});
    std::vector<std::pair<std::string, milliseconds>> writes;
    for (const Write& write : run.writes) writes.emplace_back(write.text, write.at);
    EXPECT_EQ(writes, c.writes);
  }
}

TEST(Scheduler, TheFirstRowsAreWrittenWhileALaterOneIsStillAsked) {
  Harness harness(
      [](const std::string& name, int) { return answered(name, name == "Cy" ? 60000ms : 10ms); });
  const RunResult run = harness.run({"Anna", "Bob", "Cy"});
  ASSERT_EQ(run.writes.size(), 2u);
  EXPECT_EQ(run.writes[0].text, lines({"Anna", "Bob"}));
  EXPECT_EQ(run.writes[0].inFlight, 1u);
  EXPECT_EQ(run.writes[1].text, line("Cy"));
}

TEST(Scheduler, SendsEachDistinctRequestOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    size_t window;
    std::set<std::string> failing;  // these get a 500
    std::vector<std::string> sent;
    uint64_t reused;
    uint64_t failures;
  };
  const Case cases[] = {
      {"waiting for the one in flight",
       {"Anna", "Bob", "Anna", "Anna"},
       4096,
       {},
       {"Anna", "Bob"},
       2,
       0},
      // The first Anna is written and gone from the window: the answer is
      // still kept, so the later one costs no request.
      {"answered before, beyond a small window",
       {"Anna", "B", "C", "D", "E", "Anna"},
       2,
       {},
       {"Anna", "B", "C", "D", "E"},
       1,
       0},
      // A failure is shared by the rows that waited for it, and is no reuse.
      {"a failure shared while in flight",
       {"Anna", "Anna", "Bob"},
       4096,
       {"Anna"},
       {"Anna", "Bob"},
       0,
       2},
      // ... and a later row asks afresh: a failure is not kept.
      {"a failure is asked again later",
       {"Anna", "B", "C", "D", "E", "Anna"},
       2,
       {"Anna"},
       {"Anna", "B", "C", "D", "E", "Anna"},
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([&](const std::string& name, int) {
      return c.failing.count(name) ? status(500, "down", std::nullopt, 30ms) : answered(name, 30ms);
    });
    harness.plan.windowRows = c.window;
    harness.plan.jobs = 1;
    const RunResult run = harness.run(c.rows);
    EXPECT_EQ(harness.exchanges.startedNames(), c.sent);
    EXPECT_EQ(run.outcome.counters.requestsSent, c.sent.size());
    EXPECT_EQ(run.outcome.counters.answersReused, c.reused);
    EXPECT_EQ(run.outcome.counters.failures, c.failures);
    EXPECT_EQ(run.outcome.counters.rowsDone, c.rows.size());
    std::string expected;
    for (const std::string& row : c.rows) {
      expected += c.failing.count(row) ? failedLine(row, "API Error (500): down") : line(row);
    }
    EXPECT_EQ(run.output(), expected);
  }
}

TEST(Scheduler, RetriesAfterRetryAfterOrABackoffThenGivesUp) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // Anna's, in turn; the last repeats
    double random01;
    std::vector<milliseconds> starts;  // of Anna's attempts
    std::string row;
    uint64_t retries;
  };
  const Answer ok = answered("Anna");
  const Answer slowDown = status(429, "slow down");
  const std::string gaveUp = failedLine("Anna", "API Error (429): slow down");
  const Case cases[] = {
      {"429, Retry-After seconds",
       {status(429, "wait", "3"), ok},
       0.5,
       {0ms, 3010ms},
       line("Anna"),
       1},
      {"503, Retry-After seconds",
       {status(503, "busy", "2"), ok},
       0.5,
       {0ms, 2010ms},
       line("Anna"),
       1},
      {"Retry-After as a date, five seconds on",
       {status(429, "wait", "Tue, 15 Dec 2026 20:00:05 GMT"), ok},
       0.5,
       {0ms, 5000ms},
       line("Anna"),
       1},
      {"Retry-After as a date in the past",
       {status(503, "busy", "Tue, 15 Dec 2026 19:00:00 GMT"), ok},
       0.5,
       {0ms, 10ms},
       line("Anna"),
       1},
      // Backoff: half the wait, plus the drawn share of the other half.
      {"backoff, none of the random half",
       {status(503, "busy"), ok},
       0.0,
       {0ms, 510ms},
       line("Anna"),
       1},
      {"backoff, all of the random half",
       {status(503, "busy"), ok},
       1.0,
       {0ms, 1010ms},
       line("Anna"),
       1},
      {"backoff doubles",
       {status(429, "x"), status(429, "x"), status(429, "x"), ok},
       0.0,
       {0ms, 510ms, 1520ms, 3530ms},
       line("Anna"),
       3},
      {"five attempts in all",
       {status(429, "slow down", "0")},
       0.5,
       {0ms, 10ms, 20ms, 30ms, 40ms},
       gaveUp,
       4},
      {"five attempts of backoff",
       {slowDown},
       0.0,
       {0ms, 510ms, 1520ms, 3530ms, 7540ms},
       gaveUp,
       4},
      {"other statuses are not retried",
       {status(500, "down", "1")},
       0.5,
       {0ms},
       failedLine("Anna", "API Error (500): down"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([&](const std::string& name, int attempt) {
      if (name != "Anna") return answered(name);
      return c.answers[std::min(size_t(attempt), c.answers.size()) - 1];
    });
    harness.random01 = c.random01;
    const RunResult run = harness.run({"Anna", "Bob"});
    // A retry goes when it is due: within a millisecond, not a poll later.
    const std::vector<milliseconds> starts = harness.exchanges.startTimes("Anna");
    ASSERT_EQ(starts.size(), c.starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_GE(starts[i], c.starts[i]) << "attempt " << i + 1;
      EXPECT_LE(starts[i], c.starts[i] + 1ms * (i + 1)) << "attempt " << i + 1;
    }
    EXPECT_EQ(run.output(), c.row + line("Bob"));
    EXPECT_EQ(run.outcome.counters.retries, c.retries);
    EXPECT_EQ(run.outcome.counters.requestsSent, 2u);
    EXPECT_EQ(harness.exchanges.startTimes("Bob"), std::vector<milliseconds>{0ms});
  }
}

// Retries waiting together each go when their own wait ends, whichever row
// asked first: a short wait is not held behind a longer one.
TEST(Scheduler, WaitingRetriesGoInTheOrderTheyFallDue) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> retryAfter;  // each row's first answer's
  };
  const Case cases[] = {
      {"in row order", {{"A", "1"}, {"B", "5"}, {"C", "10"}}},
      {"the later row due first", {{"A", "10"}, {"B", "1"}}},
      {"mixed", {{"A", "10"}, {"B", "1"}, {"C", "5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([&](const std::string& name, int attempt) {
      if (attempt == 1) return status(429, "wait", c.retryAfter.at(name));
      return answered(name);
    });
    std::vector<std::string> names;
    for (const auto& [name, wait] : c.retryAfter) names.push_back(name);
    const RunResult run = harness.run(names);
    for (const auto& [name, wait] : c.retryAfter) {
      SCOPED_TRACE(name);
      // All go at once; each first answer comes 10 ms later and names its wait.
      const std::vector<milliseconds> starts = harness.exchanges.startTimes(name);
      ASSERT_EQ(starts.size(), 2u);
      EXPECT_EQ(starts[0], 0ms);
      const milliseconds due = 10ms + std::chrono::seconds(std::stoi(wait));
      EXPECT_GE(starts[1], due);
      EXPECT_LE(starts[1], due + 1ms);
    }
    EXPECT_EQ(run.output(), lines(names));
    EXPECT_EQ(run.outcome.counters.retries, names.size());
  }
}

TEST(Scheduler, ACreditBudgetStopsBeforeTheFirstRowItCannotPay) {
  const std::string message =
      "Error: not enough credits: 2 remaining, and more rows still to ask (use -force to send "
      "anyway)";
  struct Case {
    const char* name;
    uint64_t budget;
    long jobs;
    std::vector<std::string> rows;
    std::vector<std::string> sent;
    std::vector<std::string> written;
    bool stopped;
  };
  const Case cases[] = {
      // Rows already claimed are still asked, even when only one goes at a time.
      {"two of three", 2, 1, {"Anna", "Bob", "Cy", "Dan"}, {"Anna", "Bob"}, {"Anna", "Bob"}, true},
      {"two of three, eight jobs",
       2,
       8,
       {"Anna", "Bob", "Cy"},
       {"Anna", "Bob"},
       {"Anna", "Bob"},
       true},
      {"a repeat costs nothing",
       2,
       1,
       {"Anna", "Bob", "Anna", "Cy"},
       {"Anna", "Bob"},
       {"Anna", "Bob", "Anna"},
       true},
      {"exactly enough",
       2,
       1,
       {"Anna", "Bob", "Bob"},
       {"Anna", "Bob"},
       {"Anna", "Bob", "Bob"},
       false},
      {"nothing left", 0, 8, {"Anna"}, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    harness.plan.creditBudget = c.budget;
    harness.plan.creditsRemaining = 2;
    harness.plan.jobs = c.jobs;
    const RunResult run = harness.run(c.rows);
    EXPECT_EQ(harness.exchanges.startedNames(), c.sent);
    EXPECT_EQ(run.output(), lines(c.written));
    EXPECT_EQ(run.outcome.stopMessage, c.stopped ? std::optional(message) : std::nullopt);
    EXPECT_EQ(run.outcome.anyFailed, c.stopped);
    EXPECT_EQ(run.outcome.counters.creditsSpent, c.sent.size());
  }
}

TEST(Scheduler, ARefusedKeyStopsTheBatch) {
  struct Case {
    long status;
    long jobs;
    std::optional<Answer> dave;  // instead of his answer
    std::vector<std::string> sent;
  };
  // The rows before the refusal answer late, so they are in flight when it
  // comes: they are still written. With more jobs the rows after it are
  // already out; their answers are not written.
  const Case cases[] = {
      {401, 1, std::nullopt, {"Anna", "Bob", "Carl"}},
      {403, 1, std::nullopt, {"Anna", "Bob", "Carl"}},
      {401, 8, std::nullopt, {"Anna", "Bob", "Carl", "Dave", "Eve"}},
      {403, 8, std::nullopt, {"Anna", "Bob", "Carl", "Dave", "Eve"}},
      // Dave, out when Carl is refused, is told to retry within the grace:
      // the grace is for the rows before Carl, so Dave is not asked again.
      {401, 8, status(429, "slow down", "1"), {"Anna", "Bob", "Carl", "Dave", "Eve"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + ", jobs " + std::to_string(c.jobs) +
                 (c.dave ? ", Dave told to retry" : ""));
    Harness harness([&](const std::string& name, int) {
      if (name == "Carl") return status(c.status, "invalid key");
      if (name == "Dave" && c.dave) return *c.dave;
      return answered(name, name == "Anna" || name == "Bob" ? 200ms : 10ms);
    });
    harness.plan.jobs = c.jobs;
    const RunResult run = harness.run({"Anna", "Bob", "Carl", "Dave", "Eve"});
    EXPECT_EQ(harness.exchanges.startedNames(), c.sent);
    EXPECT_EQ(run.output(), lines({"Anna", "Bob"}));
    EXPECT_EQ(run.outcome.stopMessage, "API Error (" + std::to_string(c.status) + "): invalid key");
    EXPECT_EQ(run.outcome.counters.rowsDone, 2u);
    EXPECT_TRUE(run.outcome.anyFailed);
    EXPECT_FALSE(run.outcome.interrupted);
  }
}

TEST(Scheduler, AnInterruptKeepsWholeRowsAndAwaitsWhatIsInFlight) {
  const std::vector<std::string> names = {"N0", "N1", "N2", "N3", "N4", "N5", "N6", "N7"};
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    size_t window;
    long jobs;
    milliseconds interruptAt;
    std::map<std::string, Answer> answers;  // others: answered after 100 ms
    std::vector<std::string> sent;
    std::string written;
  };
  const Case cases[] = {
      {"before anything is sent", names, 4096, 2, 0ms, {}, {}, ""},
      // N2 and N3 go at 100 ms and are out when the interrupt comes: their
      // answers are awaited and written.
      {"while rows are in flight",
       names,
       4096,
       2,
       150ms,
       {{"N2", answered("N2", 1000ms)}, {"N3", answered("N3", 1000ms)}},
       {"N0", "N1", "N2", "N3"},
       lines({"N0", "N1", "N2", "N3"})},
      // N0 waits out a retry, which goes at once when the interrupt comes.
      // Refused again, neither it nor anything after it is written, so that
      // a resumed run asks them (AStopKeepsTheRowsAnsweredBehindAWaitingRow).
      {"a row waiting for its retry",
       names,
       4096,
       2,
       1000ms,
       {{"N0", status(429, "wait", "10")}},
       {"N0", "N1", "N2", "N3", "N4", "N5", "N6", "N7", "N0"},
       ""},
      // A's answer frees the window while C is still out: the repeats of A
      // and B behind it would need no request, but no row is read after the
      // interrupt, so they are left for a resumed run.
      {"rows behind a full window, answered already",
       {"A", "B", "C", "A", "B"},
       3,
       3,
       50ms,
       {{"A", answered("A", 1000ms)}, {"C", answered("C", 2000ms)}},
       {"A", "B", "C"},
       lines({"A", "B", "C"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([&](const std::string& name, int) {
      auto found = c.answers.find(name);
      return found != c.answers.end() ? found->second : answered(name, 100ms);
    });
    harness.plan.windowRows = c.window;
    harness.plan.jobs = c.jobs;
    harness.interruptAt = c.interruptAt;
    const RunResult run = harness.run(c.rows);
    EXPECT_EQ(harness.exchanges.startedNames(), c.sent);
    EXPECT_EQ(run.output(), c.written);
    EXPECT_TRUE(run.outcome.interrupted);
    EXPECT_FALSE(run.outcome.stopMessage);
    EXPECT_EQ(harness.exchanges.inFlight(), 0u);
  }
}

TEST(Scheduler, AFailedWriteStopsTheRun) {
  for (int accepted : {0, 1, 2}) {
    SCOPED_TRACE("writes accepted: " + std::to_string(accepted));
    Harness harness;
    harness.plan.jobs = 1;
    harness.writesAccepted = accepted;
    const RunResult run = harness.run({"A", "B", "C", "D", "E", "F"});
    // One row a write: the failed write is the last, and nothing is sent after it.
    ASSERT_EQ(run.writes.size(), size_t(accepted + 1));
    EXPECT_EQ(run.writes.back().text, line(harness.exchanges.starts.back().name));
    EXPECT_EQ(harness.exchanges.starts.size(), size_t(accepted + 1));
    EXPECT_FALSE(run.outcome.interrupted);
  }
}

TEST(Scheduler, TheRateSpacesTheRequests) {
  struct Case {
    double rate;
    milliseconds gap;  // between starts
  };
  const Case cases[] = {{4, 250ms}, {0.5, 2000ms}, {1000, 1ms}, {0, 0ms}, {-1, 0ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    Harness harness;
    harness.plan.rate = c.rate;
    harness.plan.jobs = 8;
    const RunResult run = harness.run({"A", "B", "C", "D", "E"});
    ASSERT_EQ(harness.exchanges.starts.size(), 5u);
    for (size_t i = 1; i < harness.exchanges.starts.size(); ++i) {
      const auto gap = harness.exchanges.starts[i].at - harness.exchanges.starts[i - 1].at;
      // Not sooner than the rate allows, and not a poll later either.
      EXPECT_GE(gap, c.gap) << i;
      EXPECT_LE(gap, c.gap + 1ms) << i;
    }
    EXPECT_EQ(run.output(), lines({"A", "B", "C", "D", "E"}));
  }
}

// A retry that is due waits like a first attempt: for the rate, or for a
// free job. Either way the loop waits for something, never spinning in place.
TEST(Scheduler, ADueRetryWaitsForTheRateOrAFreeJob) {
  struct Case {
    const char* name;
    double rate;
    long jobs;
    const char* retryAfter;                       // A's first answer's
    std::map<std::string, milliseconds> latency;  // others: 10 ms
    std::vector<std::string> sent;
    std::vector<milliseconds> starts;
  };
  const Case cases[] = {
      // Retries go before first attempts, and both keep to the rate.
      {"the rate", 2, 8, "0", {}, {"A", "A", "B", "C"}, {0ms, 500ms, 1000ms, 1500ms}},
      // A is due again at 1010 ms, while B and C hold both jobs until 5000 ms.
      {"a free job",
       0,
       2,
       "1",
       {{"B", 5000ms}, {"C", 4990ms}},
       {"A", "B", "C", "A"},
       {0ms, 0ms, 10ms, 5000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([&](const std::string& name, int attempt) {
      if (name == "A" && attempt == 1) return status(503, "busy", c.retryAfter);
      auto found = c.latency.find(name);
      return answered(name, found != c.latency.end() ? found->second : 10ms);
    });
    harness.plan.rate = c.rate;
    harness.plan.jobs = c.jobs;
    const RunResult run = harness.run({"A", "B", "C"});
    EXPECT_EQ(harness.exchanges.startedNames(), c.sent);
    ASSERT_EQ(harness.exchanges.starts.size(), c.starts.size());
    for (size_t i = 0; i < c.starts.size(); ++i) {
      const auto at = harness.exchanges.starts[i].at - kStart;
      EXPECT_GE(at, c.starts[i]) << i;
      EXPECT_LE(at, c.starts[i] + 1ms * (i + 1)) << i;
    }
    EXPECT_EQ(run.output(), lines({"A", "B", "C"}));
    EXPECT_LT(harness.exchanges.waits(), 200);
  }
}

// N001, N002, ...: rows numbered as in the messages.
std::vector<std::string> numberedNames(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    names.push_back("N" + std::string(3 - std::min<size_t>(number.size(), 3), '0') + number);
  }
  return names;
}

std::vector<std::string> firstOf(const std::vector<std::string>& names, size_t count) {
  return {names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Without a store, the note ends by saying what -cache would have saved.
constexpr std::string_view kNotKept =
    "\nTheir answers are not kept: with -cache, -resume would not pay for them again.";

std::string unwrittenNote(int row, int count) {
  return "Error: row " + std::to_string(row) + " was not finished when the run stopped, so the " +
         std::to_string(count) + " rows done after it are not written; -resume asks them again" +
         std::string(kNotKept);
}

// A row waiting for its retry must not cost the rows answered behind it:
// whatever is written is never asked again, and whatever is not is asked
// again (and paid for again) by -resume.
TEST(Scheduler, AStopKeepsTheRowsAnsweredBehindARowWaitingForItsRetry) {
  const std::vector<std::string> names = numberedNames(300);
  const Answer refusedKey = status(401, R"({"error":"invalid key"})");
  const std::string refused = R"(API Error (401): {"error":"invalid key"})";
  const Answer quota = status(429, "quota", "3600");
  const std::string waitAnHour =
      "Error: the service asks to wait 3600 seconds before the next request; the run stops "
      "(resume it later with -resume): API Error (429): quota";
  struct Case {
    const char* name;
    std::vector<Answer> n005;  // N005's answers, in turn; the last repeats
    std::optional<milliseconds> interruptAt;
    std::optional<Answer> n200;  // what N200 gets instead of its answer
    size_t written;              // the first rows of the file
    // When N005 was asked: the retry goes when the stop comes (a poll at
    // most after it), not when its own wait ends.
    std::vector<milliseconds> n005Starts;
    std::optional<std::string> unwritten;  // the note
    std::optional<std::string> stopMessage;
  };
  const Case cases[] = {
      // The waiting retry goes at once and is answered: every row is written.
      {"an interrupt while a retry waits",
       {status(429, "wait", "20"), answered("N005")},
       2000ms,
       std::nullopt,
       300,
       {0ms, 2000ms},
       std::nullopt,
       std::nullopt},
      // Its answer asks for a wait that ends within the grace: it goes then.
      {"a second short wait within the grace",
       {status(429, "wait", "20"), status(429, "wait", "1"), answered("N005")},
       2000ms,
       std::nullopt,
       300,
       {0ms, 2000ms, 3010ms},
       std::nullopt,
       std::nullopt},
      // Asked to wait long again: it cannot finish, and the rows after it
      // are named as asked again.
      {"the retry is told to wait again",
       {status(429, "wait", "20")},
       2000ms,
       std::nullopt,
       4,
       {0ms, 2000ms},
       unwrittenNote(5, 295),
       std::nullopt},
      // A refusal at N200: the rows before it are written, N005's retry
      // included; N200 on are not, by design.
      {"a 401 at row 200 while row 5 waits",
       {status(429, "wait", "20"), answered("N005")},
       std::nullopt,
       refusedKey,
       199,
       {0ms, 250ms},
       std::nullopt,
       refused},
      {"a wait of an hour at row 200 while row 5 waits",
       {status(429, "wait", "20"), answered("N005")},
       std::nullopt,
       quota,
       199,
       {0ms, 250ms},
       std::nullopt,
       waitAnHour},
      // The retry is refused too: the key is refused for every row, and N006
      // to N199, done but behind N005, are named as asked again.
      {"the retry is refused too",
       {status(429, "wait", "20"), refusedKey},
       std::nullopt,
       refusedKey,
       4,
       {0ms, 250ms},
       unwrittenNote(5, 194),
       refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([&](const std::string& name, int attempt) {
      if (name == "N005") return c.n005[std::min(size_t(attempt), c.n005.size()) - 1];
      if (name == "N200" && c.n200) return *c.n200;
      return answered(name);
    });
    harness.interruptAt = c.interruptAt;
    const RunResult run = harness.run(names);
    EXPECT_EQ(run.output(), lines(firstOf(names, c.written)));
    EXPECT_EQ(run.outcome.counters.rowsDone, c.written);
    const std::vector<milliseconds> starts = harness.exchanges.startTimes("N005");
    ASSERT_EQ(starts.size(), c.n005Starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_GE(starts[i], c.n005Starts[i]) << i;
      EXPECT_LE(starts[i], c.n005Starts[i] + 200ms) << i;
    }
    EXPECT_EQ(run.outcome.unwrittenRows, c.unwritten);
    EXPECT_EQ(run.outcome.stopMessage, c.stopMessage);
    EXPECT_EQ(run.outcome.interrupted, c.interruptAt.has_value());
    EXPECT_EQ(run.outcome.anyFailed, c.written < names.size());
    // Every other row was asked once; after a refusal at N200, none past
    // the requests then in flight.
    std::map<std::string, int> asked;
    for (const std::string& name : harness.exchanges.startedNames()) ++asked[name];
    for (const std::string& name : names) {
      if (name == "N005" || (c.n200 && name > "N200")) continue;
      EXPECT_EQ(asked[name], 1) << name;
    }
    if (c.n200) {
      EXPECT_EQ(asked["N220"], 0);
    }
  }
}

TEST(Scheduler, AWaitLongerThanARunHoldsStopsTheBatchLikeARefusedKey) {
  struct Case {
    const char* name;
    long status;
    std::string retryAfter;
    long jobs;
    std::string waited;  // as the message names it
  };
  const Case cases[] = {
      {"61 seconds", 429, "61", 1, "61"},
      {"an hour, eight jobs", 429, "3600", 8, "3600"},
      {"a date an hour on", 503, "Tue, 15 Dec 2026 21:00:00 GMT", 1, "3600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Anna answers late, so she is in flight when Bob's answer stops the run.
    Harness harness([&](const std::string& name, int) {
      if (name == "Bob") return status(c.status, "quota", c.retryAfter);
      return answered(name, name == "Anna" ? 200ms : 10ms);
    });
    harness.plan.jobs = c.jobs;
    const RunResult run = harness.run({"Anna", "Bob", "Cy", "Dan"});
    EXPECT_EQ(run.output(), line("Anna"));
    EXPECT_EQ(run.outcome.counters.rowsDone, 1u);
    EXPECT_EQ(run.outcome.counters.failures, 0u);
    EXPECT_EQ(run.outcome.stopMessage,
              "Error: the service asks to wait " + c.waited +
                  " seconds before the next request; the run stops (resume it later with "
                  "-resume): API Error (" +
                  std::to_string(c.status) + "): quota");
    EXPECT_EQ(harness.exchanges.startTimes("Bob").size(), 1u);
    if (c.jobs == 1) {
      EXPECT_EQ(harness.exchanges.startedNames(), (std::vector<std::string>{"Anna", "Bob"}));
    }
    EXPECT_TRUE(run.outcome.anyFailed);
    EXPECT_FALSE(run.outcome.interrupted);
    if (c.jobs == 1) {
      EXPECT_FALSE(run.outcome.unwrittenRows);
    } else {
      // Cy and Dan were answered while Bob's answer stopped the run: named,
      // since a resumed run needs them again.
      EXPECT_EQ(run.outcome.unwrittenRows,
                "Error: 2 rows after row 2 were done but not written, since that row was "
                "refused; -resume asks them again" +
                    std::string(kNotKept));
    }
  }
}

// The summary says how many rows the output holds: the rows of a write that
// failed are not among them.
TEST(Scheduler, OnlyRowsThatReachedTheOutputAreCounted) {
  for (long jobs : {1, 8}) {
    for (int accepted : {0, 1, 3}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) +
                   ", writes accepted: " + std::to_string(accepted));
      // Each row answers later than the one before, so each is a write of its
      // own, and with eight jobs rows are still in flight when one fails.
      Harness harness([](const std::string& name, int) {
        return answered(name, milliseconds(100 * (name[0] - 'A' + 1)));
      });
      harness.plan.jobs = jobs;
      harness.writesAccepted = accepted;
      const RunResult run = harness.run({"A", "B", "C", "D", "E", "F"});
      EXPECT_EQ(run.outcome.counters.rowsDone, uint64_t(accepted));
      // Nothing is written after the write that failed.
      EXPECT_EQ(run.writes.size(), size_t(accepted + 1));
      EXPECT_FALSE(run.outcome.unwrittenRows);
    }
  }
}

// How many rows are out at once while the first row is slow: the window
// admits rows by count and by the bytes they hold.
TEST(Scheduler, RowsHeldAheadAreBoundedByBytesAsWellAsByCount) {
  struct Case {
    const char* name;
    size_t cellBytes;    // of a second column
    size_t windowBytes;  // the budget
    size_t mostAhead;    // rows started before the first one's answer, at most
    size_t leastAhead;
    // The last row written by then, at most: once N001 is answered at 5 s,
    // the rows written free their share of the budget for the next ones,
    // and each turn of 10 ms asks as many rows again as were ahead.
    milliseconds lastWritten;
  };
  const Case cases[] = {
      // Narrow rows: the count (16) is the bound.
      {"narrow rows", 1, size_t{1} << 20, 16, 16, 5020ms},
      // 10 KiB rows in a 64 KiB budget: about 6, one more while under it.
      // The 32 to 35 rows left take at most seven turns of five or more.
      {"wide rows", 10240, 65536, 8, 5, 5070ms},
      // No budget: the oldest row alone, one at a time, still making progress.
      {"no budget", 10240, 0, 1, 1, 5390ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([](const std::string& name, int) {
      return answered(name, name == "N001" ? 5000ms : 10ms);
    });
    harness.plan.header = {"first_name", "note"};
    harness.plan.columns = findInputColumns(harness.plan.header);
    harness.plan.windowRows = 16;
    harness.plan.windowBytes = c.windowBytes;
    harness.plan.jobs = 64;
    std::vector<std::string> rows;
    for (const std::string& name : numberedNames(40)) {
      rows.push_back(name + "," + std::string(c.cellBytes, 'x'));
    }
    const RunResult run = harness.run(rows);
    size_t ahead = 0;
    for (const Started& started : harness.exchanges.starts) {
      if (started.at - kStart < 5000ms) ++ahead;
    }
    EXPECT_LE(ahead, c.mostAhead);
    EXPECT_GE(ahead, c.leastAhead);
    EXPECT_EQ(run.outcome.counters.rowsDone, 40u);
    EXPECT_EQ(harness.exchanges.starts.size(), 40u);
    EXPECT_EQ(run.output().substr(0, 5 + c.cellBytes), "N001," + std::string(c.cellBytes, 'x'));
    ASSERT_FALSE(run.writes.empty());
    EXPECT_LE(run.writes.back().at, c.lastWritten);
  }
}

// On one terminal, output rows must start a line of their own: a progress
// line that is shown is cleared first. Written elsewhere, rows leave it be.
TEST(Scheduler, AProgressLineIsClearedBeforeRowsReachTheSameTerminal) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "one terminal" : "output elsewhere");
    Harness harness([](const std::string& name, int) { return answered(name, 400ms); });
    harness.plan.jobs = 1;
    harness.drawsProgress = true;
    harness.outputSharesProgress = shared;
    const RunResult run = harness.run({"A", "B", "C", "D"});
    EXPECT_EQ(run.output(), lines({"A", "B", "C", "D"}));
    bool shown = false;  // a progress line is on the screen, not cleared
    int rowsAfterAShownLine = 0;
    int clears = 0;
    for (const auto& [sink, text] : harness.sequence) {
      if (sink == 'o') {
        if (shown) ++rowsAfterAShownLine;
        shown = false;  // the rows end their line
        continue;
      }
      ASSERT_FALSE(text.empty());
      ASSERT_EQ(text.front(), '\r');
      const bool clear = text.size() > 1 && text.back() == '\r';
      if (clear) {
        ++clears;
        EXPECT_EQ(text.find_first_not_of(' ', 1), text.size() - 1) << "blanks only";
      }
      shown = !clear;
    }
    if (shared) {
      EXPECT_EQ(rowsAfterAShownLine, 0);
      EXPECT_GE(clears, 4);  // before each row's write, and at the end
    } else {
      EXPECT_EQ(rowsAfterAShownLine, 4);
      EXPECT_EQ(clears, 1);  // at the end only
    }
  }
}

// Rows that need no request are admitted, finished and written turn after
// turn with no sleep: the only waits are for answers in flight, or for what
// a retry asks.
TEST(Scheduler, RowsThatNeedNoRequestAreNeverSleptOn) {
  const std::string none = R"("")";  // a blank row: its one cell, the identifier, is empty
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    size_t windowRows;
    uint64_t requests;
    int idleWaits;  // waits with nothing in flight
  };
  const std::vector<std::string> same(20000, "A");
  std::vector<std::string> sameThenOther = same;
  sameThenOther.push_back("B");
  std::vector<std::string> mixed;
  for (int i = 0; i < 3000; ++i) mixed.push_back(i % 3 == 0 ? none : (i % 3 == 1 ? "A" : "B"));
  const Case cases[] = {
      {"one name over and over", same, 4096, 1, 0},
      {"one name through a small window", same, 7, 1, 0},
      {"a new name after many of one", sameThenOther, 4096, 2, 0},
      {"blank rows, and two names", mixed, 16, 2, 0},
      {"blank rows only", std::vector<std::string>(5000, none), 4096, 0, 0},
      // The control: a retry one second out with nothing else to do is the
      // one wait that has to sleep, in turns of at most 100 ms.
      {"a retry to wait for", {"R"}, 4096, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness([](const std::string& name, int attempt) {
      if (name == "R" && attempt == 1) return status(503, "busy", std::string("1"));
      return answered(name);
    });
    harness.plan.windowRows = c.windowRows;
    const RunResult run = harness.run(c.rows);
    EXPECT_EQ(harness.exchanges.idleWaits(), c.idleWaits);
    EXPECT_EQ(run.outcome.counters.requestsSent, c.requests);
    EXPECT_EQ(run.outcome.counters.rowsDone, c.rows.size());
    EXPECT_EQ(run.outcome.counters.failures, 0u);
    EXPECT_EQ(run.outcome.blankRows, uint64_t(std::count(c.rows.begin(), c.rows.end(), none)));
    EXPECT_FALSE(run.outcome.anyFailed);
    EXPECT_FALSE(harness.exchanges.runaway);
    // Every row in order: the answered ones with their own answer.
    const std::string output = run.output();
    size_t at = 0;
    bool inOrder = true;
    for (const std::string& name : c.rows) {
      const std::string expected = name == none ? ",,,\n" : line(name);
      inOrder = inOrder && output.compare(at, expected.size(), expected) == 0;
      at += expected.size();
    }
    EXPECT_TRUE(inOrder && at == output.size());
  }
}

// The most starts in any window of one second.
size_t mostStartsInASecond(const FakeExchanges& exchanges) {
  size_t most = 0;
  size_t first = 0;
  const std::vector<Started>& starts = exchanges.starts;
  for (size_t last = 0; last < starts.size(); ++last) {
    while (starts[last].at - starts[first].at >= 1s) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

// Waits end at the due time rounded up to the millisecond, and a wake-up
// that comes late loses no request: the rate is kept over the run, and
// never passed in any second.
TEST(Scheduler, TheRateIsKeptThroughLateWakeUps) {
  struct Case {
    double rate;
    std::chrono::nanoseconds wakesLate;
  };
  const Case cases[] = {{100, 0ns},  {100, 3ms},     {300, 0ns},   {300, 700us}, {1000, 0ns},
                        {1000, 1ms}, {1000, 4500us}, {500, 250us}, {7, 2ms},     {999.5, 0ns}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + ", late " +
                 std::to_string(c.wakesLate.count()) + " ns");
    Harness harness;
    harness.exchanges.wakesLate = c.wakesLate;
    harness.plan.rate = c.rate;
    harness.plan.jobs = 64;
    std::vector<std::string> names;
    const auto perSecond = static_cast<size_t>(std::floor(c.rate));
    for (size_t i = 0; i < 3 * perSecond; ++i) names.push_back("N" + std::to_string(i));
    const RunResult run = harness.run(names);
    ASSERT_EQ(harness.exchanges.starts.size(), names.size());
    EXPECT_LE(mostStartsInASecond(harness.exchanges), perSecond);
    // Three seconds' worth of requests take three seconds, less the first
    // interval, give or take 5%.
    const auto took = harness.exchanges.starts.back().at - kStart;
    EXPECT_LE(took, std::chrono::duration<double>(3 * 1.05));
    EXPECT_EQ(run.output(), lines(names));
  }
}

// --- The answer store ------------------------------------------------------

namespace store_cases {

std::string body(const std::string& name) {
  return R"({"gender":"for )" + name + R"(","probability":0.5})";
}

// A harness whose store sees the output as it is written.
struct StoreHarness {
  explicit StoreHarness(FakeExchanges::Script script = answerAll) : harness(std::move(script)) {
    harness.store = &store;
    // Answers are held by first name; each put and commit notes the output
    // written by then.
    store.keyOf = [](std::string_view payload) { return firstName(std::string(payload)); };
    store.onlyEndpoint = "POST /v2/gender";
    store.noteNow = [this] {
      std::string written;
      for (const auto& [kind, text] : harness.sequence) {
        if (kind == 'o') written += text;
      }
      return written;
    };
  }
  RunResult run(const std::vector<std::string>& names) { return harness.run(names); }
  std::vector<std::string> putNames() const {
    std::vector<std::string> names;
    for (const FakeAnswerStore::Put& put : store.puts) {
      EXPECT_EQ(put.answer.endpoint, "POST /v2/gender");
      names.push_back(firstName(put.answer.payload));
    }
    return names;
  }

  Harness harness;
  FakeAnswerStore store;
};

TEST(SchedulerStore, StoredAnswersAreNotSentAndWriteWhatAFreshAnswerWould) {
  StoreHarness run;
  run.store.held = {{"Anna", body("Anna")}, {"Cy", body("Cy")}};
  const RunResult result = run.run({"Anna", "Bob", "Anna", "Cy", "Bob"});
  EXPECT_EQ(run.harness.exchanges.startedNames(), std::vector<std::string>{"Bob"});
  EXPECT_EQ(result.output(), lines({"Anna", "Bob", "Anna", "Cy", "Bob"}));
  const BatchCounters& counters = result.outcome.counters;
  EXPECT_EQ(counters.requestsSent, 1u);
  EXPECT_EQ(counters.rowsFromStore, 3u);  // each Anna looks it up
  EXPECT_EQ(counters.answersReused, 1u);  // the second Bob
  EXPECT_EQ(counters.creditsSpent, 1u);
  // Only the answer fetched in this run is put.
  EXPECT_EQ(run.putNames(), std::vector<std::string>{"Bob"});
  EXPECT_FALSE(result.outcome.storeProblem);
}

TEST(SchedulerStore, WithoutAStoreTheCountersSayNothingOfOne) {
  Harness harness;
  EXPECT_FALSE(harness.run({"Anna"}).outcome.counters.rowsFromStore);
}

TEST(SchedulerStore, OnlyAnswersThatReadAreKept) {
  StoreHarness run([](const std::string& name, int attempt) -> Answer {
    if (name == "Down") return status(500, R"({"error":"down"})");
    if (name == "Junk") return status(200, "<html>");
    if (name == "Busy" && attempt == 1) return status(429, "", std::string("1"));
    if (name == "Gone") return {Failure{"Error: connection refused"}, 10ms};
    return answered(name);
  });
  run.store.held = {{"Stale", "<html>"}};  // kept, but no longer reads: asked again
  const RunResult result = run.run({"Anna", "Down", "Junk", "Busy", "Gone", "Stale"});
  std::vector<std::string> kept = run.putNames();
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"Anna", "Busy", "Stale"}));
  for (const FakeAnswerStore::Put& put : run.store.puts)
    EXPECT_EQ(put.answer.body, body(firstName(put.answer.payload)));
  EXPECT_EQ(result.outcome.counters.rowsFromStore, 0u);
}

TEST(SchedulerStore, AnAnswerIsKeptAsItArrivesAndCommittedBeforeItsRowIsWritten) {
  // A answers last, so B and C wait in the window for it: their answers are
  // put and committed as they arrive, before any row is written, so that a
  // kill while A is out costs a resumed run nothing for them.
  StoreHarness run(
      [](const std::string& name, int) { return answered(name, name == "A" ? 50ms : 10ms); });
  const RunResult result = run.run({"A", "B", "C"});
  ASSERT_EQ(run.putNames(), (std::vector<std::string>{"B", "C", "A"}));
  ASSERT_EQ(result.writes.size(), 1u);
  for (const FakeAnswerStore::Put& put : run.store.puts) {
    const std::string name = firstName(put.answer.payload);
    EXPECT_EQ(put.note, "") << name;
    EXPECT_EQ(put.at, kDate + (name == "A" ? 50ms : 10ms)) << name;
  }
  ASSERT_EQ(run.store.commits.size(), 3u);
  // B and C in the turn they arrived in, while nothing was written yet;
  // then A, before the three rows it released were written.
  EXPECT_EQ(run.store.commits[0].puts, 2u);
  EXPECT_EQ(run.store.commits[0].note, "");
  EXPECT_EQ(run.store.commits[1].puts, 3u);
  EXPECT_EQ(run.store.commits[1].note, "");
  // The run's last commit finds nothing left to write.
  EXPECT_EQ(run.store.commits[2].puts, 3u);
  EXPECT_GT(run.store.commitsDue, 0);
}

TEST(SchedulerStore, AnswersThatKeepArrivingAtOnceAreCommittedTogetherBeforeTheirRows) {
  // Each wait takes a millisecond more than asked, as a busy loop does, so
  // an answer due a millisecond after the last is found by the next turn's
  // wait of zero. E answers last, keeping a job out meanwhile.
  struct Case {
    const char* name;
    milliseconds gather;
    std::vector<milliseconds> latencies;  // of A, B, C, D; E's is 30 ms
    std::vector<std::vector<std::string>> writes;
  };
  const std::vector<Case> cases = {
      {"each turn commits", 0ms, {10ms, 11ms, 12ms, 13ms}, {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}}},
      {"within the bound", 3ms, {10ms, 11ms, 12ms, 13ms}, {{"A", "B", "C", "D"}, {"E"}}},
      {"the bound reached", 2ms, {10ms, 11ms, 12ms, 13ms}, {{"A", "B", "C"}, {"D"}, {"E"}}},
      {"a wait that finds none", 5ms, {10ms, 11ms, 14ms, 15ms}, {{"A", "B"}, {"C", "D"}, {"E"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHarness run([&](const std::string& name, int) {
      const size_t index = static_cast<size_t>(name[0] - 'A');
      return answered(name, index < c.latencies.size() ? c.latencies[index] : 30ms);
    });
    run.harness.plan.gatherAnswers = c.gather;
    run.harness.exchanges.wakesLate = 1ms;
    const RunResult result = run.run({"A", "B", "C", "D", "E"});
    ASSERT_EQ(result.writes.size(), c.writes.size());
    std::string before;
    size_t rows = 0;
    for (size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_EQ(result.writes[i].text, lines(c.writes[i])) << i;
      rows += c.writes[i].size();
      // A commit holding every answer of these rows came after the last
      // write and before this one.
      const auto committed = std::find_if(
          run.store.commits.begin(), run.store.commits.end(),
          [&](const FakeAnswerStore::Commit& commit) { return commit.note == before; });
      ASSERT_NE(committed, run.store.commits.end()) << i;
      EXPECT_EQ(committed->puts, rows) << i;
      before += result.writes[i].text;
    }
  }
}

TEST(SchedulerStore, AnAnswerNotYetCommittedHoldsItsJob) {
  // Two jobs: while A's answer waits for the next turn's, B is out and C
  // may not go, so that a kill then costs at most two requests.
  StoreHarness run(
      [](const std::string& name, int) { return answered(name, name == "B" ? 20ms : 10ms); });
  run.harness.plan.jobs = 2;
  run.harness.exchanges.wakesLate = 1ms;
  const RunResult result = run.run({"A", "B", "C"});
  EXPECT_EQ(run.harness.exchanges.startTimes("C"), std::vector<milliseconds>{11ms});
  ASSERT_FALSE(result.writes.empty());
  EXPECT_EQ(result.writes[0].text, line("A"));
  EXPECT_EQ(result.writes[0].at, 11ms);
  EXPECT_EQ(result.writes[0].inFlight, 1u);  // B alone
  EXPECT_EQ(result.output(), lines({"A", "B", "C"}));
}

TEST(SchedulerStore, AStoppedRunKeepsEveryAnswerItGot) {
  // B's answer arrives, but A never finishes before the stop: B is not
  // written, yet its answer is kept, so -resume with the store pays nothing
  // for it.
  StoreHarness run([](const std::string& name, int attempt) -> Answer {
    if (name == "A") return status(503, "", std::string("30"));
    static_cast<void>(attempt);
    return answered(name);
  });
  run.harness.interruptAt = 100ms;
  const RunResult result = run.run({"Z", "A", "B"});
  EXPECT_TRUE(result.outcome.interrupted);
  EXPECT_EQ(result.output(), line("Z"));
  EXPECT_EQ(run.putNames(), (std::vector<std::string>{"Z", "B"}));
  EXPECT_EQ(run.store.commits.back().puts, 2u);
  EXPECT_EQ(result.outcome.unwrittenRows,
            "Error: row 2 was not finished when the run stopped, so the 1 row done after it is "
            "not written; -resume asks it again\nTheir answers are in the answer store: -resume "
            "with it pays nothing for them.");
}

TEST(SchedulerStore, ARefusedRunKeepsTheAnswersInFlightAfterTheRefusal) {
  // C is refused while D and E, sent with it, answer: neither is written,
  // both are kept and named.
  StoreHarness run([](const std::string& name, int) -> Answer {
    if (name == "C") return status(401, "no");
    return answered(name, name == "C" ? 10ms : 30ms);
  });
  const RunResult result = run.run({"A", "B", "C", "D", "E"});
  EXPECT_EQ(result.output(), line("A") + line("B"));
  std::vector<std::string> kept = run.putNames();
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"A", "B", "D", "E"}));
  EXPECT_EQ(result.outcome.unwrittenRows,
            "Error: 2 rows after row 3 were done but not written, since that row was refused; "
            "-resume asks them again\nTheir answers are in the answer store: -resume with it "
            "pays nothing for them.");
}

TEST(SchedulerStore, AFailingStoreIsLeftAndTheRunGoesOn) {
  struct Case {
    const char* name;
    bool findsFail, putsFail;
    std::string problem;
  } const cases[] = {
      {"finds", true, false,
       "Warning: the answer store failed: the file is damaged; the run goes on without it"},
      {"puts", false, true,
       "Warning: the answer store failed: the disk is full; the run goes on without it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHarness run;
    run.store.held = {{"Anna", body("Anna")}};
    run.store.findsFail = c.findsFail;
    run.store.putsFail = c.putsFail;
    const RunResult result = run.run({"Anna", "Bob", "Cy", "Dee"});
    EXPECT_EQ(result.output(), lines({"Anna", "Bob", "Cy", "Dee"}));
    EXPECT_EQ(result.outcome.storeProblem, c.problem);
    EXPECT_FALSE(result.outcome.anyFailed);
    // Asked once, then never again.
    if (c.findsFail) {
      EXPECT_EQ(run.store.finds, 1);
    }
    EXPECT_TRUE(run.store.puts.empty());
  }
}

}  // namespace store_cases

}  // namespace

namespace {

// A cell in a legacy code page fails its row unsent; the run counts such
// rows, so that the console can say why (the reason is otherwise only in
// the output file).
TEST(Scheduler, RowsRefusedAsNotUtf8AreCounted) {
  Harness harness;
  const RunResult run = harness.run({"Jos\xe9", "Anna", "Ana\xc5"});
  EXPECT_EQ(run.outcome.notUtf8Rows, 2u);
  EXPECT_EQ(harness.exchanges.startedNames(), std::vector<std::string>{"Anna"});
  EXPECT_EQ(Harness().run({"Anna"}).outcome.notUtf8Rows, 0u);
}

// The rows of a kept file, by row number: each checked to be asked with
// the input row's cells, in order.
class FakeKeptRows : public KeptRowSource {
 public:
  struct Kept {
    std::string name;
    std::optional<std::string> line;  // nullopt: the row failed
  };
  explicit FakeKeptRows(std::vector<Kept> rows) : rows_(std::move(rows)) {}

  Expected<Row> next(uint64_t row, std::span<const std::string> cells) override {
    asked.push_back(row);
    if (row > rows_.size()) return Row{};
    const Kept& kept = rows_[row - 1];
    if (cells.size() != 1 || cells[0] != kept.name) return Failure{"not this row"};
    if (!kept.line) return Row{Kind::AskAgain, {}};
    return Row{Kind::Kept, *kept.line};
  }

  std::vector<uint64_t> asked;

 private:
  std::vector<Kept> rows_;
};

TEST(SchedulerKeptRows, KeptRowsAreWrittenAsTheyWereAndOnlyTheOthersAreAsked) {
  Harness harness([](const std::string& name, int) {
    return name == "Cy" ? status(500, "down") : answered(name);
  });
  harness.plan.jobs = 1;
  FakeKeptRows kept(
      {{"A", "A,kept\r\n"}, {"Bob", std::nullopt}, {"C", "\"C\n\",kept\n"}, {"Cy", std::nullopt}});
  harness.plan.keptRows = &kept;
  // Bob failed before and is asked again; the later Bob, past the kept
  // rows, waits for that one request.
  const RunResult run = harness.run({"A", "Bob", "C", "Cy", "Bob", "Dan"});
  std::vector<std::string> started = harness.exchanges.startedNames();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"Bob", "Cy", "Dan"}));
  EXPECT_EQ(run.output(), "A,kept\r\n" + line("Bob") + "\"C\n\",kept\n" +
                              failedLine("Cy", "API Error (500): down") + line("Bob") +
                              line("Dan"));
  EXPECT_EQ(kept.asked, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(run.outcome.retried);
  EXPECT_EQ(run.outcome.retried->asked, 2u);
  EXPECT_EQ(run.outcome.retried->answered, 1u);
  EXPECT_EQ(run.outcome.counters.rowsDone, 6u);
  EXPECT_TRUE(run.outcome.anyFailed);
  EXPECT_FALSE(Harness().run({"A"}).outcome.retried);
}

TEST(SchedulerKeptRows, AKeptRowThatIsNotTheInputsEndsTheInputBeforeIt) {
  Harness harness;
  FakeKeptRows kept({{"A", "A,kept\n"}, {"B", std::nullopt}, {"C", "C,kept\n"}});
  harness.plan.keptRows = &kept;
  const RunResult run = harness.run({"A", "B", "X", "D"});
  EXPECT_EQ(run.output(), "A,kept\n" + line("B"));
  EXPECT_EQ(run.outcome.inputProblem, "not this row");
  EXPECT_TRUE(run.outcome.anyFailed);
  EXPECT_EQ(harness.exchanges.startedNames(), std::vector<std::string>{"B"});
}

}  // namespace
