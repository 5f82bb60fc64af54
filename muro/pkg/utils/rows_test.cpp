/*
 * Tests the row helpers on results built in memory by MakeRows, so no database is needed. One
 * group follows RowValues and RowsToMaps, where values keep a type name; the other fills the
 * Comment record through ScanRowsToSlice and checks both the records and the error texts. ScanInto
 * is called directly for doubles.
 */
#include "muro/pkg/utils/rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/testing/status_matchers.h"

namespace muro::utils {
namespace {

Rows MakeRows(std::vector<std::string> columns, std::vector<std::string> types,
              std::vector<std::vector<Text>> rows) {
  Rows r;
  r.columns = std::move(columns);
  r.type_names = std::move(types);
  r.rows = std::move(rows);
  return r;
}

TEST(RowValuesTest, ValuesCarryTheirColumnTypes) {
  Rows rows = MakeRows({"id", "name"}, {"INT4", "TEXT"}, {{"1", "a"}, {"2", std::nullopt}});
  std::vector<Value> v = RowValues(rows, 1);
  ASSERT_EQ(v.size(), 2u);
  // The parentheses around Value{...} keep the macro from taking the comma inside the braces as
  // the end of an argument.
  EXPECT_EQ(v[0], (Value{"2", "INT4"}));
  EXPECT_EQ(v[1], (Value{std::nullopt, "TEXT"}));
  EXPECT_EQ(ToString(v[1]), "");
}

TEST(RowsToMapsTest, NoRowsGiveAnEmptyList) {
  Rows rows = MakeRows({"id"}, {"INT4"}, {});
  EXPECT_TRUE(RowsToMaps(rows).empty());
}

TEST(RowsToMapsTest, BytesArriveAsTextOthersAsSent) {
  // The two "n" columns differ in type as well as value, so the check below shows that both come
  // from the later one.
  Rows rows = MakeRows({"data", "n", "flag", "n"}, {"BYTEA", "NUMERIC", "BOOL", "INT4"},
                       {{"\\x4869", "1.5", "t", "7"}, {std::nullopt, std::nullopt, "f", "8"}});
  auto maps = RowsToMaps(rows);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].at("data"), (Value{"Hi", "TEXT"}));
  EXPECT_EQ(maps[0].at("flag"), (Value{"t", "BOOL"}));
  // A repeated column name keeps the later column.
  EXPECT_EQ(maps[0].at("n"), (Value{"7", "INT4"}));
  EXPECT_EQ(maps[1].at("data"), (Value{std::nullopt, "TEXT"}));
  // Four columns give three keys, as "n" occurs twice.
  EXPECT_EQ(maps[0].size(), 3u);
}

struct Comment {
  std::optional<std::string> name;
  std::optional<std::string> upper;  // tagged "Name": never filled
  std::optional<std::string> text;
  std::optional<std::string> ignored;
  std::string title;
  // Starting at -1 tells a field that no column filled from one that received a 0.
  int64_t count = -1;
  std::optional<bool> flag;

  // The member `ignored` is tied both to the earlier "comment" field and to the "-" field, so if
  // it stays empty, both were passed over.
  static constexpr auto kDbFields = std::tuple{
      Db("name", &Comment::name),       Db("Name", &Comment::upper),  Db("comment", &Comment::ignored),
      Db("comment", &Comment::text),  // the later field of a tag is filled
      Db("-", &Comment::ignored),       Db("title", &Comment::title), Db("count", &Comment::count),
      Db("flag", &Comment::flag),
  };
};

TEST(ScanRowsToSliceTest, ColumnsFillFieldsByLowerCasedName) {
  // In the second row the title is "\\x", a byte string of no bytes. It is not NULL, so a field
  // that is not optional accepts it and becomes empty.
  Rows rows = MakeRows({"NAME", "Comment", "extra", "-", "title", "count", "flag"},
                       {"VARCHAR2", "TEXT", "TEXT", "TEXT", "BYTEA", "INT8", "BOOL"},
                       {{"Ann", "hi", "dropped", "x", "\\x4142", "3", "t"},
                        {std::nullopt, std::nullopt, "dropped", "x", "\\x", "0", std::nullopt}});
  std::vector<Comment> out;
  ASSERT_OK(ScanRowsToSlice(rows, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "Ann");
  EXPECT_EQ(out[0].upper, std::nullopt);
  EXPECT_EQ(out[0].text, "hi");
  EXPECT_EQ(out[0].ignored, std::nullopt);
  EXPECT_EQ(out[0].title, "AB");
  EXPECT_EQ(out[0].count, 3);
  EXPECT_EQ(out[0].flag, true);
  EXPECT_EQ(out[1].name, std::nullopt);
  EXPECT_EQ(out[1].title, "");
  // The 0 comes from the column; an unfilled count would still be -1.
  EXPECT_EQ(out[1].count, 0);
  EXPECT_EQ(out[1].flag, std::nullopt);
}

TEST(ScanRowsToSliceTest, FieldWithoutColumnKeepsItsEmptyValue) {
  Rows rows = MakeRows({"title"}, {"TEXT"}, {{"t"}});
  std::vector<Comment> out;
  ASSERT_OK(ScanRowsToSlice(rows, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, std::nullopt);
  EXPECT_EQ(out[0].count, -1);
}

TEST(ScanRowsToSliceTest, ConversionErrorsNameTheColumnAndKeepEarlierRecords) {
  struct Case {
    const char* name;
    Text title;
    Text count;
    std::string want;
  };
  // The first text names the column "TITLE", as the result spells it, although the field was found
  // by the lowered name. Indexes count from 0, so count is column 1.
  const Case cases[] = {
      {"null into a text field", std::nullopt, "1",
       R"(sql: Scan error on column index 0, name "TITLE": converting NULL to string is unsupported)"},
      {"text into an integer", "t", "1x",
       R"(sql: Scan error on column index 1, name "count": converting INT8 "1x" to int64: invalid syntax)"},
      {"two signs", "t", "+-5",
       R"(sql: Scan error on column index 1, name "count": converting INT8 "+-5" to int64: invalid syntax)"},
      {"integer out of range", "t", "99999999999999999999",
       R"(sql: Scan error on column index 1, name "count": converting INT8 "99999999999999999999" to int64: value out of range)"},
  };
  for (const Case& c : cases) {
    // The bad row stands between two good ones: the first record must remain, and the third must
    // not be added after the error.
    Rows rows = MakeRows({"TITLE", "count"}, {"TEXT", "INT8"}, {{"first", "1"}, {c.title, c.count}, {"third", "3"}});
    std::vector<Comment> out;
    auto st = ScanRowsToSlice(rows, out);
    ASSERT_ERROR_TEXT(st, c.want) << c.name;
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].title, "first") << c.name;
  }
}

// "+-1.5" is refused by the sign check in ScanDouble, while "--1.5" and the empty text are refused
// by from_chars itself. For rows that must fail, `want` is not compared.
TEST(ScanIntoTest, FloatsTakeOneSignAtMost) {
  struct Case {
    const char* text;
    bool ok;
    double want;
  } cases[] = {
      {"+1.5", true, 1.5},
      {"-1.5", true, -1.5},
      {"1e3", true, 1000},
      {"+-1.5", false, 0},
      {"--1.5", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    double d = 0;
    auto st = ScanInto(Value{c.text, "FLOAT8"}, d);
    EXPECT_EQ(st.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace muro::utils
