#include "core/result_formats.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "core/csv_results.hpp"
#include "core/jsonl_results.hpp"

namespace {

TEST(ResultFormats, FoundByTheNameFormatTakes) {
  struct Case {
    std::string_view name;
    const ResultFormat* format;
  };
  const Case cases[] = {
      {"csv", &csvResults()}, {"jsonl", &jsonlResults()}, {"CSV", nullptr}, {"json", nullptr},
      {"", nullptr},          {"csv ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resultFormatNamed(c.name), c.format);
    if (c.format != nullptr) {
      EXPECT_EQ(c.format->name(), c.name);
    }
  }
}

TEST(ResultFormats, AFilesFirstByteTellsThemApart) {
  EXPECT_EQ(&resultFormatStartingWith('{'), &jsonlResults());
  for (const std::optional<char> first : {std::optional<char>('f'), std::optional<char>('"'),
                                          std::optional<char>('['), std::optional<char>()}) {
    EXPECT_EQ(&resultFormatStartingWith(first), &csvResults());
  }
}

}  // namespace
