/*
 * Renders seeded PAGE_NAV regions, plus an id that no region has, and compares the resulting JSON
 * or error text. SetUp writes a page, two lists and two regions, and Render then runs a new
 * renderer over them, so the rows must exist before it is called. The PAGE value in the session is
 * what makes an item listed for page 10 come out as current.
 */
#include "muro/pkg/region/navigation/navigation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/pg/tx.h"
#include "muro/testing/page_request_test.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::navigation {
namespace {

constexpr const char* kPage = "00000000-0000-4000-8000-000000000010";
constexpr const char* kNav = "00000000-0000-4000-8000-0000000000a1";
constexpr const char* kEmptyNav = "00000000-0000-4000-8000-0000000000a2";

class NavigationTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so this one has
    // to stop by itself before it uses what the base prepared.
    if (IsSkipped() || HasFatalFailure()) return;
    // Doubled braces survive the formatting as single ones: '{{10}}' reaches the database as the
    // array '{10}'. The ids are forced so that item 2 can name item 1 as its parent and the
    // regions can name lists 1 and 2.
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode) values ('{1}', 10, 'Form', 'SIDEBAR');
        insert into list.t_lists (id, name, list_type, id_source) overriding system value
        values (1, 'menu', 'STATIC', {0}), (2, 'empty', 'STATIC', {0});
        insert into list.t_list_items (id, id_list, id_parent, name, target, current_for_pages, display_sequence,
                                       id_source)
        overriding system value
        values (1, 1, null, 'Orders', '/content/10', '{{10}}', 1, {0}),
               (2, 1, 1, 'Open', '/content/11', null, 1, {0});
        insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source, id_list)
        values ('{2}', '{1}', 'body', 1, 'nav', 'PAGE_NAV', {0}, 1),
               ('{3}', '{1}', 'body', 2, 'empty_nav', 'PAGE_NAV', {0}, 2);)",
                     source_, kPage, kNav, kEmptyNav));
    session_.Put("PAGE", "10");
  }

  // A failed render is told apart from JSON by the prefix "error: ".
  std::string Render(const char* region_id) {
    std::unique_ptr<component::Renderer> r = NewList();
    if (auto st = r->Render(rq_, region_id, session_, *tx_); !st) return "error: " + st.error().text();
    std::string out;
    common::json::Writer w(out);
    r->WriteJson(w);
    return w.status() ? out : w.status().error().text();
  }
};

TEST_F(NavigationTest, Render) {
  struct Case {
    const char* name;
    const char* region_id;
    std::string want;
  } cases[] = {
      {"list of the region", kNav,
       R"({"items":[{"name":"Orders","tooltip":"","icon":"","href":"/content/10","separated":false,"current":true,)"
       R"("children":[{"name":"Open","tooltip":"","icon":"","href":"/content/11","separated":false,)"
       R"("current":false}]}]})"},
      {"empty list", kEmptyNav, R"({"items":null})"},
      {"no such region", "00000000-0000-4000-8000-0000000000ff", "error: no rows in result set"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.region_id), c.want) << c.name;
}

}  // namespace
}  // namespace muro::region::navigation
