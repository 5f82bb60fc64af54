#include "muro/pkg/region/breadcrumb/breadcrumb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/pg/tx.h"
#include "muro/testing/page_request_test.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::breadcrumb {
namespace {

constexpr const char* kPage = "00000000-0000-4000-8000-000000000010";
constexpr const char* kCrumbs = "00000000-0000-4000-8000-0000000000b1";

// The trail Home > Sales > Orders (current on page 5), Sales shown only
// with P1_SHOW set.
class BreadcrumbTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode, page_protection)
        values ('{1}', 10, 'Form', 'SIDEBAR', false),
               (gen_random_uuid(), 5, 'Orders', 'SIDEBAR', true);
        insert into list.t_lists (id, name, list_type, id_source, breadcrumb) overriding system value
        values (1, 'trail', 'STATIC', {0}, true);
        insert into list.t_list_items (id, id_list, id_parent, name, target, current_for_pages, display_sequence,
                                       id_source, condition_type, condition_first)
        overriding system value
        values (1, 1, null, null, '/content/1', null, 1, {0}, null, null),
               (2, 1, 1, 'Sales', null, null, 1, {0}, 'ITEM_IS_NOT_NULL', 'P1_SHOW'),
               (3, 1, 2, 'Orders of &APP_USER.', '/content/5?id=&P1_ID.', '{{5}}', 1, {0}, null, null),
               (4, 1, 1, 'Elsewhere', null, '{{6}}', 2, {0}, null, null);
        insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source, id_list)
        values ('{2}', '{1}', 'top', 1, 'crumbs', 'BREADCRUMBS', {0}, 1);)",
                     source_, kPage, kCrumbs));
    session_.salt = std::string(32, 'k');
    session_.Put("APP_USER", "<i>");
    session_.Put("P1_ID", "7");
  }

  std::string Render() {
    std::unique_ptr<component::Renderer> r = NewBreadcrumb();
    if (auto st = r->Render(rq_, kCrumbs, session_, *tx_); !st) return "error: " + st.error().text();
    std::string out;
    common::json::Writer w(out);
    r->WriteJson(w);
    return w.status() ? out : w.status().error().text();
  }

  std::string Cs(std::string_view signing_text) const { return cs::ComputeHex(signing_text, session_.salt); }
};

TEST_F(BreadcrumbTest, Trail) {
  const std::string orders = R"({"text":"Orders of \u003ci\u003e","href":"/content/5?id=7\u0026cs=)" + Cs("id=7") +
                             R"(","current":true})";
  struct Case {
    const char* name;
    const char* page;
    const char* show;
    std::string want;
  } cases[] = {
      {"whole trail", "5", "y",
       R"({"breadcrumbs":[{"text":null,"href":"/content/1","current":false},)"
       R"({"text":"Sales","href":null,"current":false},)" +
           orders + "]}"},
      {"crumb whose condition fails left out", "5", "",
       R"({"breadcrumbs":[{"text":null,"href":"/content/1","current":false},)" + orders + "]}"},
      {"no current entry", "10", "y", R"({"breadcrumbs":null})"},
      {"no page", "", "y", R"({"breadcrumbs":null})"},
  };
  for (const Case& c : cases) {
    session_.Put("PAGE", c.page);
    session_.Put("P1_SHOW", c.show);
    EXPECT_EQ(Render(), c.want) << c.name;
  }
}

TEST_F(BreadcrumbTest, FailingConditionEndsTheRender) {
  Exec("update list.t_list_items set condition_type = 'SQL_EXPRESSION', condition_first = '1/0 = 1' where id = 2");
  session_.Put("PAGE", "5");
  EXPECT_NE(Render().find("division by zero"), std::string::npos);
}

}  // namespace
}  // namespace muro::region::breadcrumb
