// The grid's region, grid and column rows read from a repository, and the
// default values of columns on a data source.
#include "muro/pkg/region/grid/columns.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/pg/result.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/testing/page_request_test.h"

namespace muro::region::grid {
namespace {

using common::testing::HasErrorText;

constexpr const char* kColumnsPage = "00000000-0000-4000-8000-000000000021";
// The grid whose rows are filled in; it owns both columns below.
constexpr const char* kColumnsGrid = "10000000-0000-4000-8000-0000000000a1";
// A region with a grid row but NULL in its optional fields and no columns, for the empty results.
constexpr const char* kBare = "10000000-0000-4000-8000-0000000000a2";
// The "SELECT" column, with display position 1. It is inserted after the switch, so reading it
// first shows that the order comes from the position.
constexpr const char* kList = "61000000-0000-4000-8000-000000000001";
constexpr const char* kSwitch = "61000000-0000-4000-8000-000000000002";

// Gives each test one page with two grids, a filled one and a bare one. The rows go in through
// SQL, so the tests cover the statements and the scanning together.
class GridColumnsTest : public muro::testing::PageRequestTest {
 protected:
  // The base set-up has to run first, since the inserts use the data source id in `source_`.
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base returns only from the base function, so without this
    // check the inserts would still run.
    if (IsSkipped() || HasFatalFailure()) return;
    // Doubled braces are fmt's escape for a literal brace: '{{I,U}}' reaches PostgreSQL as the
    // array '{I,U}', while {0} to {5} are replaced by the arguments. The three authorization ids
    // differ, so that mixing up insert, delete and update shows in a test.
    Exec(fmt::format(R"(
        insert into app.t_authorization_schemes (id, name, id_source)
        values (1, 'inserters', {0}), (2, 'deleters', {0}), (3, 'updaters', {0});
        insert into page.t_pages (id, page_num, page_name, page_mode, page_protection)
        values ('{1}', 21, 'Grid', 'NORMAL', false);
        insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source,
                                      source_text, source_type, source_input)
        values ('{2}', '{1}', 'body', 1, 'emps', 'DATA_GRID', {0}, 'select * from emp where d = $1', 'SQL',
                '{{P_DEPT}}'),
               ('{3}', '{1}', 'body', 2, null, 'DATA_GRID', {0}, null, null, null);
        insert into dg.t_data_grids (id, id_page, editable, edit_operations, insert_auth, delete_auth,
                                     update_auth, toolbar_buttons, download_formats, csv_separator,
                                     download_name)
        values ('{2}', '{1}', true, '{{I,U}}', 1, 2, 3, '{{SAVE,RESET}}', '{{CSV}}', ';', 'emps'),
               ('{3}', '{1}', null, null, null, null, null, null, null, null, null);
        insert into dg.t_dg_columns (id, id_region, column_name, column_display_seq, column_type,
                                     link_target, link_title, link_class, link_icon, source_column,
                                     data_type, js_settings, lov, lov_input, read_only_type,
                                     read_only_first, property_01, condition_type, condition_first)
        values ('{5}', '{2}', 'ON', 2, 'SWITCH', 'T', 'Ti', 'C', 'I', 'ON', 'STRING',
                '{{"clearOption": true}}', null, null, 'ITEM_IS_NULL', 'P_X', 'Y', 'ITEM_IS_NOT_NULL', 'P_Y'),
               ('{4}', '{2}', 'DEPT', 1, 'SELECT', null, null, null, null, 'DEPT', 'NUMBER',
                '{{"clearOption": true, "clearText": "None", "width": 3}}', 'select n, v from d', '{{P_A,P_B}}',
                null, null, null, null, null);)",
                     source_, kColumnsPage, kColumnsGrid, kBare, kList, kSwitch));
  }
};

// Reads both rows of the filled grid, then the bare grid, then an id that the fixture does not
// insert.
TEST_F(GridColumnsTest, RegionAndGridRows) {
  auto region = GetRegionAttributes(rq_, kColumnsGrid, *tx_);
  ASSERT_OK(region);
  EXPECT_EQ(region->page_id, kColumnsPage);
  EXPECT_EQ(region->page_num, 21);
  EXPECT_EQ(region->static_id, "emps");
  EXPECT_EQ(region->source, "select * from emp where d = $1");
  EXPECT_EQ(region->source_type, "SQL");
  EXPECT_EQ(region->source_id, source_);
  EXPECT_EQ(region->input, std::vector<std::string>{"P_DEPT"});

  auto grid = GetAttributes(rq_, kColumnsGrid, *tx_);
  ASSERT_OK(grid);
  EXPECT_EQ(grid->editable, true);
  EXPECT_EQ(grid->edit_operations, (std::vector<std::string>{"I", "U"}));
  // By name, whatever the order of the statement's columns.
  EXPECT_EQ(grid->insert_auth, 1);
  EXPECT_EQ(grid->delete_auth, 2);
  EXPECT_EQ(grid->update_auth, 3);
  EXPECT_EQ(grid->download.csv_separator, ";");
  EXPECT_EQ(grid->download.download_name, "emps");
  EXPECT_EQ(grid->download.download_formats, std::vector<std::string>{"CSV"});

  auto bare = GetAttributes(rq_, kBare, *tx_);
  ASSERT_OK(bare);
  // Tests that the optional is empty, not that it holds false: a NULL flag stays distinguishable
  // from one switched off.
  EXPECT_FALSE(bare->editable);
  // The NULL array of the bare grid comes back as an empty list.
  EXPECT_TRUE(bare->edit_operations.empty());

  // The id is well formed, so the failure comes from the missing row and not from converting the
  // parameter.
  EXPECT_THAT(GetRegionAttributes(rq_, "10000000-0000-4000-8000-0000000000ff", *tx_),
              HasErrorText(common::pg::NoRows().text()));
  EXPECT_THAT(GetAttributes(rq_, "10000000-0000-4000-8000-0000000000ff", *tx_),
              HasErrorText(common::pg::NoRows().text()));
}

