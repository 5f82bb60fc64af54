/*
 * Checks how Forest nests flat rows and what the region made by NewTree renders as JSON. The pure
 * cases go from rows through Forest to JSON text, which is parsed again and printed as a short
 * shape such as "1(2 3) 4", so they cover the encoding as well as the nesting. The database case
 * renders one region twice. Its second expectation rests on the settings row that the first half
 * inserted and an update then changed.
 */
#include "muro/pkg/region/tree/tree.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/value.h"
#include "muro/testing/render_test.h"

namespace muro::region::tree {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c7";

// The tree as "id(children...)", roots separated by blanks, from its JSON.
std::string Shape(const common::json::Value& nodes) {
  std::string out;
  // A value that is no array, null included, reads as the empty text, which is what the case
  // without rows expects.
  if (nodes.GetArray() == nullptr) return out;
  for (const common::json::Value& n : *nodes.GetArray()) {
    const common::json::Value::Object& o = *n.GetObject();
    if (!out.empty()) out += ' ';
    // The label follows the id directly: id "1" with label "b" reads "1b", and an empty label
    // leaves the id alone.
    out += *o.at("id").GetString() + *o.at("label").GetString();
    // Null children print no parentheses, so a leaf reads "2", while an empty array would read
    // "2()".
    if (const common::json::Value& children = o.at("children"); !children.is_null()) {
      out += "(" + Shape(children) + ")";
    }
  }
  return out;
}

// Every row is added before the one Build call. A failed encode or parse comes back as text, so
// the comparison fails and shows the message.
std::string Shape(const std::vector<TreeRow>& rows) {
  Forest forest;
  for (const TreeRow& r : rows) forest.Add(r);
  forest.Build();
  auto text = common::json::Encode(forest);
  if (!text) return "error: " + text.error().text();
  auto parsed = common::json::Parse(*text);
  if (!parsed) return "error: " + parsed.error().text();
  return Shape(*parsed);
}

// Row 4 names parent 9, which has no row, and so becomes a root. Rows 5 and 6 name each other and
// hang from no root, so they are left out. With a repeated id the later label wins for each of its
// places: "2a" and "2b" give "2b 2b".
TEST(BuildTreeTest, Shapes) {
  struct Case {
    const char* name;
    std::vector<TreeRow> rows;
    const char* want;
  } cases[] = {
      {"roots and children in row order", {{"1", "", "", ""}, {"2", "1", "", ""}, {"3", "1", "", ""}, {"4", "9", "", ""}},
       "1(2 3) 4"},
      {"four children and three grandchildren, their rows interleaved",
       {{"1", "", "", ""}, {"2", "1", "", ""}, {"3", "1", "", ""}, {"6", "3", "", ""}, {"4", "1", "", ""},
        {"7", "3", "", ""}, {"5", "1", "", ""}, {"8", "3", "", ""}, {"9", "", "", ""}},
       "1(2 3(6 7 8) 4 5) 9"},
      {"own parent stays out", {{"1", "", "", ""}, {"2", "2", "", ""}}, "1"},
      {"a cycle stays out", {{"1", "", "", ""}, {"5", "6", "", ""}, {"6", "5", "", ""}}, "1"},
      {"repeated id closing a cycle does not recurse",
       {{"1", "", "a", ""}, {"2", "1", "", ""}, {"1", "2", "b", ""}}, "1b(2)"},
      {"repeated id stands once per row", {{"1", "", "", ""}, {"2", "1", "a", ""}, {"2", "1", "b", ""}}, "1(2b 2b)"},
      {"no rows", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Shape(c.rows), c.want) << c.name;
}

class TreeTest : public muro::testing::RenderTest {};

TEST_F(TreeTest, LabelsAndLinks) {
  // The value is set before the first render, yet selectedNode stays empty there, because no
  // node_item names P1_NODE until the update below.
  session_.Put("P1_NODE", "2");
  // The quoted column names keep their upper case and so match the column names stored in
  // cmp.t_trees. Dollar quotes let the query hold single quotes undoubled.
  AddRegion(kRegion, "tree", "TREE",
            R"($$select * from (values (1, null, '<i>a</i>', 'javascript:alert(1)'), (2, 1, '&SESSION.', '/content/3'))
                t("ID", "PARENT", "NAME", "URL")$$)");
  Exec(fmt::format("insert into cmp.t_trees (id, id_page, pkey_col, fkey_col, label_col, link_column, height) "
                   "values ('{}', '{}', 'ID', 'PARENT', 'NAME', 'URL', '200px')",
                   kRegion, muro::testing::kRenderPage));
  EXPECT_EQ(RenderJson(NewTree(), kRegion),
            R"({"items":[{"id":"1","parent":"","label":"\u0026lt;i\u0026gt;a\u0026lt;/i\u0026gt;",)"
            R"("children":[{"id":"2","parent":"1","label":"\u0026amp;SESSION.","children":null,)"
            R"("href":"/content/3"}],"href":""}],"selectedNode":"","useStorage":true,"settings":{"height":"200px"}})");

  // The fixed link now wins over link_column, which is still set, and its &P1_NODE. becomes 2 for
  // both rows. A null height drops out of the settings.
  Exec(fmt::format("update cmp.t_trees set link = '/content/4?n=&P1_NODE.', node_item = 'P1_NODE', height = null, "
                   "pkey_col = 'NO_SUCH' where id = '{}'",
                   kRegion));
  EXPECT_EQ(RenderJson(NewTree(), kRegion),
            R"({"items":[{"id":"1","parent":"","label":"\u0026lt;i\u0026gt;a\u0026lt;/i\u0026gt;",)"
            R"("children":[{"id":"2","parent":"1","label":"\u0026amp;SESSION.","children":null,)"
            R"("href":"/content/4?n=2"}],"href":"/content/4?n=2"}],"selectedNode":"2","useStorage":false,)"
            R"("settings":{}})");
}

}  // namespace
}  // namespace muro::region::tree
