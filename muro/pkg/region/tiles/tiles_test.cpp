/*
 * Renders a tiles region from settings stored in the database and compares the complete JSON, once
 * for a query with one row and once for one with none.
 */
#include "muro/pkg/region/tiles/tiles.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::tiles {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c6";

class TilesTest : public muro::testing::RenderTest {};

TEST_F(TilesTest, OneTilePerRow) {
  // Gives the token in the test data a value, so a substitution would put Ann where the expected
  // title keeps P1_NAME.
  session_.Put("P1_NAME", "Ann");
  AddRegion(kRegion, "tiles", "TILES", "null");
  // Neither query returns a column NO_SUCH, so no icon is expected.
  Exec(fmt::format("insert into cmp.t_tiles (id, id_page, theme, columns, view, align, icon_contrast, title_column, "
                   "text_column, desc_column, icon_column, color_column) values ('{}', '{}', 'light', '3', 'grid', "
                   "'left', false, 'TITLE', 'TXT', 'DESCR', 'NO_SUCH', 'COLOR')",
                   kRegion, muro::testing::kRenderPage));
  struct Case {
    const char* name;
    const char* sql;
    const char* want;
  } cases[] = {
      {"data escaped, never substituted; a missing column and NULL give no part",
       R"($$select '<b>&P1_NAME.</b>' as "TITLE", 'x' as "TXT", null as "DESCR", 'red" x="1' as "COLOR"$$)",
       R"({"theme":"light","view_type":"grid","align":"left","columns":"3","contrast_icons":false,)"
       R"("items":[{"title":"\u0026lt;b\u0026gt;\u0026amp;P1_NAME.\u0026lt;/b\u0026gt;","text":"x",)"
       R"("color":"red\u0026#34; x=\u0026#34;1"}]})"},
      {"no rows: an empty list", "$$select 1 where false$$",
       R"({"theme":"light","view_type":"grid","align":"left","columns":"3","contrast_icons":false,"items":[]})"},
  };
  for (const Case& c : cases) {
    SetSource(kRegion, c.sql);
    EXPECT_EQ(RenderJson(NewTiles(), kRegion), c.want) << c.name;
  }
}

}  // namespace
}  // namespace muro::region::tiles
