#include "batch/scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <queue>
#include <random>
#include <unordered_map>
#include <utility>

#include "batch/dedupe_table.hpp"
#include "batch/reorder_window.hpp"
#include "core/platform.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The longest the loop sleeps, so that an interrupt is seen promptly.
constexpr milliseconds kLongestWait{100};
// While admission waits for input, how often a wait on the network stops to
// take what the reading thread has brought meanwhile.
constexpr milliseconds kInputPoll{5};
constexpr milliseconds kProgressInterval{250};
constexpr uint64_t kNoRow = std::numeric_limits<uint64_t>::max();

// One request being asked for the row that first claimed it.
struct Asking {
  std::string key;
  BatchRequest request;
  int attempts = 0;  // made so far
};

class Scheduler {
 public:
  Scheduler(const BatchPlan& plan, const BatchService& service, CsvFileReader& input,
            const BatchSinks& sinks, const BatchEnvironment& environment)
      : plan_(plan),
        service_(service),
        input_(input),
        sinks_(sinks),
        environment_(environment),
        windowRows_(std::max<size_t>(plan.windowRows, 1)),
        window_(windowRows_),
        limiter_(plan.rate),
        started_(environment.now()) {
    outcome_.counters.rowsTotal = plan.rowsTotal;
    if (plan.format == BatchFormat::Jsonl) memberNames_ = jsonMemberNames(plan.header);
    if (environment.readAhead) input_.readAhead();
  }

  BatchOutcome run() && {
    while (!finished()) {
      if (!outcome_.interrupted && environment_.interrupted()) {
        outcome_.interrupted = true;
        stop(kNoRow);
      }
      admitRows();
      sendRequests();
      waitForWork();
      writeReleasedRows();
      drawProgress(false);
    }
    writeReleasedRows();
    drawProgress(true);
    outcome_.counters.elapsed = elapsed();
    return std::move(outcome_);
  }

 private:
  bool finished() const {
    if (service_.exchanges.inFlight() > 0) return false;
    if (stopping_) return true;
    return inputDone_ && ready_.empty() && retries_.empty();
  }

  // Reads rows while the window has room, claiming each one's request.
  void admitRows() {
    inputShort_ = false;
    while (!inputDone_ && !stopping_ && window_.hasRoom() && ready_.size() < windowRows_) {
      const std::optional<CsvFileReader::Step> step = input_.nextAtHand(record_);
      if (!step) {
        inputShort_ = true;
        return;
      }
      switch (*step) {
        case CsvFileReader::Step::Record:
          admit(std::move(record_));
          record_ = {};
          break;
        case CsvFileReader::Step::End:
          inputDone_ = true;
          break;
        case CsvFileReader::Step::Malformed:
          endInput(malformedInputMessage(input_.error()));
          break;
        case CsvFileReader::Step::ReadError:
          endInput("Error: cannot read the input: " + input_.readError());
          break;
      }
    }
  }

  void endInput(std::string message) {
    inputDone_ = true;
    outcome_.anyFailed = true;
    outcome_.inputProblem = std::move(message);
  }

  void admit(CsvRecord record) {
    Expected<BatchRow, CsvError> prepared =
        prepareRow(plan_.query, plan_.columns, plan_.header.size(), std::move(record));
    if (!prepared) return endInput(malformedInputMessage(prepared.failure()));
    BatchRow& row = *prepared;
    const uint64_t number = window_.admit();
    cells_.emplace(number, std::move(row.cells));
    if (!row.request) {
      return finishRow(number, failedRow(plan_.query, std::move(row.request).failure().message));
    }
    BatchRequest& request = *row.request;
    std::string key = requestKey(request);
    DedupeTable::ClaimResult claim = dedupe_.claim(key, number);
    switch (claim.claim) {
      case DedupeTable::Claim::Reuse:
        ++outcome_.counters.answersReused;
        return finishRow(number, answeredRow(plan_.query, claim.answer));
      case DedupeTable::Claim::Wait:
        return;
      case DedupeTable::Claim::Send:
        break;
    }
    if (plan_.creditBudget && claimedSends_ >= *plan_.creditBudget) {
      // Standard input could not be counted up front: the rows already
      // claimed are still asked, and the run ends before this one.
      stopMessage("Error: not enough credits: " + std::to_string(plan_.creditsRemaining) +
                  " remaining, and more rows still to ask (use -force to send anyway)");
      inputDone_ = true;
      outcome_.anyFailed = true;
      stopAt_ = std::min(stopAt_, number);
      return;
    }
    ++claimedSends_;
    asking_.emplace(number, Asking{std::move(key), std::move(request)});
    ready_.push_back(number);
  }

