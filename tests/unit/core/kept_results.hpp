// Reading a kept output file through a result format in every chunking,
// as -resume does: the plan, and the rows matched against the input's.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_format.hpp"

namespace kept_results {

using Cells = std::vector<std::string>;
// The plan, or the refusal's message.
using PlanOrRefusal = std::variant<ResumePlan, std::string>;

inline PlanOrRefusal planOf(Expected<ResumePlan> scanned) {
  if (scanned) return *scanned;
  EXPECT_EQ(scanned.failure().status, 1);
  return scanned.failure().message;
}

// The input header of the plans' cases, and the output header that gives.
inline const Cells kInputHeader = {"first_name", "note"};

inline PlanOrRefusal scan(const ResultFormat& format, const ResultLayout& layout,
                          std::string_view file, size_t chunkSize) {
  const std::unique_ptr<KeptFileScanner> scanner = format.keptFileScanner(layout);
  for (size_t pos = 0; pos < file.size(); pos += chunkSize) {
    scanner->feed(file.substr(pos, chunkSize));
  }
  return planOf(scanner->finish());
}

struct PlanCase {
  std::string_view name;
  std::string file;
  PlanOrRefusal outcome;
};

// Each case's plan is the same in chunks of every size.
inline void expectEveryChunking(const ResultFormat& format, const std::vector<PlanCase>& cases,
                                const ResultLayout& layout = {QueryKind::Gender, kInputHeader}) {
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk = 1; chunk <= c.file.size() + 1; ++chunk) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      EXPECT_EQ(scan(format, layout, c.file, chunk), c.outcome);
    }
  }
}

// Checks the kept rows, fed in chunks of `chunkSize`, against `inputRows`:
// the number of rows matched, then the refusal if any.
inline std::pair<size_t, std::string> checkKept(const ResultFormat& format,
                                                const ResultLayout& layout, std::string_view file,
                                                const std::vector<Cells>& inputRows,
                                                size_t chunkSize) {
  const std::unique_ptr<KeptRowChecker> checker = format.keptRowChecker(layout);
  size_t fed = 0;
  size_t matched = 0;
  for (const Cells& cells : inputRows) {
    for (;;) {
      const KeptRowChecker::Step step = checker->check(matched + 1, cells);
      if (step == KeptRowChecker::Step::Matched) break;
      if (step == KeptRowChecker::Step::Refused) return {matched, checker->refusal()};
      if (fed >= file.size()) return {matched, "ran out of the file"};
      checker->feed(file.substr(fed, chunkSize));
      fed += chunkSize;
    }
    ++matched;
  }
  return {matched, ""};
}

struct KeptCase {
  std::string_view name;
  QueryKind query;
  std::string file;
  size_t matched;
  std::string refusal;  // after "Error: cannot resume: "
};

// Each case matches as many rows of `input`, and refuses the same way, in
// chunks of every size.
inline void expectKeptInEveryChunking(const ResultFormat& format, const std::vector<Cells>& input,
                                      const std::vector<KeptCase>& cases,
                                      std::span<const std::string> inputHeader = kInputHeader,
                                      FormulaCells formulas = FormulaCells::AsTheyAre,
                                      char delimiter = ',') {
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ResultLayout layout{c.query, inputHeader, formulas, delimiter};
    for (size_t chunk = 1; chunk <= c.file.size(); ++chunk) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      const auto [matched, refusal] = checkKept(format, layout, c.file, input, chunk);
      EXPECT_EQ(matched, c.matched);
      EXPECT_EQ(refusal, c.refusal.empty() ? "" : "Error: cannot resume: " + c.refusal);
    }
  }
}

}  // namespace kept_results
