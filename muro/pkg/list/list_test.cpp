/*
 * Runs GetList against a PostgreSQL repository and compares the resulting trees, errors and log
 * lines with fixed expectations. ListTest supplies the shared state: the authorization schemes,
 * the menu table in the data source and a session with a known salt. A test adds a list, puts the
 * session values that its texts, query or conditions need, and then builds the tree, mostly
 * through Get. Oracle is covered by a recording transaction instead of a database, and the JSON
 * form of ListItem is tested without a list.
 */
#include "muro/pkg/list/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/testing/page_request_test.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/session/session.h"

namespace muro::list {
namespace {

using common::datasource::Rows;

std::string Json(const std::vector<ListItem>& items) {
  auto text = common::json::Encode(items);
  return text ? *text : text.error().text();
}

// Lists of one repository with the data source "main" (a database with the
// table menu of query-list rows) and two authorization schemes.
class ListTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the inserts below would run on a half-built fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    // Scheme 1 refuses everybody and scheme 2 admits everybody, so a test picks the outcome
    // through id_auth. Page 5 is protected, which is why a link to it is expected with a
    // signature.
    Exec(fmt::format(R"(
        insert into app.t_authorization_schemes (id, name, id_source, schema_type)
        values (1, 'nobody', {0}, 'NEVER'), (2, 'everybody', {0}, 'ALWAYS');
        insert into page.t_pages (page_num, page_name, page_mode, page_protection)
        values (5, 'Orders', 'SIDEBAR', true);)",
                     source_));
    auto c = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(c, nullptr);
    // The rows are the cases of QueryList: lower-case yes and YES with a trailing blank must not
    // mark an entry, 99 is a parent that does not exist, 4 hangs below that orphan, id 1 occurs
    // twice, and the last row belongs to a group the query filters out.
    auto r = c->ExecScript(R"(
        create table menu (ord int, grp text, id bigint, parent bigint, label text, link text, cur text,
                           note text);
        insert into menu values
          (1, 'g', 1, null, 'Top', '/x?a=&P1_ID.', 'YES', 'first'),
          (2, 'g', 2, 1, 'Lower-case yes', null, 'yes', null),
          (3, 'g', 3, 99, 'Orphan', null, null, null),
          (4, 'g', 4, 3, 'Under orphan', null, 'YES', null),
          (5, 'g', 1, null, 'Second top with the same id', null, null, null),
          (6, 'g', 6, 1, 'Under the first top', null, 'YES ', null),
          (7, 'other', 7, null, 'Other group', null, null, null);)");
    ASSERT_TRUE(r.ok()) << r.error();

    // A fixed salt lets Cs work out the same signature that the link substitution adds.
    session_.salt = std::string(32, 'k');
  }

  // Inserts a list (and entries through `entries`, SQL with {0} = the data
  // source id and {1} = the list id).
  int AddList(const std::string& type, const std::string& query, const std::string& input,
              const std::string& entries = "") {
    // The nullif calls turn empty arguments into nulls, so passing "" as the query stores a list
    // without one, the case that GetList reports as an error.
    auto r = Query("insert into list.t_lists (name, list_type, list_query, list_input, id_source) "
                   "values ('l', $1, nullif($2, ''), nullif($3, '')::text[], $4) returning id",
                   {type, query, input, std::to_string(source_)});
    const int id = r.ok() ? std::stoi(r.value(0, 0)) : -1;
    // The format string is known only at run time, hence fmt::runtime. Braces that belong to the
    // SQL must be doubled: '{{5,6}}' reaches the database as the array '{5,6}'.
    if (!entries.empty()) Exec(fmt::format(fmt::runtime(entries), source_, id));
    return id;
  }

  common::Result<std::vector<ListItem>> Get(int list_id) {
    return GetList(rq_, list_id, "#APP_NAV_BAR", session_, *tx_);
  }

  std::string Cs(std::string_view signing_text) const { return cs::ComputeHex(signing_text, session_.salt); }
};

