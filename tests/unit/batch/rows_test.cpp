/*
 * Checks how a CSV record becomes a BatchRow, and the header check and request key that go with
 * it. The prepare helper finds the input columns in the header and hands them to prepareRow with
 * the record. Failure has two levels. The outer Expected fails when the record does not fit the
 * header, and then there is no row at all. Otherwise the row keeps its cells for the output, and
 * its inner request holds either what to send or the reason nothing is sent.
 */
#include "batch/rows.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Cells = std::vector<std::string>;

Expected<BatchRow, CsvError> prepare(QueryKind query, const Cells& header, Cells fields,
                                     size_t line = 2) {
  return prepareRow(query, findInputColumns(header), header.size(),
                    CsvRecord{std::move(fields), line});
}

// The body is compared as exact text, so the order of its members counts: they come sorted by
// name, as in country, first_name, ip, whatever the order of the columns.
struct QueryCase {
  std::string_view name;
  QueryKind query;
  Cells header;
  Cells fields;
  std::string_view body;  // empty: the row asks nothing
};

// The cells of a case match these names by position: the three identifiers first, then the three
// narrowing columns.
const Cells kAll = {"first_name", "full_name", "email", "country", "locale", "ip"};

// Gender sends one identifier, the first that is not empty of first_name, full_name and email,
// together with the narrowing cells that are not empty. Origin sends each identifier that is not
// empty and no narrowing cell. Empty means no characters: a single space is a value and is sent as
// it stands.
TEST(BatchRows, RowsAskWhatTheSingleQueryWouldSend) {
  const std::vector<QueryCase> cases = {
      {"gender: first name wins",
       QueryKind::Gender,
       kAll,
       {"Anna", "Anna Example", "a@example.com", "", "", ""},
       R"({"first_name":"Anna"})"},
      {"gender: full name when no first name",
       QueryKind::Gender,
       kAll,
       {"", "Anna Example", "a@example.com", "", "", ""},
       R"({"full_name":"Anna Example"})"},
      {"gender: email last",
       QueryKind::Gender,
       kAll,
       {"", "", "a@example.com", "", "", ""},
       R"({"email":"a@example.com"})"},
      {"gender: narrowing members when not empty",
       QueryKind::Gender,
       kAll,
       {"Anna", "", "", "DE", "", "10.0.0.1"},
       R"({"country":"DE","first_name":"Anna","ip":"10.0.0.1"})"},
      {"gender: blanks are sent unchanged",
       QueryKind::Gender,
       kAll,
       {" ", "", "", " de", "", ""},
       R"({"country":" de","first_name":" "})"},
      {"gender: narrowing alone asks nothing",
       QueryKind::Gender,
       kAll,
       {"", "", "", "DE", "de-DE", "10.0.0.1"},
       ""},
      {"gender: columns in any order and case",
       QueryKind::Gender,
       {"Locale", "note", "EMAIL"},
       {"sv-SE", "x", "b@example.com"},
       R"({"email":"b@example.com","locale":"sv-SE"})"},
      {"origin: every identifier",
       QueryKind::Origin,
       kAll,
       {"Anna", "Anna Example", "a@example.com", "SE", "sv", "10.0.0.1"},
       R"({"email":"a@example.com","first_name":"Anna","full_name":"Anna Example"})"},
      {"origin: narrowing is never sent",
       QueryKind::Origin,
       kAll,
       {"", "", "a@example.com", "SE", "sv", "10.0.0.1"},
       R"({"email":"a@example.com"})"},
      {"origin: no identifier asks nothing",
       QueryKind::Origin,
       kAll,
       {"", "", "", "SE", "", ""},
       ""},
      {"escaping as the single query's",
       QueryKind::Gender,
       {"first_name"},
       {"a\"<b>\n"},
       R"({"first_name":"a\"\u003cb\u003e\n"})"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare(c.query, c.header, c.fields);
    // The outer result must be ok even where the row asks nothing, since such a row still has
    // cells to write.
    ASSERT_TRUE(prepared.ok());
    const BatchRow& row = *prepared;
    EXPECT_EQ(row.cells, c.fields);
    // These cases each have some cell that is not empty, so the failure carries a message. A
    // wholly empty row would fail with an empty one.
    if (c.body.empty()) {
      ASSERT_FALSE(row.request.ok());
      EXPECT_EQ(row.request.failure().message,
                "Error: the row has no first_name, full_name or email");
    } else {
      ASSERT_TRUE(row.request.ok());
      const BatchRequest& request = *row.request;
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path,
                c.query == QueryKind::Gender ? "/v2/gender" : "/v2/country-of-origin");
      EXPECT_EQ(request.body, c.body);
    }
  }
}

