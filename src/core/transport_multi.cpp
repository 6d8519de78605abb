// The multi client: many exchanges at once on one libcurl multi handle,
// each on an easy handle of its own taken from a pool.
#include "core/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/transport_exchange.hpp"
#include "core/transport_handle.hpp"

using transport_detail::applyRunSettings;
using transport_detail::Exchange;
using transport_detail::kNotInitialised;

namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct MultiCleanup {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

struct ShareCleanup {
  void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;

}  // namespace

// Each transfer in flight: its own handle, which returns to the pool when
// the exchange ends, and its exchange. Declared in the order that lets each
// handle go only after those that use it: transfers before the multi handle,
// easy handles before the share.
struct ParallelClient::State {
  ClientSettings settings;
  ShareHandle share;  // none when libcurl cannot share: then no session is resumed
  MultiHandle multi;
  struct Transfer {
    uint64_t tag;
    EasyHandle handle;
    // After the handle, so it withdraws what it lent the handle first.
    std::unique_ptr<Exchange> exchange;
  };
  std::vector<EasyHandle> idle;
  std::unordered_map<CURL*, Transfer> active;
  std::vector<Finished> early;  // exchanges that failed before being sent

  State(ClientSettings clientSettings, ShareHandle shareHandle, MultiHandle multiHandle)
      : settings(std::move(clientSettings)),
        share(std::move(shareHandle)),
        multi(std::move(multiHandle)) {}
  ~State() {
    for (auto& [curl, transfer] : active) curl_multi_remove_handle(multi.get(), curl);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // An idle handle, or a new one set up for the run, or why libcurl gives
  // none, which fails that exchange alone.
  Expected<EasyHandle> takeHandle() {
    if (!idle.empty()) {
      EasyHandle curl = std::move(idle.back());
      idle.pop_back();
      return curl;
    }
    EasyHandle curl(curl_easy_init());
    if (!curl) return Failure{std::string(kNotInitialised)};
    if (Expected<void> applied = applyRunSettings(curl.get(), settings); !applied) {
      return std::move(applied).failure();
    }
    // Wait for the first connection to tell whether it multiplexes rather
    // than open one connection per transfer.
    curl_easy_setopt(curl.get(), CURLOPT_PIPEWAIT, 1L);
    // Resumed TLS sessions spare the later HTTP/1.1 connections most of a
    // handshake.
    if (share) curl_easy_setopt(curl.get(), CURLOPT_SHARE, share.get());
    return curl;
  }

  void end(CURL* curl, std::vector<Finished>& finished, Expected<Reply> result) {
    auto found = active.find(curl);
    finished.push_back({found->second.tag, std::move(result)});
    curl_multi_remove_handle(multi.get(), curl);
    EasyHandle handle = std::move(found->second.handle);
    active.erase(found);
    idle.push_back(std::move(handle));
  }

  void collect(std::vector<Finished>& finished) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* curl = message->easy_handle;
      CURLcode code = message->data.result;
      auto found = active.find(curl);
      if (found == active.end()) continue;
      std::optional<Expected<Reply>> result = found->second.exchange->finish(curl, code);
      if (result) {
        end(curl, finished, std::move(*result));
        continue;
      }
      // The next hop of a redirect: a finished transfer starts again only
      // once removed and added anew.
      curl_multi_remove_handle(multi.get(), curl);
      if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        end(curl, finished, Failure{"the HTTP client could not start the request"});
      }
    }
  }
};

Expected<ParallelClient> ParallelClient::create(ClientSettings settings, long connections) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return Failure{std::string(kNotInitialised)};
  curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
  ShareHandle share(curl_share_init());
  if (share) curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  auto state = std::make_unique<State>(std::move(settings), std::move(share), std::move(multi));
  // One handle made now: settings that libcurl refuses fail the client,
  // before any exchange is started.
  Expected<EasyHandle> first = state->takeHandle();
  if (!first) return std::move(first).failure();
  state->idle.push_back(std::move(first).value());
  return ParallelClient(std::move(state));
}

ParallelClient::ParallelClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParallelClient::~ParallelClient() = default;
ParallelClient::ParallelClient(ParallelClient&&) noexcept = default;
ParallelClient& ParallelClient::operator=(ParallelClient&&) noexcept = default;

void ParallelClient::start(uint64_t tag, const std::string& apiKey, const std::string& method,
                           const std::string& url, std::optional<std::string> body) {
  auto exchange =
      std::make_unique<Exchange>(state_->settings, apiKey, method, url, std::move(body));
  Expected<EasyHandle> taken = state_->takeHandle();
  if (!taken) {
    // Worded as begin() words a missing handle: the address checked first.
    Expected<void> parsed = exchange->checkAddress();
    state_->early.push_back(
        {tag, parsed ? exchange->notStarted(taken.failure().message) : parsed.failure()});
    return;
  }
  EasyHandle curl = std::move(taken).value();
  if (Expected<void> begun = exchange->begin(curl.get()); !begun) {
    state_->idle.push_back(std::move(curl));
    state_->early.push_back({tag, std::move(begun).failure()});
    return;
  }
  if (Expected<void> prepared = exchange->prepare(curl.get()); !prepared) {
    state_->idle.push_back(std::move(curl));
    state_->early.push_back({tag, std::move(prepared).failure()});
    return;
  }
  CURL* added = curl.get();
  state_->active.emplace(added, State::Transfer{tag, std::move(curl), std::move(exchange)});
  if (curl_multi_add_handle(state_->multi.get(), added) != CURLM_OK) {
    std::vector<Finished> failed;
    state_->end(added, failed, Failure{"the HTTP client could not start the request"});
    state_->early.push_back(std::move(failed.front()));
  }
}

size_t ParallelClient::inFlight() const {
  return state_->active.size() + state_->early.size();
}

std::vector<ParallelClient::Finished> ParallelClient::wait(std::chrono::milliseconds timeout) {
  std::vector<Finished> finished = std::move(state_->early);
  state_->early.clear();
  CURLM* multi = state_->multi.get();
  int running = 0;
  curl_multi_perform(multi, &running);
  state_->collect(finished);
  if (!finished.empty()) return finished;
  curl_multi_poll(multi, nullptr, 0, int(std::max<long long>(0, timeout.count())), nullptr);
  curl_multi_perform(multi, &running);
  state_->collect(finished);
  return finished;
}