  // Starts requests while there is room in flight and the rate allows,
  // retries that are due first.
  void sendRequests() {
    while (!stopping_ && service_.exchanges.inFlight() < size_t(plan_.jobs)) {
      const auto now = environment_.now();
      std::optional<uint64_t> row;
      bool retry = !retries_.empty() && retries_.top().first <= now;
      if (retry) {
        row = retries_.top().second;
      } else if (!ready_.empty()) {
        row = ready_.front();
      }
      if (!row || limiter_.waitAt(now).count() > 0) return;
      if (retry) {
        retries_.pop();
      } else {
        ready_.pop_front();
        ++outcome_.counters.requestsSent;
      }
      limiter_.take(now);
      Asking& asking = asking_.at(*row);
      ++asking.attempts;
      const BatchRequest& request = asking.request;
      service_.exchanges.start(*row, service_.apiKey, request.method,
                               service_.baseAddress + request.path, request.body);
    }
  }

  // Waits for whatever the run needs next: answers while exchanges are in
  // flight, the time a retry or the rate asks for, or input from a slow
  // producer. With none of these, the next turn has work at once (rows to
  // write, and more to admit that need no request), and nothing waits.
  void waitForWork() {
    const std::optional<nanoseconds> timed = timedWait();
    const bool inFlight = service_.exchanges.inFlight() > 0;
    if (inFlight || timed) {
      milliseconds timeout = kLongestWait;
      // Whole milliseconds, rounded up: waking before the time would only
      // make the loop turn again for nothing.
      if (timed) timeout = std::min(timeout, std::chrono::ceil<milliseconds>(*timed));
      if (inputShort_) timeout = std::min(timeout, kInputPoll);
      for (ExchangeRunner::Finished& done : service_.exchanges.wait(timeout)) {
        takeAnswer(done.tag, std::move(done.result));
      }
    } else if (inputShort_) {
      input_.awaitInput(kLongestWait);
    }
  }

  // How long until a retry falls due or the rate lets the next request go;
  // nullopt when neither is waited for.
  std::optional<nanoseconds> timedWait() const {
    if (stopping_) return std::nullopt;
    const auto now = environment_.now();
    std::optional<nanoseconds> wait;
    // A retry already due waits for a free job or for the rate, as a first
    // attempt does: counting it again here would make the wait zero and the
    // loop spin until then.
    if (!retries_.empty() && retries_.top().first > now) {
      wait = std::chrono::duration_cast<nanoseconds>(retries_.top().first - now);
    }
    if (!ready_.empty() || !retries_.empty()) {
      const nanoseconds rateWait = limiter_.waitAt(now);
      if (rateWait.count() > 0) wait = std::min(wait.value_or(rateWait), rateWait);
    }
    return wait;
  }

  void takeAnswer(uint64_t row, Expected<Reply> result) {
    auto found = asking_.find(row);
    if (found == asking_.end()) return;
    if (!result) {
      return settle(found, failedRow(plan_.query, std::move(result).failure().message), {}, false);
    }
    Reply& reply = *result;
    std::optional<std::string_view> retryAfter;
    if (reply.retryAfter) retryAfter = *reply.retryAfter;
    RetryDecision decision =
        decideAfterAnswer(int(reply.status), reply.body, retryAfter, found->second.attempts,
                          environment_.date(), environment_.random01());
    switch (decision.verdict) {
      case RetryVerdict::Keep: {
        ++outcome_.counters.creditsSpent;
        const RowResult answered = answeredRow(plan_.query, reply.body);
        return settle(found, answered, std::move(reply.body), true);
      }
      case RetryVerdict::Retry:
        ++outcome_.counters.retries;
        retries_.emplace(environment_.now() + decision.delay, row);
        return;
      case RetryVerdict::FailRow:
        return settle(found, failedRow(plan_.query, std::move(decision.message)), {}, false);
      case RetryVerdict::StopBatch:
        stopMessage(std::move(decision.message));
        return stop(row);
    }
  }

