/*
 * Checks the matching of hand-made labels to the rows of a result. A book is read from the text of
 * the labels file, bound to the results' header, asked for the label of each result row in turn,
 * and finished at the end, which reports labels left without a row. The tests go through that
 * order and pin the messages for files that cannot be matched, for a label that fits two rows and
 * for one that fits none.
 */
#include "summary/label_book.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Has the shape of a result: the user's own columns first, then those the batch adds. Only the
// first kInputColumns, here id and first_name, can tell rows apart.
const std::vector<std::string> kHeader = {"id", "first_name", "gender", "probability", "error"};
constexpr size_t kInputColumns = 2;

// Reads and binds in one go, as labelOfRow() needs the columns of both files paired up first. A
// refusal by either step is returned alike.
Expected<LabelBook> bound(std::string_view labels) {
  Expected<LabelBook> book = LabelBook::read(labels, "l.csv");
  if (!book) return book;
  if (Expected<void> ready = book->bind(kHeader, kInputColumns); !ready) {
    return std::move(ready).failure();
  }
  return book;
}

TEST(LabelBook, MatchesRowsByTheirInputCells) {
  // The probability was reformatted by a spreadsheet: answers' columns are
  // not used to match.
  Expected<LabelBook> book = bound(
      "\xEF\xBB\xBFid,first_name,gender,probability,error,truth\r\n"
      "1,Anna,female,\"0,98\",,Female\r\n"
      "2,Ben,male,0.9,,\r\n"
      "3,Kim,female,0.6,,nonbinary\r\n");
  ASSERT_TRUE(book) << book.failure().message;
  // Row 1 matches although its probability is "0,98" in one file and "0.98" in the other. Id 4 is
  // not in the labels and id 2 has an empty truth cell, so both give None, while "nonbinary"
  // counts as Other.
  EXPECT_EQ(book->labelOfRow({"1", "Anna", "female", "0.98", ""}, 2).value(), Label::Female);
  EXPECT_EQ(book->labelOfRow({"4", "Anna", "female", "0.98", ""}, 3).value(), Label::None);
  EXPECT_EQ(book->labelOfRow({"2", "Ben", "male", "0.9", ""}, 4).value(), Label::None);
  EXPECT_EQ(book->labelOfRow({"3", "Kim", "female", "0.6", ""}, 5).value(), Label::Other);
  EXPECT_TRUE(book->finish());
}

// A sample labelled in a spreadsheet set to French or German comes back
// separated by semicolons (or tabs, saved as text), whatever the results.
TEST(LabelBook, ReadsTheDelimiterItsHeaderHas) {
  for (const std::string_view labels :
       {"\xEF\xBB\xBFid;first_name;gender;probability;error;truth\r\n1;Anna;female;0,98;;"
        "Female\r\n",
        "id\tfirst_name\tgender\tprobability\terror\ttruth\n1\tAnna\tfemale\t0.98\t\tFemale\n"}) {
    Expected<LabelBook> book = bound(labels);
    ASSERT_TRUE(book) << book.failure().message;
    EXPECT_EQ(book->labelOfRow({"1", "Anna", "female", "0.98", ""}, 2).value(), Label::Female);
    EXPECT_TRUE(book->finish());
  }
}

// Without an id column in the labels, the first name alone decides; the result's id "1" is not
// compared.
TEST(LabelBook, MatchesOnTheColumnsItHas) {
  Expected<LabelBook> book = bound("first_name,truth\nAnna,female\n");
  ASSERT_TRUE(book) << book.failure().message;
  EXPECT_EQ(book->labelOfRow({"1", "Anna", "female", "0.98", ""}, 2).value(), Label::Female);
}

// Joined without a separator, "ab" + "c" and "a" + "bc" would both be "abc" and match wrongly.
TEST(LabelBook, CellsDoNotRunTogether) {
  Expected<LabelBook> book = bound("id,first_name,truth\nab,c,female\n");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->labelOfRow({"a", "bc", "", "", ""}, 2).value(), Label::None);
}

TEST(LabelBook, RefusesWhatCannotBeMatched) {
  struct Case {
    std::string labels;
    std::string message;
  };
  // A second "id" finds no column left to pair with, so it is refused like an unknown one.
  // "gender" does exist in the results but is an answer, which does not identify a row.
  const Case cases[] = {
      {"id,first_name\n1,Anna\n", "Error: the labels file \"l.csv\" has no column \"truth\""},
      {"id,nickname,truth\n1,A,female\n",
       "Error: the labels file \"l.csv\" has a column \"nickname\" that the results do not have"},
      {"id,id,truth\n1,1,female\n",
       "Error: the labels file \"l.csv\" has a column \"id\" that the results do not have"},
      {"gender,truth\nfemale,female\n",
       "Error: the labels file \"l.csv\" has none of the input columns that tell the results' "
       "rows apart"},
      {"id,truth\n1,female\n2,male\n1,male\n",
       "Error: line 4 of the labels file \"l.csv\" has the same input cells as its line 2"},
      {"id,truth\n1,female,x\n",
       "Error: malformed CSV at line 2 of the labels file \"l.csv\": 3 fields where the header "
       "has 2"},
      {"id,truth\n\"1,female\n", "Error: malformed CSV at line 2 of the labels file \"l.csv\": "},
  };
  for (const Case& c : cases) {
    const Expected<LabelBook> book = bound(c.labels);
    ASSERT_FALSE(book) << c.labels;
    // Compares the beginning only: in the last case the CSV reader's own description follows the
    // colon.
    EXPECT_EQ(book.failure().message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(book.failure().status, 1);
  }
}

TEST(LabelBook, ALabelMatchesOneRowOnly) {
  Expected<LabelBook> book = bound("first_name,truth\nAnna,female\n");
  ASSERT_TRUE(book);
  ASSERT_TRUE(book->labelOfRow({"1", "Anna", "", "", ""}, 2));
  const Expected<Label> second = book->labelOfRow({"2", "Anna", "", "", ""}, 7);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.failure().message,
            "Error: line 2 of the labels file \"l.csv\" matches two rows of the results, at lines "
            "2 and 7: add a column that tells them apart, such as an id");
}

TEST(LabelBook, EveryLabelMustMatchARow) {
  Expected<LabelBook> book = bound("id,truth\n1,female\n2,\n3,male\n");
  ASSERT_TRUE(book);
  ASSERT_TRUE(book->labelOfRow({"1", "", "", "", ""}, 2));
  const Expected<void> finished = book->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.failure().message,
            "Error: line 3 of the labels file \"l.csv\" matches no row of the results");
}

}  // namespace