// Checks order, list settings, links and both conditions, then the empty list and the failure on
// bad settings. The failing update stays last because it spoils the grid's column list for later
// reads.
TEST_F(GridColumnsTest, Columns) {
  auto cols = GetColumns(rq_, kColumnsGrid, *tx_);
  ASSERT_OK(cols);
  // Has to be fatal, as the references below index into the list.
  ASSERT_EQ(cols->size(), 2u);
  const Column& dept = (*cols)[0];
  const Column& on = (*cols)[1];
  EXPECT_EQ(dept.column_id, kList);
  EXPECT_EQ(dept.page_id, kColumnsPage);  // the region's page, through the view
  EXPECT_EQ(dept.lov, "select n, v from d");
  EXPECT_EQ(dept.lov_input, (std::vector<std::string>{"P_A", "P_B"}));
  // Fatal too: the next lines dereference the optional.
  ASSERT_TRUE(dept.ls);
  EXPECT_TRUE(dept.ls->clear_option);
  // The stored settings also hold "width", a key without a field, and the read accepts it.
  EXPECT_EQ(dept.ls->clear_text, "None");
  // Only "SELECT" columns have list settings, whatever their settings hold.
  EXPECT_FALSE(on.ls);
  EXPECT_EQ(on.link.target, "T");
  EXPECT_EQ(on.link.title, "Ti");
  EXPECT_EQ(on.link.class_name, "C");
  EXPECT_EQ(on.link.icon, "I");
  // The two conditions have different types and items, so exchanging the column prefixes in the
  // scan would fail here.
  EXPECT_EQ(on.read_cond.type, "ITEM_IS_NULL");
  EXPECT_EQ(on.read_cond.first, "P_X");
  EXPECT_EQ(on.cond.type, "ITEM_IS_NOT_NULL");
  EXPECT_EQ(on.property01, "Y");

  // A region without columns is a valid result, unlike a missing region or grid row, which is an
  // error.
  auto none = GetColumns(rq_, kBare, *tx_);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());

  // '[1]' is valid JSON but not an object, so the parser accepts it and the decoder refuses it.
  // The whole read fails although the switch column is intact.
  Exec(fmt::format("update dg.t_dg_columns set js_settings = '[1]' where id = '{}'", kList));
  EXPECT_FALSE(GetColumns(rq_, kColumnsGrid, *tx_));
}

// Runs each default type against a data source transaction, separate from the `tx_` that the
// repository reads use.
TEST_F(GridColumnsTest, DefaultValues) {
  std::unique_ptr<ds::Tx> tx = BeginTx(Ds1());
  ASSERT_NE(tx, nullptr);
  // P_B is not set here, which the first case relies on: its second input must not influence the
  // result.
  session_.Put("P_A", "from item");
  session_.Put("P_EMPTY", "");
  struct Case {
    const char* name;
    std::optional<std::string> type;
    std::optional<std::string> source;
    std::vector<std::string> input;
    std::string want;
  };
  // The wanted text "kept" means that the call did not touch the field, and an empty text that it
  // overwrote it. This separates a NULL static source or a NULL query result, both empty, from a
  // query without rows, which keeps the old value.
  const Case cases[] = {
      {"item", "ITEM", std::nullopt, {"P_A", "P_B"}, "from item"},
      {"item without input", "ITEM", std::nullopt, {}, "kept"},
      {"static", "STATIC", "fixed", {}, "fixed"},
      {"static NULL", "STATIC", std::nullopt, {}, ""},
      {"sql with an input", "SQL", "select $1::text || '!'", {"P_A"}, "from item!"},
      // An empty session value binds NULL.
      {"sql empty input", "SQL", "select coalesce($1, 'was null')", {"P_EMPTY"}, "was null"},
      {"sql text form", "SQL", "select 2.5::float8", {}, "2.50"},
      {"sql NULL", "SQL", "select null::text", {}, ""},
      {"sql no row", "SQL", "select 'x' where false", {}, "kept"},
      // The second row would divide by zero: it is not read.
      {"sql first row only", "SQL", "select 10 / (2 - g) from generate_series(1, 2) g", {}, "10"},
      {"no type", std::nullopt, "fixed", {}, "kept"},
      {"other type", "PLSQL", "fixed", {}, "kept"},
  };
  for (const Case& c : cases) {
    // A new record for each case, so no value carries over from the one before.
    Column col;
    col.default_type = c.type;
    col.default_source = c.source;
    col.defaul_input = c.input;
    // The starting value must differ from what the cases produce; with an empty start, "untouched"
    // and "set to empty" would look alike.
    col.default_value = "kept";
    ASSERT_OK(col.GetDefaultValue(rq_, session_, *tx)) << c.name;
    EXPECT_EQ(col.default_value, c.want) << c.name;
  }
  // Comes last because in PostgreSQL a failed statement aborts its transaction, and later queries
  // in `tx` would then fail as well.
  Column bad;
  bad.default_type = "SQL";
  bad.default_source = "select no_such_column";
  // Looks for the column name in the error, which shows that the database's own message reaches
  // the caller.
  EXPECT_THAT(bad.GetDefaultValue(rq_, session_, *tx), HasErrorText(::testing::HasSubstr("no_such_column")));
}

}  // namespace
}  // namespace muro::region::grid
