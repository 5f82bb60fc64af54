/*
 * Renders a cards region from a small static list in the database and compares the whole JSON
 * text, first with entries and then with the list emptied.
 */
#include "muro/pkg/region/cards/cards.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::cards {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c4";

class CardsTest : public muro::testing::RenderTest {};

TEST_F(CardsTest, TopLevelEntriesOnly) {
  // "Open" has "Orders" as its parent, so it must not become a card. The overriding clause lets
  // the rows take fixed ids, which the parent and list references rely on.
  Exec(fmt::format(R"(
      insert into list.t_lists (id, name, list_type, id_source) overriding system value
      values (1, 'cards', 'STATIC', {0});
      insert into list.t_list_items (id, id_list, id_parent, name, target, icon, attribute_01, attribute_02,
                                     display_sequence, id_source)
      overriding system value
      values (1, 1, null, 'Orders', '/content/5', 'fa-box', 'All orders', '3', 1, {0}),
             (2, 1, 1, 'Open', '/content/6', null, null, null, 1, {0}),
             (3, 1, null, 'Help', null, null, null, null, 2, {0});)",
                   source_));
  Exec(fmt::format("insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source, "
                   "id_list) values ('{0}', '{1}', 'body', 1, 'cards', 'CARDS', {2}, 1);"
                   "insert into cmp.t_cards (id, id_page, theme, columns) values ('{0}', '{1}', 'light', '3')",
                   kRegion, muro::testing::kRenderPage, source_));
  // The colour "3" is attribute_02, not the column count. "Help" has NULL in its other fields, so
  // its card keeps just the title.
  EXPECT_EQ(RenderJson(NewCards(), kRegion),
            R"({"theme":"light","columns":"3","items":[{"title":"Orders","text":"All orders","icon":"fa-box",)"
            R"("href":"/content/5","color":"3"},{"title":"Help"}]})");

  // The list itself remains, so rendering still succeeds and the items turn null.
  Exec("delete from list.t_list_items");
  EXPECT_EQ(RenderJson(NewCards(), kRegion), R"({"theme":"light","columns":"3","items":null})");
}

}  // namespace
}  // namespace muro::region::cards