  // The request ended: its row and every row that waited for it share the result.
  void settle(std::unordered_map<uint64_t, Asking>::iterator found, const RowResult& result,
              std::string answer, bool keep) {
    const uint64_t row = found->first;
    std::vector<uint64_t> waiting = dedupe_.settle(found->second.key, std::move(answer), keep);
    asking_.erase(found);
    for (uint64_t other : waiting) {
      if (!result.failed) ++outcome_.counters.answersReused;
      finishRow(other, result);
    }
    finishRow(row, result);
  }

  void finishRow(uint64_t row, const RowResult& result) {
    auto found = cells_.find(row);
    if (found == cells_.end()) return;
    if (result.failed) {
      outcome_.anyFailed = true;
      ++outcome_.counters.failures;
    }
    std::string line =
        plan_.format == BatchFormat::Csv
            ? csvResultLine(found->second, result)
            : jsonResultLine(plan_.firstRowNumber + row, memberNames_, found->second, result);
    cells_.erase(found);
    window_.finish(row, std::move(line));
  }

  void stopMessage(std::string message) {
    if (!outcome_.stopMessage) outcome_.stopMessage = std::move(message);
  }

  // No more sending; rows from `firstUnwritten` on are not written, so that
  // a resumed run asks them again.
  void stop(uint64_t firstUnwritten) {
    stopping_ = true;
    outcome_.anyFailed = outcome_.anyFailed || firstUnwritten != kNoRow;
    stopAt_ = std::min(stopAt_, firstUnwritten);
    ready_.clear();
    while (!retries_.empty()) retries_.pop();
  }

  void writeReleasedRows() {
    std::string lines;
    while (window_.released() < stopAt_) {
      std::optional<std::string> line = window_.release();
      if (!line) break;
      lines += *line;
      ++outcome_.counters.rowsDone;
    }
    if (!lines.empty() && !sinks_.output(lines) && !stopping_) stop(kNoRow);
  }

  void drawProgress(bool last) {
    if (!sinks_.progress) return;
    const auto now = environment_.now();
    if (!last && now - lastDrawn_ < kProgressInterval) return;
    lastDrawn_ = now;
    std::string text;
    if (!last) {
      outcome_.counters.elapsed = elapsed();
      text = progressText(outcome_.counters);
    }
    // Redrawn in place: blanks cover whatever the last line had beyond this one.
    const size_t width = std::max(text.size(), drawnWidth_);
    drawnWidth_ = text.size();
    text.resize(width, ' ');
    sinks_.progress("\r" + text + (last ? "\r" : ""));
  }

  milliseconds elapsed() const {
    return std::chrono::duration_cast<milliseconds>(environment_.now() - started_);
  }

  const BatchPlan& plan_;
  const BatchService& service_;
  CsvFileReader& input_;
  const BatchSinks& sinks_;
  const BatchEnvironment& environment_;

  size_t windowRows_;
  ReorderWindow window_;
  DedupeTable dedupe_;
  RateLimiter limiter_;
  std::vector<std::string> memberNames_;
  CsvRecord record_;

  std::unordered_map<uint64_t, std::vector<std::string>> cells_;  // rows not yet finished
  std::unordered_map<uint64_t, Asking> asking_;  // by the row that sends the request
  std::deque<uint64_t> ready_;                   // first attempts, in row order
  using Due = std::pair<SteadyClock::time_point, uint64_t>;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> retries_;

  bool inputDone_ = false;
  bool inputShort_ = false;  // rows could be admitted, but none has arrived yet
  bool stopping_ = false;
  uint64_t stopAt_ = kNoRow;
  uint64_t claimedSends_ = 0;

  SteadyClock::time_point started_;
  SteadyClock::time_point lastDrawn_{};
  size_t drawnWidth_ = 0;
  BatchOutcome outcome_;
};

}  // namespace

BatchEnvironment systemBatchEnvironment() {
  auto generator = std::make_shared<std::mt19937>(std::random_device{}());
  return {
      [] { return SteadyClock::now(); },
      [] { return WallClock::now(); },
      [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); },
      [] { return interruptRequested(); },
      true,
  };
}

BatchOutcome runBatch(const BatchPlan& plan, const BatchService& service, CsvFileReader& input,
                      const BatchSinks& sinks, const BatchEnvironment& environment) {
  return Scheduler(plan, service, input, sinks, environment).run();
}
