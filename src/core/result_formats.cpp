#include "core/result_formats.hpp"

#include <array>

#include "core/csv_results.hpp"
#include "core/jsonl_results.hpp"

namespace {

// In the order a file's first byte is offered to them: CSV, which takes
// any, comes last.
std::array<const ResultFormat*, 2> formats() {
  return {&jsonlResults(), &csvResults()};
}

}  // namespace

const ResultFormat* resultFormatNamed(std::string_view name) {
  for (const ResultFormat* format : formats()) {
    if (format->name() == name) return format;
  }
  return nullptr;
}

const ResultFormat& resultFormatStartingWith(std::optional<char> first) {
  for (const ResultFormat* format : formats()) {
    if (format->claims(first)) return *format;
  }
  return csvResults();
}