// The rows are inserted out of display order with fixed ids, which "overriding system value"
// permits, so the expected order cannot come from the inserts. Under Sales, 12 is refused by
// scheme 1, 13 follows as its child, and 14 fails because P1_NONE has no value, leaving 11 and 15.
TEST_F(ListTest, StaticListTree) {
  // Display order: Home, Sales (Orders, Secret (Deep), Conditional, Report), Admin.
  const int id = AddList("STATIC", "", "", R"(
      set constraints all deferred;
      insert into list.t_list_items (id, id_list, id_parent, name, tooltip, icon, target, attribute_01,
                                     attribute_02, separated, current_for_pages, display_sequence, id_source,
                                     id_auth, condition_type, condition_first)
      overriding system value values
        (40, {1}, null, 'Admin &APP_USER.', 'For &APP_USER.', null, null, null, null, null, null, 3, {0},
         2, null, null),
        (11, {1}, 20, 'Orders', null, 'fa-list', '/content/5?id=&P1_ID.', 'All <orders>', '', false, '{{5,6}}',
         1, {0}, null, null, null),
        (12, {1}, 20, 'Secret', null, null, '/content/9', null, null, null, null, 2, {0}, 1, null, null),
        -- under a hidden entry: never checked, so its failing condition does no harm
        (13, {1}, 12, 'Deep', null, null, null, null, null, null, null, 1, {0}, null, 'SQL_EXPRESSION', '1/0 = 1'),
        (14, {1}, 20, 'Conditional', null, null, null, null, null, null, null, 3, {0}, null,
         'ITEM_IS_NOT_NULL', 'P1_NONE'),
        (15, {1}, 20, 'Report', null, null, null, null, '3', null, '{{7}}', 4, {0}, null,
         'ITEM_IS_NOT_NULL', 'P1_ID'),
        (20, {1}, null, 'Sales', null, null, null, null, null, true, null, 2, {0}, null, null, null),
        (30, {1}, null, 'Home', null, null, '/content/1', null, null, null, '{{1}}', 1, {0}, null, null, null);
      set constraints all immediate;)");
  // Page 5 lies in '{5,6}' but not in '{1}' or '{7}', so only Orders is current. P1_ID both fills
  // Orders' link and satisfies Report's condition. APP_USER holds angle brackets to tell the
  // substitution modes apart.
  session_.Put("PAGE", "5");
  session_.Put("P1_ID", "7");
  session_.Put("APP_USER", "<b>");

  auto items = Get(id);
  ASSERT_OK(items);
  // Orders is current for page 5; Secret (scheme says no) goes with Deep;
  // Conditional's condition fails; Report's holds. Description and badge
  // are left out when empty; the link to the protected page 5 is signed.
  const std::string want =
      R"([{"name":"Home","tooltip":"","icon":"","href":"/content/1","separated":false,"current":false},)"
      R"({"name":"Sales","tooltip":"","icon":"","href":"","separated":true,"current":false,"children":[)"
      R"({"name":"Orders","tooltip":"","icon":"fa-list","href":"/content/5?id=7\u0026cs=)" +
      Cs("id=7") +
      R"(","description":"All \u003corders\u003e","separated":false,"current":true},)"
      R"({"name":"Report","tooltip":"","icon":"","href":"","separated":false,"badge":"3","current":false}]},)"
      R"({"name":"Admin \u003cb\u003e","tooltip":"For \u0026lt;b\u0026gt;","icon":"","href":"","separated":false,)"
      R"("current":false}])";
  EXPECT_EQ(Json(*items), want);
  ASSERT_EQ(items->size(), 3u);
  // The id is not part of the JSON, so it is checked on the struct.
  EXPECT_EQ((*items)[1].id, 20);
  EXPECT_EQ((*items)[1].childs[0].id, 11);
}

TEST_F(ListTest, StaticListWithoutEntriesOrPage) {
  const int id = AddList("STATIC", "", "", R"(
      insert into list.t_list_items (id_list, name, current_for_pages, id_source)
      values ({1}, 'Only', '{{5}}', {0});)");
  // No PAGE value: nothing is current.
  auto items = Get(id);
  ASSERT_OK(items);
  EXPECT_EQ(Json(*items), R"([{"name":"Only","tooltip":"","icon":"","href":"","separated":false,"current":false}])");

  const int empty = AddList("STATIC", "", "");
  items = Get(empty);
  ASSERT_OK(items);
  EXPECT_TRUE(items->empty());
}

