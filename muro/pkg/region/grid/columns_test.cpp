/*
 * Tests the parts of the grid columns that need no database: the JSON sent to the browser, the
 * parsing of list settings and the shape of a lookup column. Columns are built by hand, converted
 * and compared with complete JSON texts, so a change in field order, key names or omitted keys
 * fails a case.
 */
#include "muro/pkg/region/grid/columns.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/json.h"
#include "common/testing/status_matchers.h"

namespace muro::region::grid {
namespace {

// Returns the error text when encoding fails, so the comparison fails with the reason in its
// output.
std::string Json(const GridColumn& g) {
  auto text = common::json::Encode(g);
  return text ? *text : text.error().text();
}

TEST(GridColumnTest, Json) {
  struct Case {
    const char* name;
    Column column;
    std::string want;
  };
  Column plain;
  plain.column_id = "c1";
  // The columns are built up by copying: `masked` starts from `date` and so has both a mask and
  // the "DATE" type, which is what lets its case show which one wins.
  Column date = plain;
  date.data_type = "DATE";
  Column masked = date;
  masked.format_mask = "DD.MM.YYYY";
  masked.js_settings = R"({"w":1})";
  Column sw = plain;
  sw.col_type = "SWITCH";
  // Four different texts, so any mix-up of label and value or of on and off changes the JSON.
  sw.property01 = "Y";
  sw.property02 = "Yes";
  sw.property03 = "N";
  sw.property04 = "No";
  Column box = plain;
  box.col_type = "CHECKBOX";
  box.property01 = "1";
  box.property02 = "0";
  Column hidden = plain;
  hidden.col_type = "HIDDEN";
  hidden.heading = "Id";
  hidden.heading_align = "left";
  hidden.primary_key = true;
  hidden.read_only = true;
  // A single entry is enough to turn "list" from null into an array.
  hidden.lov_value = {{"A", "1"}};
  // Shared by the cases that leave these fields at their defaults. The hidden column sets several
  // of them and spells out its own text.
  const std::string rest_plain =
      R"("heading":{"name":"","align":""},"align":"","hidden":false,"primaryKey":false,"readonly":false,)"
      R"("required":false,)";
  const Case cases[] = {
      // NULL texts and flags go out as "" and false; no list is null.
      {"plain", plain,
       R"({"id":"c1","name":"","staticID":"","columnType":"","dataType":"",)" + rest_plain +
           R"("appearence":{},"default":"","list":null})"},
      {"date without mask", date,
       R"({"id":"c1","name":"","staticID":"","columnType":"","dataType":"DATE",)" + rest_plain +
           R"("appearence":{"format":"YYYY-MM-DD"},"default":"","list":null})"},
      {"the mask wins", masked,
       R"({"id":"c1","name":"","staticID":"","columnType":"","dataType":"DATE",)" + rest_plain +
           R"("appearence":{"format":"DD.MM.YYYY","jsSettings":{"w":1}},"default":"","list":null})"},
      {"switch", sw,
       R"({"id":"c1","name":"","staticID":"","columnType":"SWITCH","dataType":"",)" + rest_plain +
           R"("appearence":{},"default":"","list":null,)"
           R"("settings":{"onLabel":"Yes","onValue":"Y","offLabel":"No","offValue":"N"}})"},
      {"checkbox", box,
       R"({"id":"c1","name":"","staticID":"","columnType":"CHECKBOX","dataType":"",)" + rest_plain +
           R"("appearence":{},"default":"","list":null,"settings":{"checked":"1","unchecked":"0"}})"},
      {"hidden key with a list", hidden,
       R"({"id":"c1","name":"","staticID":"","columnType":"HIDDEN","dataType":"",)"
       R"("heading":{"name":"Id","align":"left"},"align":"","hidden":true,"primaryKey":true,"readonly":true,)"
       R"("required":false,"appearence":{},"default":"","list":[{"display":"A","value":"1"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(ToGridColumn(c.column)), c.want) << c.name;
}

TEST(ListSettingsTest, Parse) {
  // `value()` opens the Result, so this checks for missing settings. The last three checks leave
  // it out and test that the parse itself fails.
  EXPECT_FALSE(ParseListSettings(std::nullopt).value());
  EXPECT_FALSE(ParseListSettings("null").value());
  // The key "x" has no field and must not cause an error.
  auto ls = ParseListSettings(R"({"clearOption":true,"clearText":"None","clearToEmpty":false,"x":1})");
  ASSERT_OK(ls);
  ASSERT_TRUE(ls->has_value());
  EXPECT_TRUE((*ls)->clear_option);
  EXPECT_EQ((*ls)->clear_text, "None");
  EXPECT_FALSE(ParseListSettings("[1]"));
  // An object with the right key but a number where a text belongs is refused by the decoder; the
  // unclosed brace below already fails in the parser.
  EXPECT_FALSE(ParseListSettings(R"({"clearText":1})"));
  EXPECT_FALSE(ParseListSettings("{"));
}

// The parent has a list query and a source column of its own, so the test shows that neither is
// carried over.
TEST(LookupColumnTest, Shape) {
  Column parent;
  parent.column_id = "61000000-0000-4000-8000-000000000001";
  parent.heading = "Dept";
  parent.lov = "select d, v from t";
  parent.source_column = "DEPT";
  const Column lookup = MakeLookupColumn(parent);
  EXPECT_EQ(lookup.column_id, "dvlov$61000000");
  EXPECT_EQ(lookup.name, "dvlov$61000000");
  EXPECT_EQ(lookup.source_column, "dvlov$61000000");
  EXPECT_EQ(lookup.heading, "Dept");
  EXPECT_EQ(lookup.col_type, "LOOKUP");
  EXPECT_EQ(lookup.data_type, "STRING");
  EXPECT_EQ(lookup.parent_col, parent.column_id);
  EXPECT_FALSE(lookup.lov);
  // The link runs from lookup to parent only; the other direction is set on the parent, not here.
  EXPECT_FALSE(lookup.lookup_col);
}

}  // namespace
}  // namespace muro::region::grid
