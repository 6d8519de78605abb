// Decoding a country-of-origin answer of 1 MB, 20 MB and 100 MB: the
// program's own reader (validate, then bind into the record) side by side
// with nlohmann::json, both as a bare parse into its document and as a parse
// followed by copying the same fields into the same record.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/json_reader.hpp"
#include "core/responses.hpp"

namespace {

constexpr size_t kMegabyte = 1000 * 1000;

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kCountries = {{
    {"Sweden", "SE"},  {"Norway", "NO"},      {"Finland", "FI"},     {"Denmark", "DK"},
    {"Iceland", "IS"}, {"Estonia", "EE"},     {"Latvia", "LV"},      {"Lithuania", "LT"},
    {"Poland", "PL"},  {"Germany", "DE"},     {"Netherlands", "NL"}, {"Belgium", "BE"},
    {"France", "FR"},  {"Spain", "ES"},       {"Portugal", "PT"},    {"Italy", "IT"},
    {"Austria", "AT"}, {"Switzerland", "CH"}, {"Ireland", "IE"},     {"Czechia", "CZ"},
}};

// A compact answer as the service writes it, of exactly `size` bytes: the
// country list grows until the next entry would not fit, and the few bytes
// left over become white space before the closing members.
std::string countryOfOriginBody(size_t size) {
  static constexpr std::string_view kPrefix =
      R"({"first_name":"Anna","gender":"female","probability":0.98,"country_of_origin":[)";
  static constexpr std::string_view kSuffix = R"(],"details":{"duration":"21ms"}})";
  std::string body(kPrefix);
  body.reserve(size);
  char entry[128];
  for (size_t index = 0;; ++index) {
    const auto& [name, code] = kCountries[index % kCountries.size()];
    // Varying probabilities, so number parsing is not one repeated literal.
    const int written = std::snprintf(
        entry, sizeof entry, R"(%s{"country_name":"%.*s","country":"%.*s","probability":0.%04zu})",
        index == 0 ? "" : ",", static_cast<int>(name.size()), name.data(),
        static_cast<int>(code.size()), code.data(), (index * 7919) % 10000);
    if (body.size() + static_cast<size_t>(written) + kSuffix.size() > size) break;
    body.append(entry, static_cast<size_t>(written));
  }
  body.append(size - body.size() - kSuffix.size(), ' ');
  body += kSuffix;
  return body;
}

// Built once per size and shared by every benchmark of that size.
const std::string& bodyOfSize(size_t size) {
  static std::map<size_t, std::string> bodies;
  auto [slot, added] = bodies.try_emplace(size);
  if (added) slot->second = countryOfOriginBody(size);
  return slot->second;
}

// Runs `pass` (body in, number of list entries out, 0 on failure) once
// untimed, so that every timed pass finds the heap already grown, then timed.
template <class Pass>
void measure(benchmark::State& state, Pass pass) {
  const std::string& body = bodyOfSize(static_cast<size_t>(state.range(0)) * kMegabyte);
  size_t entries = pass(body);
  for (auto _ : state) entries = pass(body);
  if (entries == 0) state.SkipWithError("the body was not read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_NomiraDecode(benchmark::State& state) {
  measure(state, [](const std::string& body) -> size_t {
    CountryOfOriginResponse record;
    if (!decodeResponse(body, record)) return 0;
    benchmark::DoNotOptimize(record);
    return record.CountryOfOrigin.size();
  });
}

// The first of the reader's two passes alone, to split its cost.
void BM_NomiraValidateOnly(benchmark::State& state) {
  measure(state, [](const std::string& body) -> size_t {
    auto checked = validateJson(body);
    benchmark::DoNotOptimize(checked);
    return checked ? 1 : 0;
  });
}

void BM_NlohmannParse(benchmark::State& state) {
  measure(state, [](const std::string& body) -> size_t {
    nlohmann::json document = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(document);
    return document["country_of_origin"].size();
  });
}

// What a client built on nlohmann::json would do: parse, then copy the
// fields into the same record the program fills.
void BM_NlohmannParseAndBind(benchmark::State& state) {
  measure(state, [](const std::string& body) -> size_t {
    const nlohmann::json document = nlohmann::json::parse(body);
    CountryOfOriginResponse record;
    record.FirstName = document.value("first_name", "");
    record.Gender = document.value("gender", "");
    record.Probability = document.value("probability", 0.0);
    const nlohmann::json& list = document.at("country_of_origin");
    record.CountryOfOrigin.resize(list.size());
    for (size_t index = 0; index < list.size(); ++index) {
      const nlohmann::json& item = list[index];
      CountryEntry entry;
      entry.CountryName = item.value("country_name", "");
      entry.Country = item.value("country", "");
      entry.Probability = item.value("probability", 0.0);
      record.CountryOfOrigin.set(index, entry);
    }
    record.Details.Duration = document.at("details").value("duration", "");
    benchmark::DoNotOptimize(record);
    return record.CountryOfOrigin.size();
  });
}

// Sizes in decimal megabytes. Throughput is per CPU second (user and system,
// so page faults count), which other work on the machine disturbs less than
// wall time.
void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_NomiraDecode)->Apply(sizes);
BENCHMARK(BM_NomiraValidateOnly)->Apply(sizes);
BENCHMARK(BM_NlohmannParse)->Apply(sizes);
BENCHMARK(BM_NlohmannParseAndBind)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Keep freed memory in the process: otherwise the record's one large list
  // goes back to the system after every pass and is faulted in afresh, while
  // nlohmann's many small blocks are reused, and the comparison would measure
  // the allocator's policy rather than the readers.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