TEST_F(ListTest, QueryList) {
  // The $1 takes the value of P1_GRP. The columns separated and ord have no field in QueryRow, so
  // they are skipped, and even a true separated shows as false.
  const int id = AddList("SQL_QUERY",
                         R"(select id as "ID", parent as "Id_Parent", label as "NAME", link as target, cur as "Current",
                                   true as separated, note as attribute_01, ord
                              from menu where grp = $1 order by ord)",
                         "{P1_GRP}");
  session_.Put("P1_GRP", "g");
  session_.Put("P1_ID", "a&b");
  // Top becomes a root and row 2 goes under it; row 3 finds no parent 99 and is dropped, and row 4
  // then finds no 3. Row 5 is a second root with id 1, yet row 6 lands under Top because the
  // search meets that root first.
  auto items = Get(id);
  ASSERT_OK(items);
  // Columns match in any letter case; "YES" exactly marks the current entry;
  // an entry before its parent is dropped with its children; the child of
  // two roots with one id goes under the first; a query list has no
  // separators.
  const std::string want =
      R"([{"name":"Top","tooltip":"","icon":"","href":"/x?a=a\u0026amp;b","description":"first",)"
      R"("separated":false,"current":true,"children":[)"
      R"({"name":"Lower-case yes","tooltip":"","icon":"","href":"","separated":false,"current":false},)"
      R"({"name":"Under the first top","tooltip":"","icon":"","href":"","separated":false,"current":false}]},)"
      R"({"name":"Second top with the same id","tooltip":"","icon":"","href":"","separated":false,)"
      R"("current":false}])";
  EXPECT_EQ(Json(*items), want);
}

// Selecting only three columns also shows that a query may leave out the parent, the link and the
// other texts.
TEST_F(ListTest, QueryListCurrentByBoolean) {
  const int id = AddList("SQL_QUERY",
                         "select 1 as id, 'A' as name, true as current union all select 2, 'B', false", "");
  auto items = Get(id);
  ASSERT_OK(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_TRUE((*items)[0].current);
  EXPECT_FALSE((*items)[1].current);
}

// On Oracle the query binds its own bind names by name.
TEST_F(ListTest, QueryListOnOracle) {
  const int ora = InsertRow(ds::dstest::SourceRow("ora"));
  auto recording = std::make_unique<common::datasource::RecordingTx>();
  // The plain pointer stays usable after the move below, since txs_ keeps the ds::Tx that owns the
  // recording.
  common::datasource::RecordingTx* fake = recording.get();
  fake->on_query = [](const common::datasource::Call&) -> common::Result<Rows> {
    Rows rows;
    rows.columns = {"ID", "NAME", "CURRENT"};
    rows.type_names = {"NUMBER", "VARCHAR2", "CHAR"};
    rows.rows = {{"1", "One", "YES"}, {"2", "Two", std::nullopt}};
    return rows;
  };
  auto source = std::make_shared<ds::DataSource>();
  source->id = ora;
  source->db_type = "oracle";
  // Registered under the source's id beforehand, so GetTx hands out this transaction and no Oracle
  // server is needed.
  txs_->Put(ora, std::make_shared<ds::Tx>(std::move(recording), source));
  Exec(fmt::format("update app.t_data_sources set database_type = 'oracle' where id = {}", ora));
  // The declared input names a value that the query does not use, to show that input plays no part
  // on Oracle.
  auto r = Query("insert into list.t_lists (name, list_type, list_query, list_input, id_source) "
                 "values ('ora', 'SQL_QUERY', $1, '{P1_UNUSED}', $2) returning id",
                 {"select id, name, cur current from m where g = :GRP and h = :H or g2 = :GRP", std::to_string(ora)});
  ASSERT_TRUE(r.ok());
  session_.Put("GRP", "g");

  auto items = Get(std::stoi(r.value(0, 0)));
  ASSERT_OK(items);
  EXPECT_EQ(Json(*items), R"([{"name":"One","tooltip":"","icon":"","href":"","separated":false,"current":true},)"
                          R"({"name":"Two","tooltip":"","icon":"","href":"","separated":false,"current":false}])");
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].sql, "select id, name, cur current from m where g = :GRP and h = :H or g2 = :GRP");
  // Two binds, not three: a repeated name is bound once, in the order of first appearance. H has
  // no session value and is bound as an empty text.
  ASSERT_EQ(fake->calls[0].binds.size(), 2u);
  EXPECT_EQ(fake->calls[0].binds[0].name, "GRP");
  EXPECT_EQ(fake->calls[0].binds[0].value, std::optional<std::string>("g"));
  EXPECT_EQ(fake->calls[0].binds[1].name, "H");
  EXPECT_EQ(fake->calls[0].binds[1].value, std::optional<std::string>(""));
}

