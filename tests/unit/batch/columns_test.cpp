/*
 * Checks how findInputColumns maps a CSV header to positions: a name matches in any letter case
 * but otherwise exactly, the first of two equal names wins, and a column that is not there gives
 * nullopt. hasIdentifier holds as soon as a first_name, full_name or email column is found.
 */
#include "batch/columns.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(InputColumns, FindsRecognisedNamesWhateverTheirCase) {
  // Positions count all header cells from 0, so "EMAIL" after "Id" is 1.
  const std::vector<std::string> header = {"Id",     "EMAIL", "First_Name", "country",
                                           "LoCaLe", "IP",    "email",      "full_name "};
  const InputColumns columns = findInputColumns(header);
  EXPECT_EQ(columns[InputColumn::Email], 1u);  // the first of two
  EXPECT_EQ(columns[InputColumn::FirstName], 2u);
  EXPECT_EQ(columns[InputColumn::Country], 3u);
  EXPECT_EQ(columns[InputColumn::Locale], 4u);
  EXPECT_EQ(columns[InputColumn::Ip], 5u);
  EXPECT_EQ(columns[InputColumn::FullName], std::nullopt);  // not trimmed
  EXPECT_TRUE(columns.hasIdentifier());
}

TEST(InputColumns, KnowsWhetherThereIsAnIdentifier) {
  const struct {
    std::vector<std::string> header;
    bool hasIdentifier;
  } cases[] = {
      {{}, false},
      {{"country", "locale", "ip", "name"}, false},
      {{"first-name", "fullname", "e-mail"}, false},
      {{"first_name"}, true},
      {{"x", "FULL_NAME"}, true},
      {{"Email"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.header));
    EXPECT_EQ(findInputColumns(c.header).hasIdentifier(), c.hasIdentifier);
  }
}

}  // namespace
