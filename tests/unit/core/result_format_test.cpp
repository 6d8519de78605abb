#include "core/result_format.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ResultFormat, ReadsLabels) {
  struct Case {
    std::string cell;
    Label label;
  };
  const Case cases[] = {
      {"female", Label::Female}, {"FEMALE", Label::Female}, {" Female\t", Label::Female},
      {"male", Label::Male},     {"Male\r\n", Label::Male}, {"", Label::None},
      {"  ", Label::None},       {"x", Label::Other},       {"nonbinary", Label::Other},
      {"f", Label::Other},       {"males", Label::Other},   {"fe male", Label::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(labelOf(c.cell), c.label) << c.cell;
}

TEST(ResultFormat, ResultColumnsEndInTheError) {
  EXPECT_EQ(std::vector<std::string_view>(resultColumnNames(QueryKind::Gender).begin(),
                                          resultColumnNames(QueryKind::Gender).end()),
            (std::vector<std::string_view>{"gender", "probability", "error"}));
  EXPECT_EQ(std::vector<std::string_view>(resultColumnNames(QueryKind::Origin).begin(),
                                          resultColumnNames(QueryKind::Origin).end()),
            (std::vector<std::string_view>{"gender", "probability", "country_of_origin", "error"}));
}

}  // namespace