TEST_F(ListTest, Errors) {
  const int no_query = AddList("SQL_QUERY", "", "");
  const int other = AddList("TREE", "", "");
  const int bad_query = AddList("SQL_QUERY", "select no_such_column from menu", "");
  const int bad_condition = AddList("STATIC", "", "", R"(
      insert into list.t_list_items (id_list, name, id_source, condition_type, condition_first)
      values ({1}, 'x', {0}, 'SQL_EXPRESSION', '1/0 = 1');)");
  struct Case {
    const char* name;
    int list_id;
    std::string error;  // a part of the error's text
    bool no_rows;
  } cases[] = {
      {"no such list", 999999, "no rows in result set", true},
      {"query list without query", no_query, "Source for dynamic list is required", false},
      {"unknown type", other, "List type not defined", false},
      {"failing condition", bad_condition, "division by zero", false},
      // Last: the failed query leaves the data source's transaction aborted.
      {"failing query", bad_query, "no_such_column", false},
  };
  for (const Case& c : cases) {
    auto items = Get(c.list_id);
    ASSERT_FALSE(items) << c.name;
    EXPECT_NE(items.error().text().find(c.error), std::string::npos) << c.name << ": " << items.error().text();
    // Compared in both directions: a missing list must be recognisable as the no-rows error, and
    // the other failures must not be mistaken for it.
    EXPECT_EQ(items.error().Is(common::pg::NoRows()), c.no_rows) << c.name;
  }
}

// The detail lines of a static list, written only above level 15.
TEST_F(ListTest, DebugLines) {
  const int id = AddList("STATIC", "", "", R"(
      insert into list.t_list_items (id, id_list, id_parent, name, display_sequence, id_source, id_auth,
                                     condition_type)
      overriding system value
      values (1, {1}, null, 'Shown', 1, {0}, null, null),
             (2, {1}, null, 'Denied', 2, {0}, 1, null),
             (3, {1}, 2, 'Under denied', 1, {0}, null, null),
             (4, {1}, null, 'Failed', 3, {0}, null, 'NEVER');)");
  // Each pass has its own Diagnostic and reads the log by its view_id, which keeps the lines of
  // the two levels apart.
  for (const char* level : {"INFO", "DEBUG"}) {
    diag::Diagnostic diag(repo_.get());
    diag.SetDebug(level);
    // Built here rather than taken from the fixture, so that GetList writes to this pass's
    // Diagnostic.
    RequestScope rq{ctx_, &diag, txs_.get(), &authz_, nullptr, &runtime_};
    auto items = GetList(rq, id, "#", session_, *tx_);
    ASSERT_OK(items);
    auto rows = Query("select message from debug.t_log where view_id = $1 order by id",
                      {std::to_string(diag.view_id())});
    std::string lines;
    for (int i = 0; i < rows.rows(); ++i) lines += rows.value(i, 0) + "\n";
    if (std::string(level) == "INFO") {
      EXPECT_EQ(lines, "") << level;
      continue;
    }
    // A refused or failed entry ends with its reason and has no closing line, because Prepare
    // leaves the iteration there; an entry under an excluded parent does write one. The sequence
    // therefore shows which branch each entry took.
    EXPECT_EQ(lines, fmt::format("> Getting list entries for list id: {}\n"
                                 "< Query done\n"
                                 "> List entry: Shown\n"
                                 "< List entry: Shown\n"
                                 "> List entry: Denied\n"
                                 "Authorization not passed. Excluding from rendering\n"
                                 "> List entry: Under denied\n"
                                 "Excluding from rendering, due to excluded parent\n"
                                 "< List entry: Under denied\n"
                                 "> List entry: Failed\n"
                                 "Condition not passed. Excluding from rendering\n",
                                 id));
  }
}

// The leaf's empty description, badge and childs are left out, while its other empty texts and
// false flags stay. The id appears in neither object.
TEST_F(ListTest, ListItemJson) {
  ListItem leaf{.id = 2, .name = "", .tooltip = "", .icon = "", .target = "", .attr1 = "", .separated = false,
                .attr2 = "", .current = false, .childs = {}};
  ListItem full{.id = 1, .name = "N", .tooltip = "T", .icon = "I", .target = "/t", .attr1 = "D",
                .separated = true, .attr2 = "B", .current = true, .childs = {leaf}};
  auto text = common::json::Encode(full);
  ASSERT_OK(text);
  EXPECT_EQ(*text, R"({"name":"N","tooltip":"T","icon":"I","href":"/t","description":"D","separated":true,)"
                   R"("badge":"B","current":true,"children":[{"name":"","tooltip":"","icon":"","href":"",)"
                   R"("separated":false,"current":false}]})");
}

}  // namespace
}  // namespace muro::list
