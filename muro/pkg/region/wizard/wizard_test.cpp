/*
 * Renders one wizard region against the test database, first without a list and then with one.
 * Both renders share the rows inserted at the start; only the region's id_list changes between
 * them.
 */
#include "muro/pkg/region/wizard/wizard.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::wizard {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c5";

class WizardTest : public muro::testing::RenderTest {};

TEST_F(WizardTest, Steps) {
  // The explicit ids let id_list and id_parent refer to 1. In the format string '{{20}}' yields
  // the array literal '{20}'. Street is a child of Address and must not appear among the steps.
  Exec(fmt::format(R"(
      insert into list.t_lists (id, name, list_type, id_source) overriding system value
      values (1, 'steps', 'STATIC', {0});
      insert into list.t_list_items (id, id_list, id_parent, name, target, current_for_pages, display_sequence,
                                     id_source)
      overriding system value
      values (1, 1, null, 'Address', '/content/20', '{{20}}', 1, {0}),
             (2, 1, 1, 'Street', null, null, 1, {0}),
             (3, 1, null, 'Payment', '/content/21', null, 2, {0});)",
                   source_));
  AddRegion(kRegion, "steps", "WIZARD", "null");
  Exec(fmt::format("insert into cmp.t_wizard (id, id_page, clickable, orientation) values ('{}', '{}', true, 'h')",
                   kRegion, muro::testing::kRenderPage));
  // Page 20 is in Address's current_for_pages, so that step is current; Payment has null there and
  // is not.
  session_.Put("PAGE", "20");

  Exec(fmt::format("update region.t_regions set id_list = null where id = '{}'", kRegion));
  EXPECT_NE(RenderJson(NewWizard(), kRegion).find("error: "), std::string::npos) << "a wizard without a list";

  Exec(fmt::format("update region.t_regions set id_list = 1 where id = '{}'", kRegion));
  // label_display was never inserted, so it renders as null.
  EXPECT_EQ(RenderJson(NewWizard(), kRegion),
            R"({"wizard":[{"text":"Address","href":"/content/20","current":true},)"
            R"({"text":"Payment","href":"/content/21","current":false}],)"
            R"("settings":{"clickable":true,"labelDisplay":null,"orientation":"h"}})");
}

}  // namespace
}  // namespace muro::region::wizard