// A value in a legacy code page would be sent with replacement characters:
// a credit spent on a name nobody wrote. Only the values sent are checked.
TEST(BatchRows, ValuesSentMustBeUtf8) {
  struct Case {
    std::string_view name;
    QueryKind query;
    Cells fields;
    std::string_view refusal;  // empty: the row asks
  };
  // The case with bad bytes in first_name, country and ip expects first_name alone: one column is
  // named, the first of those sent. A bad full_name beside a good first_name passes for Gender,
  // because that cell is not part of the request.
  const std::vector<Case> cases = {
      {"gender: Windows-1252 first name",
       QueryKind::Gender,
       {"Jos\xe9", "", "", "ES", "", ""},
       "first_name"},
      {"gender: narrowing cell",
       QueryKind::Gender,
       {"Anna", "", "", "\xc5land", "", ""},
       "country"},
      {"gender: first in column order",
       QueryKind::Gender,
       {"Jos\xe9", "", "", "\xc5land", "", "\xff"},
       "first_name"},
      {"gender: a full name not sent is not checked",
       QueryKind::Gender,
       {"Anna", "Anna M\xfcller", "", "", "", ""},
       ""},
      {"gender: UTF-8 passes", QueryKind::Gender, {"Jos\xc3\xa9", "", "", "", "", ""}, ""},
      {"origin: every identifier is sent",
       QueryKind::Origin,
       {"Anna", "", "m\xfcller@example.com", "", "", ""},
       "email"},
      {"origin: narrowing is not sent",
       QueryKind::Origin,
       {"Anna", "", "", "\xc5land", "", ""},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare(c.query, kAll, c.fields);
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(prepared->cells, c.fields) << "the row keeps its bytes for the output";
    if (c.refusal.empty()) {
      EXPECT_TRUE(prepared->request.ok());
      // The checks below read the request's failure, which a row that asks does not have.
      continue;
    }
    ASSERT_FALSE(prepared->request.ok());
    EXPECT_EQ(
        prepared->request.failure().message,
        "Error: not valid UTF-8 in \"" + std::string(c.refusal) + "\": save the file as CSV UTF-8");
  }
}

// Two fields under three columns gain an empty third cell, so the output stays aligned with the
// header, and the empty country is left out of the body. Four fields under three columns cannot be
// matched to names, so the record is refused rather than cut.
TEST(BatchRows, ShortRowsArePaddedLongRowsAreMalformed) {
  const Cells header = {"note", "first_name", "country"};
  auto shortRow = prepare(QueryKind::Gender, header, {"x", "Anna"});
  ASSERT_TRUE(shortRow.ok());
  EXPECT_EQ(shortRow->cells, (Cells{"x", "Anna", ""}));
  ASSERT_TRUE(shortRow->request.ok());
  EXPECT_EQ(shortRow->request->body, R"({"first_name":"Anna"})");

  // A row too short to reach the identifier column asks nothing.
  auto shorter = prepare(QueryKind::Gender, header, {"x"});
  ASSERT_TRUE(shorter.ok());
  EXPECT_FALSE(shorter->request.ok());

  auto longRow = prepare(QueryKind::Gender, header, {"x", "Anna", "DE", "extra"}, 7);
  ASSERT_FALSE(longRow.ok());
  // Comparing the whole CsvError checks that the line number given to prepare, 7, comes through
  // with the message.
  EXPECT_EQ(longRow.failure(), (CsvError{7, "the row has 4 fields, the header 3"}));
  EXPECT_EQ(malformedInputMessage(longRow.failure()),
            "Error: malformed CSV at line 7: the row has 4 fields, the header 3");
}

// A row of empty cells, as a spreadsheet leaves after its data (",,", or
// fewer delimiters than the header has), is blank: it asks nothing and is
// no failure. A cell of blanks is not empty.
TEST(BatchRows, ARowOfEmptyCellsIsBlank) {
  const Cells header = {"id", "first_name", "country"};
  struct Case {
    std::string_view name;
    Cells fields;
    bool blank;
  };
  // The single empty field shows that blankness does not depend on the width of the record: it is
  // padded to three cells and still blank. An id or a space is enough to make a row count as not
  // blank.
  const Case cases[] = {
      {"every cell empty", {"", "", ""}, true}, {"fewer cells, all empty", {""}, true},
      {"an id only", {"7", "", ""}, false},     {"a space", {"", " ", ""}, false},
      {"a name", {"", "Anna", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = prepare(QueryKind::Origin, header, c.fields);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(row->blank, c.blank);
    EXPECT_EQ(row->cells.size(), header.size());
    if (c.blank) {
      EXPECT_FALSE(row->request.ok());
      // The empty message tells a blank row from one that lacks an identifier, whose message must
      // not be empty.
      EXPECT_EQ(row->request.failure().message, "");
    }
  }
  // Not blank, and not asked: the row fails for want of a name.
  const auto idOnly = prepare(QueryKind::Gender, header, {"7", "", ""});
  ASSERT_FALSE(idOnly->request.ok());
  EXPECT_NE(idOnly->request.failure().message, "");
}

// The refusal lists the header's names in quotes with spaces between them, so "a,b" reads as one
// name. A line break inside a name is written as an escape, which keeps the message on one line.
// Full_Name is accepted, as case does not matter.
TEST(BatchRows, HeaderWithoutIdentifierIsRefusedWithItsNames) {
  struct Case {
    Cells header;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {{"name", "country"},
       "Error: the header names none of the columns first_name, full_name and email; it has: "
       "\"name\" \"country\""},
      {{"first name", "a,b", "line\nbreak"},
       "Error: the header names none of the columns first_name, full_name and email; it has: "
       "\"first name\" \"a,b\" \"line\\nbreak\""},
      {{"x", "Full_Name"}, std::nullopt},
      {{"email"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Expected<void> checked = checkHeader(c.header, findInputColumns(c.header));
    EXPECT_EQ(checked.ok(), !c.problem);
    if (!checked) {
      // The message is compared with the optional itself, so a header refused against expectation
      // is reported as a mismatch instead of reading an empty optional.
      EXPECT_EQ(checked.failure().message, c.problem);
      EXPECT_EQ(checked.failure().status, 1);
    }
  }
}

// The key is the method, the path and the body joined by spaces. The three others each differ from
// the first request in one of these parts, and a change of case in the name is enough to make
// another key.
TEST(BatchRows, KeysAreEqualExactlyForTheSameRequest) {
  const BatchRequest gender{"POST", "/v2/gender", R"({"first_name":"Anna"})"};
  EXPECT_EQ(requestKey(gender), R"(POST /v2/gender {"first_name":"Anna"})");
  const BatchRequest other[] = {
      {"POST", "/v2/country-of-origin", gender.body},
      {"GET", gender.path, gender.body},
      {"POST", gender.path, R"({"first_name":"anna"})"},
  };
  for (const BatchRequest& request : other) EXPECT_NE(requestKey(request), requestKey(gender));

  // The same identifier from different columns order makes the same body.
  auto a = prepare(QueryKind::Gender, {"first_name", "country"}, {"Anna", "DE"});
  auto b = prepare(QueryKind::Gender, {"country", "FIRST_NAME", "note"}, {"DE", "Anna", "x"});
  // The order matters: each row is tested before its request is reached through it, and both
  // requests before they are dereferenced below.
  ASSERT_TRUE(a.ok() && a->request.ok() && b.ok() && b->request.ok());
  // Both rows give the body {"country":"DE","first_name":"Anna"}: neither the order of the
  // columns, nor the case of their names, nor the extra note column reaches the key.
  EXPECT_EQ(requestKey(*a->request), requestKey(*b->request));
}

}  // namespace
