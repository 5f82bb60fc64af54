/*
 * Renders one chart region from a database and compares the whole JSON, or the error text, after
 * each change of its settings. The fixture stores a query of two rows and a chart with three
 * series; the tests then alter those stored records and render again with a new renderer. Changes
 * within a test add up, so the order of its steps matters.
 */
#include "muro/pkg/region/chart/chart.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::chart {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c8";

class ChartTest : public muro::testing::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // A skip or fatal failure in the base SetUp does not end this function, so it has to return by
    // itself before it writes to the database.
    if (IsSkipped() || HasFatalFailure()) return;
    // Tue has a NULL quantity, which must be drawn as 0, and N is the one integer column, there to
    // provoke the type error.
    AddRegion(kRegion, "chart", "CHART",
              R"($$select * from (values ('Mon', 1.5::numeric, 2::numeric, 7), ('Tue', null, 3.25, 8))
                  t("DAY", "QTY", "PRICE", "N")$$)");
    // Nothing here sets P1_SHOW, so the condition of series 2 fails. Series 2 and 3 read the same
    // column, so only the name tells which of them was drawn.
    Exec(fmt::format(R"(
        insert into cmp.t_charts (id, id_page, chart_type, category_column, dynamic_load, width)
        values ('{0}', '{1}', 'BAR', 'DAY', false, 400);
        insert into cmp.t_chart_series (id_region, id_page, seq, name, value_column, condition_type, condition_first)
        values ('{0}', '{1}', 1, 'Quantity', 'QTY', null, null),
               ('{0}', '{1}', 2, 'Hidden', 'PRICE', 'ITEM_IS_NOT_NULL', 'P1_SHOW'),
               ('{0}', '{1}', 3, 'Price', 'PRICE', null, null);)",
                     kRegion, muro::testing::kRenderPage));
  }
};

TEST_F(ChartTest, Drawings) {
  // An update stays in force for the cases after it. The last case, for example, still has 'NOPE'
  // as the first series' column, so its expected text also shows that a missing category is
  // reported ahead of a wrong series type.
  struct Case {
    const char* name;
    const char* update;
    bool refresh;
    const char* want;
  } cases[] = {
      {"series whose condition fails is left out; NULL is 0", "", false,
       R"({"type":"BAR","width":400,"chart":{"series":[{"name":"Quantity","data":[1.5,0]},)"
       R"({"name":"Price","data":[2,3.25]}],"categories":["Mon","Tue"]}})"},
      {"dynamic load in the page model: no data", "update cmp.t_charts set dynamic_load = true", false,
       R"({"type":"BAR","width":400,"chart":null})"},
      {"dynamic load rendered by an action", "update cmp.t_charts set dynamic_load = true", true,
       R"({"type":"BAR","width":400,"chart":{"series":[{"name":"Quantity","data":[1.5,0]},)"
       R"({"name":"Price","data":[2,3.25]}],"categories":["Mon","Tue"]}})"},
      {"pie: the first series' column", "update cmp.t_charts set chart_type = 'DONUT', dynamic_load = false", false,
       R"({"type":"DONUT","width":400,"chart":{"series":[1.5,0],"labels":["Mon","Tue"]}})"},
      {"donut in lower case is a standard chart", "update cmp.t_charts set chart_type = 'donut'", false,
       R"({"type":"donut","width":400,"chart":{"series":[{"name":"Quantity","data":[1.5,0]},)"
       R"({"name":"Price","data":[2,3.25]}],"categories":["Mon","Tue"]}})"},
      {"integer series refused", "update cmp.t_chart_series set value_column = 'N' where seq = 1", false,
       "error: Series data type must be of type Numeric"},
      {"unknown column reads the first one", "update cmp.t_chart_series set value_column = 'NOPE' where seq = 1",
       false, "error: Series data type must be of type Numeric"},
      {"no category column", "update cmp.t_charts set category_column = null", false,
       "error: Chart category column is empty"},
  };
  for (const Case& c : cases) {
    if (*c.update != '\0') Exec(c.update);
    rq_.proc_type = c.refresh ? "action" : "";
    EXPECT_EQ(RenderJson(NewChart(), kRegion), c.want) << c.name;
  }
}

TEST_F(ChartTest, NoRows) {
  // The literals 1.0 and 2.0 are numeric in PostgreSQL, so the type check passes even without a
  // row; the data and the categories are then null, not [].
  SetSource(kRegion, R"($$select 'x' as "DAY", 1.0 as "QTY", 2.0 as "PRICE" where false$$)");
  EXPECT_EQ(RenderJson(NewChart(), kRegion),
            R"({"type":"BAR","width":400,"chart":{"series":[{"name":"Quantity","data":null},)"
            R"({"name":"Price","data":null}],"categories":null}})");
  Exec("update cmp.t_charts set chart_type = 'DONUT'");
  EXPECT_EQ(RenderJson(NewChart(), kRegion), R"({"type":"DONUT","width":400,"chart":{"series":null,"labels":null}})");
}

}  // namespace
}  // namespace muro::region::chart
