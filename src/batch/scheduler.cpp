#include "batch/scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "batch/dedupe_table.hpp"
#include "batch/messages.hpp"
#include "batch/reorder_window.hpp"
#include "core/console.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The longest the loop sleeps, so that an interrupt is seen promptly.
constexpr milliseconds kLongestWait{100};
// While admission waits for input, how often a wait on the network stops to
// take what the reading thread has brought meanwhile.
constexpr milliseconds kInputPoll{5};
constexpr milliseconds kProgressInterval{250};
// How long a stopped run goes on retrying the rows that wait for a retry
// (see beginGrace()).
constexpr milliseconds kStopGrace{3000};
// What a held cell or line costs besides its bytes: its string and the
// allocator's share.
constexpr size_t kHeldOverhead = 48;
// Released rows are written in pieces of about this many bytes.
constexpr size_t kWritePiece = size_t{1} << 20;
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
        store_(service.answers),
        started_(environment.now()),
        writer_(plan.format->writer(plan.layout())) {
    outcome_.counters.rowsTotal = plan.rowsTotal;
    if (store_) outcome_.counters.rowsFromStore = 0;
    if (plan.keptRows) outcome_.retried = RetriedRows{};
    if (environment.readAhead) input_.readAhead();
  }

  BatchOutcome run() && {
    while (!finished()) {
      if (!outcome_.interrupted && environment_.interrupted()) interrupt();
      admitRows();
      sendRequests();
      waitForWork();
      gathering_ = gatheringAnswers();
      if (!gathering_) {
        writeReleasedRows();
        commitKeptAnswers();
      }
      if (store_) checkStore(store_->commitDue(environment_.date()));
      drawProgress(false);
    }
    writeReleasedRows();
    commitKeptAnswers();
    if (store_) checkStore(store_->commit());
    if (service_.answers != nullptr && service_.answers->bodiesTooLarge() > 0) {
      outcome_.storeBodiesTooLarge = storeBodiesTooLargeWarning(service_.answers->bodiesTooLarge());
    }
    noteUnwrittenRows();
    drawProgress(true);
    outcome_.counters.elapsed = elapsed();
    return std::move(outcome_);
  }

 private:
  bool finished() const {
    if (service_.exchanges.inFlight() > 0) return false;
    if (stopping_) return retries_.empty() || !retrying(environment_.now());
    return inputDone_ && ready_.empty() && retries_.empty();
  }

  // Whether waiting retries may still be sent: always until a stop, and
  // after an interrupt or a refusal within its grace.
  bool retrying(SteadyClock::time_point now) const {
    return !stopping_ || (graceEnds_ && now < *graceEnds_);
  }

  // Reads rows while the window has room, claiming each one's request.
  void admitRows() {
    inputShort_ = false;
    while (!inputDone_ && !stopping_ && window_.hasRoom() && ready_.size() < windowRows_ &&
           (heldBytes_ < plan_.windowBytes || window_.pending() == 0)) {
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
          endInput(input_.readErrorMessage());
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
    size_t cost = kHeldOverhead;
    for (const std::string& cell : row.cells) cost += cell.size() + kHeldOverhead;
    if (row.request) cost += row.request->path.size() + row.request->body.size() + kHeldOverhead;
    held_.push_back(cost);
    heldBytes_ += cost;
    if (plan_.keptRows && keepRow(number, row.cells)) return;
    cells_.emplace(number, std::move(row.cells));
    if (row.blank) {
      ++outcome_.blankRows;
      return finishRow(number, blankRow(plan_.query));
    }
    if (!row.request) {
      if (row.notUtf8) ++outcome_.notUtf8Rows;
      return finishRow(number, failedRow(plan_.query, std::move(row.request).failure().message));
    }
    BatchRequest& request = *row.request;
    std::string key = requestKey(request);
    // A request this run is asking, or has answered, is its own to give;
    // any other is looked up in the store first.
    if (!dedupe_.knows(key) && answerFromStore(number, request)) return;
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
      stopMessage(creditsRunOut(plan_.creditsRemaining));
      inputDone_ = true;
      outcome_.anyFailed = true;
      stopAt_ = std::min(stopAt_, number);
      return;
    }
    ++claimedSends_;
    asking_.emplace(number, Asking{std::move(key), std::move(request)});
    ready_.push_back(number);
  }

  // A row the earlier run answered is written as it was, byte for byte; a
  // kept row that failed is asked again and counted. True when the row
  // needs nothing more: kept, or the kept file failed, which ends the input
  // with the row unfinished, so that neither it nor any after it is written.
  bool keepRow(uint64_t number, std::span<const std::string> cells) {
    Expected<KeptRowSource::Row> kept = plan_.keptRows->next(plan_.firstRowNumber + number, cells);
    if (!kept) {
      endInput(std::move(kept).failure().message);
      return true;
    }
    switch (kept->kind) {
      case KeptRowSource::Kind::Kept:
        finishKept(number, std::move(kept->line));
        return true;
      case KeptRowSource::Kind::AskAgain:
        ++outcome_.retried->asked;
        retrying_.insert(number);
        return false;
      case KeptRowSource::Kind::New:
        return false;
    }
    return false;
  }

  void finishKept(uint64_t row, std::string line) {
    size_t& cost = held_[static_cast<size_t>(row - window_.released())];
    heldBytes_ -= cost;
    cost = line.size() + kHeldOverhead;
    heldBytes_ += cost;
    window_.finish(row, std::move(line));
  }

  // A request the store answers is not sent: its row gets the kept body
  // through the same reading as a fresh answer, so the output is the same.
  // A kept body that no longer reads is asked again. The answer is not
  // kept in the dedupe table too: a later row asking the same finds it in
  // the store as cheaply, and the table's memory stays for requests sent.
  bool answerFromStore(uint64_t row, const BatchRequest& request) {
    if (!store_) return false;
    Expected<std::optional<std::string>> kept =
        store_->find(requestEndpoint(request), request.body);
    if (!kept) {
      checkStore(std::move(kept).failure());
      return false;
    }
    if (!*kept) return false;
    const RowResult answered = answeredRow(plan_.query, **kept);
    if (answered.failed) return false;
    ++*outcome_.counters.rowsFromStore;
    finishRow(row, answered);
    return true;
  }

  // After a store failure the run goes on without it, and says so once.
  void checkStore(const Expected<void>& done) {
    if (done) return;
    if (!outcome_.storeProblem) {
      outcome_.storeProblem = storeFailedWarning(done.failure().message);
    }
    store_ = nullptr;
    firstUncommitted_.reset();
    uncommitted_ = 0;
  }

  // Answers go to the store as they arrive and are committed in the turn
  // they arrived in (or with those of the next turns while more keep
  // arriving at once, see gatheringAnswers()), and always before a row they
  // answer is written: a kill then costs a resumed run only the requests
  // whose jobs were taken at that moment, whatever rows were still waiting
  // for a retry, and never leaves a written row whose answer the store
  // lacks. The store's journal makes a commit cheap: it is not synced to
  // the disk.
  void keepAnswer(uint64_t row, KeptAnswer answer) {
    checkStore(store_->put(std::move(answer), environment_.date()));
    if (!store_) return;
    if (!firstUncommitted_) firstUncommittedAt_ = environment_.now();
    firstUncommitted_ = std::min(firstUncommitted_.value_or(row), row);
    ++uncommitted_;
  }

  // Whether the answers not yet committed wait for the next turn's: only
  // while the last wait found answers at once and no job is idle for want
  // of a commit, within the plan's bound. The next turn then takes only
  // what has arrived meanwhile (a wait of zero), and one that finds nothing
  // commits at once, so that a run waiting on the service commits each turn.
  bool gatheringAnswers() const {
    if (!store_ || !firstUncommitted_ || plan_.gatherAnswers.count() <= 0) return false;
    if (stopping_ || lastWaitFoundNone_ || service_.exchanges.inFlight() == 0) return false;
    return environment_.now() - firstUncommittedAt_ < plan_.gatherAnswers;
  }

  void commitKeptAnswers() {
    if (!store_ || !firstUncommitted_) return;
    firstUncommitted_.reset();
    uncommitted_ = 0;
    checkStore(store_->commit());
  }

  // Starts requests while there is room in flight and the rate allows,
  // retries that are due first. An answer not yet committed still holds
  // its job: what a kill costs stays within `jobs` requests.
  void sendRequests() {
    while (service_.exchanges.inFlight() + uncommitted_ < size_t(plan_.jobs)) {
      const auto now = environment_.now();
      if (!retrying(now)) return;
      std::optional<uint64_t> row;
      bool retry = !retries_.empty() && retries_.top().first <= now;
      if (retry) {
        row = retries_.top().second;
      } else if (!stopping_ && !ready_.empty()) {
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
      if (gathering_) timeout = milliseconds(0);
      std::vector<ExchangeRunner::Finished> finished = service_.exchanges.wait(timeout);
      lastWaitFoundNone_ = finished.empty();
      for (ExchangeRunner::Finished& done : finished) {
        takeAnswer(done.tag, std::move(done.result));
      }
    } else if (inputShort_) {
      input_.awaitInput(kLongestWait);
    }
  }

  // How long until a retry falls due or the rate lets the next request go;
  // nullopt when neither is waited for.
  std::optional<nanoseconds> timedWait() const {
    const auto now = environment_.now();
    std::optional<nanoseconds> wait;
    // A retry already due waits for a free job or for the rate, as a first
    // attempt does: counting it again here would make the wait zero and the
    // loop spin until then.
    if (!retrying(now)) return std::nullopt;
    auto consider = [&](nanoseconds span) { wait = std::min(wait.value_or(span), span); };
    if (!retries_.empty() && retries_.top().first > now) {
      consider(std::chrono::duration_cast<nanoseconds>(retries_.top().first - now));
    }
    // A stopped run's retries end with its grace.
    if (graceEnds_ && !retries_.empty()) {
      consider(std::chrono::duration_cast<nanoseconds>(*graceEnds_ - now));
    }
    if ((!stopping_ && !ready_.empty()) || !retries_.empty()) {
      const nanoseconds rateWait = limiter_.waitAt(now);
      if (rateWait.count() > 0) consider(rateWait);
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
        // Only an answer that reads is kept across runs.
        if (store_ && !answered.failed) {
          // The request is done with once settled: its payload is moved.
          BatchRequest& request = found->second.request;
          keepAnswer(row, {requestEndpoint(request), std::move(request.body), reply.body});
        }
        settle(found, answered, std::move(reply.body), true);
        return;
      }
      case RetryVerdict::Retry: {
        const auto due = environment_.now() + decision.delay;
        // After a stop only a retry due within the grace goes; any other
        // row stays unfinished, for a resumed run to ask.
        if (stopping_ && !(graceEnds_ && due < *graceEnds_ && row < stopAt_)) return;
        ++outcome_.counters.retries;
        retries_.emplace(due, row);
        return;
      }
      case RetryVerdict::FailRow:
        return settle(found, failedRow(plan_.query, std::move(decision.message)), {}, false);
      case RetryVerdict::StopBatch:
        stopMessage(std::move(decision.message));
        return refuse(row);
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
    if (retrying_.erase(row) > 0 && !result.failed) ++outcome_.retried->answered;
    std::string line = writer_->line(plan_.firstRowNumber + row, found->second, result);
    cells_.erase(found);
    // The line replaces the cells in what the row holds.
    size_t& cost = held_[static_cast<size_t>(row - window_.released())];
    heldBytes_ -= cost;
    cost = line.size() + kHeldOverhead;
    heldBytes_ += cost;
    window_.finish(row, std::move(line));
  }

  void stopMessage(std::string message) {
    if (!outcome_.stopMessage) outcome_.stopMessage = std::move(message);
  }

  // No more sending at all; rows from `firstUnwritten` on are not written,
  // so that a resumed run asks them again. After a failed write nothing
  // more can be written, and after a second refusal the waiting retries
  // would be refused too: a row still waiting stays unfinished, and so do
  // the rows behind it (see noteUnwrittenRows()).
  void stop(uint64_t firstUnwritten) {
    stopping_ = true;
    graceEnds_.reset();
    outcome_.anyFailed = outcome_.anyFailed || firstUnwritten != kNoRow;
    stopAt_ = std::min(stopAt_, firstUnwritten);
    ready_.clear();
    while (!retries_.empty()) retries_.pop();
  }

  // Asked to stop: no more rows are read and no first attempt goes, but the
  // exchanges in flight are awaited, and the waiting retries get a grace.
  void interrupt() {
    outcome_.interrupted = true;
    if (stopping_) return;
    stopping_ = true;
    ready_.clear();
    beginGrace();
  }

  // The service refused `row` for every row to come (a refused key, or a
  // wait longer than a run holds): it and the rows after it are not
  // written, and no first attempt goes; the rows before it get the grace,
  // as on an interrupt. A refusal of a row before the stop point (a retry
  // sent in the grace, or an earlier row still in flight) confirms that the
  // retries would be refused too, and ends the grace.
  void refuse(uint64_t row) {
    if (stopping_ && (row < stopAt_ || !graceEnds_)) return stop(row);
    if (stopping_) return;  // a row after the stop point: nothing new
    stopping_ = true;
    outcome_.anyFailed = true;
    stopAt_ = row;
    firstRefused_ = row;
    ready_.clear();
    beginGrace();
  }

  // A row waiting for a retry would hold back every row answered after it,
  // which a resumed run would pay for again. So on a stop each waiting
  // retry before the stop point goes once at once, its wait cut short, and
  // any retry its answer asks for goes too while it falls due within a
  // short grace. Only what is still unfinished then is left to -resume.
  void beginGrace() {
    const auto now = environment_.now();
    graceEnds_ = now + kStopGrace;
    std::vector<Due> waiting;
    for (; !retries_.empty(); retries_.pop()) waiting.push_back(retries_.top());
    for (const Due& due : waiting) {
      if (due.second < stopAt_) retries_.emplace(now, due.second);
    }
  }

  void writeReleasedRows() {
    std::string lines;
    uint64_t rows = 0;
    while (!writeFailed_ && window_.released() < stopAt_) {
      std::optional<std::string> line = window_.release();
      if (!line) break;
      heldBytes_ -= held_.front();
      held_.pop_front();
      lines += *line;
      ++rows;
      // Written in pieces: the lines of a full window gathered into one
      // string would hold its bytes twice.
      if (lines.size() >= kWritePiece) write(std::exchange(lines, {}), std::exchange(rows, 0));
    }
    if (!lines.empty()) write(lines, rows);
  }

  void write(std::string_view lines, uint64_t rows) {
    if (writeFailed_) return;
    if (sinks_.outputSharesProgress) clearProgress();
    // Only rows that reached the output count as done: the summary must
    // match what the file holds.
    // The rows' answers are in the store before the rows are in the output.
    if (firstUncommitted_ && *firstUncommitted_ < window_.released()) commitKeptAnswers();
    if (sinks_.output(lines)) {
      outcome_.counters.rowsDone += rows;
      return;
    }
    writeFailed_ = true;
    if (!stopping_) stop(kNoRow);
  }

  // Rows done but not written after a stop are named, since a resumed run
  // needs them again: those after the first row that never finished (one
  // still waiting for a retry, refused in the grace, or never sent), and
  // those answered after a refused row, whose answers were in flight when
  // it was refused. Whether the store has their answers says what that
  // costs.
  void noteUnwrittenRows() {
    if (writeFailed_ || !stopping_) return;
    std::string notes;
    const uint64_t released = window_.released();
    if (released < firstRefused_) {
      const uint64_t done = window_.finishedBefore(firstRefused_);
      if (done > 0) notes = rowsNotWritten(plan_.firstRowNumber + released, done);
    }
    if (firstRefused_ != kNoRow && firstRefused_ >= released) {
      const uint64_t after =
          window_.finishedBefore(kNoRow) - window_.finishedBefore(firstRefused_ + 1);
      if (after > 0) {
        if (!notes.empty()) notes += '\n';
        notes += rowsAfterRefusedNotWritten(after, plan_.firstRowNumber + firstRefused_);
      }
    }
    if (notes.empty()) return;
    outcome_.anyFailed = true;
    notes += '\n';
    notes += store_ && !store_->readOnly() ? kUnwrittenAnswersKept : kUnwrittenAnswersNotKept;
    outcome_.unwrittenRows = std::move(notes);
  }

  void clearProgress() {
    if (!sinks_.progress || drawnWidth_ == 0) return;
    sinks_.progress("\r" + std::string(drawnWidth_, ' ') + "\r");
    drawnWidth_ = 0;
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
  CsvRecord record_;

  std::unordered_map<uint64_t, std::vector<std::string>> cells_;  // rows not yet finished
  std::unordered_map<uint64_t, Asking> asking_;  // by the row that sends the request
  std::unordered_set<uint64_t> retrying_;        // failed kept rows asked again, unfinished
  std::deque<uint64_t> ready_;                   // first attempts, in row order
  AnswerStore* store_;                           // null: none, or it failed
  // The lowest row whose answer was put in the store and not yet committed,
  // how many such answers there are, and when the first of them was put.
  std::optional<uint64_t> firstUncommitted_;
  size_t uncommitted_ = 0;
  SteadyClock::time_point firstUncommittedAt_{};
  bool gathering_ = false;         // this turn left its answers to the next one's
  bool lastWaitFoundNone_ = true;  // the last wait took no answer
  using Due = std::pair<SteadyClock::time_point, uint64_t>;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> retries_;

  bool inputDone_ = false;
  bool inputShort_ = false;  // rows could be admitted, but none has arrived yet
  bool stopping_ = false;
  bool writeFailed_ = false;
  std::optional<SteadyClock::time_point> graceEnds_;  // after an interrupt
  // What each admitted, unwritten row holds, from the oldest.
  std::deque<size_t> held_;
  size_t heldBytes_ = 0;
  uint64_t stopAt_ = kNoRow;
  uint64_t firstRefused_ = kNoRow;  // the row of the first refusal, if any
  uint64_t claimedSends_ = 0;

  SteadyClock::time_point started_;
  std::unique_ptr<ResultWriter> writer_;  // the plan's format, for its header and columns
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
