// The export operations and the script runner on a fresh repository per
// test: the component list's pages, filters and order, and every component
// type's script run back into the repository.
#include "dorv/pkg/app/export.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "common/http/url.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/pkg/app/import.h"
#include "dorv/pkg/rqp/rqp.h"
#include "dorv/testing/component_rows.h"

namespace dorv::app {
namespace {

// Texts that break naive quoting, in every kind of column: quotes,
// backslashes, dollar quotes, comment ends, line breaks and array elements
// with commas, quotes and NULLs.
constexpr const char* kHostileFixture = R"sql(
insert into app.t_data_sources (id, source_name, database_type, init_proc, init_input)
values (7, E'main ''q'' \\ $$ */ \r\n-- x', 'postgresql', '', array['a,b', 'c"d', null, E'e\\f']);
insert into app.t_authorization_schemes (id, name, source, input, id_source, schema_type)
values (3, E'ADMINS\nDROP TABLE x;', E'select $$;$$ /* */ = $1', '{}', 7, 'EXISTS');
insert into app.t_auth_list (id, auth_name, auth_type, created_on) values (4, E'dir\r', 'LDAP', current_timestamp);
insert into item.t_global_items (id, item_name, commentary)
values ('00000000-0000-4000-8000-0000000000a1', 'G_''ITEM', null);
insert into app.t_app_processing (id, process_name, process_type, id_source, process_code, input_parameters)
values ('00000000-0000-4000-8000-0000000000b1', 'p', 'BEFORE_HEADER', 7, E'begin null; end; $x$ '' \\', '{"x,y",NULL}');
insert into list.t_lists (id, name, list_type, id_source) values (5, 'Menu', 'STATIC', 7);
insert into list.t_list_items (id, id_list, name, target, current_for_pages, display_sequence, id_source)
values (6, 5, E'Home\n', '/content/1', '{1,NULL}', 1, 7);
insert into page.t_page_groups (id, group_name) values (2, 'Sales');
insert into page.t_pages (id, page_num, page_name, page_mode, id_auth, javascript_code, id_group)
values ('00000000-0000-4000-8000-000000000001', 12, E'Orders ''1''', 'NORMAL', 3, E'a = "\\n"; // */', 2);
insert into region.t_regions (id, id_page, position, seq, comp_type, static_id, id_source, settings)
values ('10000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-000000000001', 'body', 1,
        'FORM', 'f', 7, '{"a": "b\"c", "n": null}'),
       ('10000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000001', 'body', 2,
        'FORM', 'g', 7, null);
-- The page's default report goes with it; a user's private one is not the
-- page's and survives the page's script.
insert into cmp.t_saved_reports (id, id_region, id_page, report_name, is_default, is_private, app_user, report_columns)
values ('40000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001',
        '00000000-0000-4000-8000-000000000001', 'Default', true, false, null, '{"a,b",NULL}'),
       ('40000000-0000-4000-8000-000000000002', '10000000-0000-4000-8000-000000000001',
        '00000000-0000-4000-8000-000000000001', 'Mine', false, true, 'ANN', null);
)sql";


// Opens a pool on the test's own database for the functions under test; Exec and Query, used to
// prepare and inspect rows, come from the base class.
class ExportPgTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before dbname() is used. The ASSERT below likewise keeps the test body from
    // running, which is why the tests use *pool_ unchecked.
    if (IsSkipped() || HasFatalFailure()) return;
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
  }

  // The component rows as one text, so that two states of the repository can be compared with a
  // single equality.
  std::string Snapshot() {
    std::string s = Query(dorv::testing::kComponentRows).value(0, 0);
    // Guards the comparisons: two failed or empty snapshots would equal each other and let a test
    // pass without having looked at anything.
    EXPECT_NE(s.find("page.t_pages:"), std::string::npos) << "no snapshot: " << s;
    return s;
  }

  // Goes through the real query parser, so the cases can be written as URL queries. It returns a
  // value and so cannot use ASSERT; a query that does not parse marks the test failed and yields
  // default options.
  rqp::QueryOptions Options(const char* query) {
    auto opts = rqp::ParseQuery(common::http::ParseQuery(query), {"id", "type", "name", "author", "folder", "date", "subtype"});
    EXPECT_TRUE(opts.has_value()) << query;
    return opts.value_or(rqp::QueryOptions{});
  }

  common::Context ctx_ = common::Context::Background();
  std::unique_ptr<common::pg::Pool> pool_;
};

// A NULL id keeps its place as "NULL", so the positions still match the rows.
std::vector<std::string> Ids(const ExportList& list) {
  std::vector<std::string> ids;
  for (const ExportComponent& c : list.data) ids.push_back(c.id.value_or("NULL"));
  return ids;
}

// Checks the paging arithmetic and the generated conditions against 30 lists whose ids, names,
// authors and times follow from one number.
TEST_F(ExportPgTest, PagesFiltersAndSortsTheComponentList) {
  // List i is created i minutes after 03:04:05, so list 1 shows 03:05:05 and time order equals
  // numeric order. Lists 10, 20 and 30 are named "Orders ...", and list 3 alone has the author
  // 'ann'. The expected rows below are worked out from this data and change with it.
  Exec("insert into app.t_data_sources (id, source_name, database_type) values (1, 'main', 'postgresql');"
       "insert into list.t_lists (id, name, list_type, id_source, created_by, created_on) "
       "select i, case when i % 10 = 0 then 'Orders ' || i else 'List ' || i end, 'STATIC', 1, "
       "case when i = 3 then 'ann' end, timestamp '2026-01-02 03:04:05' + i * interval '1 minute' "
       "from generate_series(1, 30) i");
  struct Case {
    const char* name;
    const char* query;
    size_t rows;
    std::string next, prev, current;
    std::vector<std::string> first_ids;  // the first ids in order, when the order matters
  };
  // Ids sort as text, so "10" and "11" follow "1". Times containing "2026 03:1" are those from
  // 03:10:05 to 03:19:05, lists 6 to 15, which makes 10 rows. With limit=29 the query asks for 30
  // rows and gets 30, so there is a next page; with limit=30 it asks for 31, gets 30, and there is
  // none.
  const Case cases[] = {
      {"pages of 25, one row more asked", "sortBy=id", 25, "25", "", "1 - 25", {"1", "10", "11"}},
      {"offset 10: previous page from 0", "sortBy=id&offset=10", 20, "", "0", "11 - 30", {}},
      {"exactly a page left: no next", "sortBy=date&limit=5&offset=25", 5, "", "20", "26 - 30", {"26"}},
      {"size + 1 rows: next", "limit=29", 29, "29", "", "1 - 29", {}},
      {"descending in any case", "sortBy=date&sortOrder=dEsC&limit=2", 2, "2", "", "1 - 2", {"30", "29"}},
      {"contains, any case", "name=like:ORD&sortBy=id", 3, "", "", "1 - 3", {"10", "20", "30"}},
      {"equal", "author=ann", 1, "", "", "1 - 1", {"3"}},
      {"date equal to its text", "date=eq:02.01.2026%2003:05:05", 1, "", "", "1 - 1", {"1"}},
      {"date containing a text", "date=like:2026%2003:1&sortBy=id", 10, "", "", "1 - 10", {"10", "11"}},
      {"other methods add nothing", "name=ne:x&id=ilike:y&limit=30", 30, "", "", "1 - 30", {}},
      {"nothing found", "name=nothing-like-this", 0, "", "", "", {}},
      {"a sort outside the columns is no sort", "sortBy=name;drop&limit=30", 30, "", "", "1 - 30", {}},
  };
  for (const Case& c : cases) {
    // The type filter keeps the data source inserted above out of the counts. It also means that a
    // case with a filter of its own runs with at least two conditions, joined by AND.
    auto list = GetExportList(ctx_, *pool_, Options((std::string("type=LIST&") + c.query).c_str()));
    ASSERT_OK(list) << c.name;
    EXPECT_EQ(list->data.size(), c.rows) << c.name;
    EXPECT_EQ(list->pagination.next, c.next) << c.name;
    EXPECT_EQ(list->pagination.prev, c.prev) << c.name;
    EXPECT_EQ(list->pagination.current, c.current) << c.name;
    std::vector<std::string> ids = Ids(*list);
    // Cuts the ids to the number the case names, so an empty first_ids checks no order. The min
    // stops resize from padding a short result with empty ids.
    ids.resize(std::min(ids.size(), c.first_ids.size()));
    EXPECT_EQ(ids, c.first_ids) << c.name;
  }
}

// Reads the fixture's components as a whole list, by id and type, and by time of change.
TEST_F(ExportPgTest, ReadsComponentsAndTheirLookups) {
  Exec(kHostileFixture);
  auto all = GetFullComponentsList(ctx_, *pool_);
  ASSERT_OK(all);
  // The fixture inserts more rows than this, since some rows, such as regions, belong to a
  // component instead of being one. A component added to the fixture changes this count and the
  // one for the last 24 hours.
  EXPECT_EQ(all->size(), 8u);

  // A page is looked up by its page number, 12, not by the uuid in its id column. The quotes in
  // its name must come back as plain quotes.
  auto page = GetExportComponentByIdAndType(ctx_, *pool_, "12", "PAGE");
  ASSERT_OK(page);
  ASSERT_TRUE(page->has_value());
  EXPECT_EQ((*page)->name, "Orders '1'");
  EXPECT_EQ((*page)->subtype, "NORMAL");
  // The page belongs to the group 'Sales', yet its folder is NULL: the group is not reported as
  // the folder.
  EXPECT_EQ((*page)->folder, std::nullopt);

  // An absent component is a success holding no value, so the result and the optional inside it
  // are checked separately.
  auto gone = GetExportComponentByIdAndType(ctx_, *pool_, "13", "PAGE");
  ASSERT_OK(gone);
  EXPECT_FALSE(gone->has_value());

  // The bounds lie an hour ahead and a day back, wide enough that a small difference between the
  // test's clock and the server's does not decide the outcome.
  auto none = GetComponentsListUpdatedAfter(ctx_, *pool_, std::chrono::system_clock::now() + std::chrono::hours(1));
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  auto every = GetComponentsListUpdatedAfter(ctx_, *pool_, std::chrono::system_clock::now() - std::chrono::hours(24));
  ASSERT_OK(every);
  EXPECT_EQ(every->size(), 8u);

  // An empty list is answered without a query.
  auto empty = ExportComponentsListToScriptsArray(ctx_, *pool_, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Exports each component, checks the script's header, then runs the scripts over changed rows and
// over deleted ones. In both cases the rows must return to what was exported.
TEST_F(ExportPgTest, EveryComponentTypeRoundTripsThroughItsScript) {
  Exec(kHostileFixture);
  auto all = GetFullComponentsList(ctx_, *pool_);
  ASSERT_OK(all);
  auto scripts = ExportComponentsListToScriptsArray(ctx_, *pool_, *all);
  ASSERT_OK(scripts);
  ASSERT_EQ(scripts->size(), all->size());
  // The reference for the loop below. Each pass ends by restoring this state, so the next pass can
  // change the rows again from the same start.
  const std::string exported = Snapshot();

  for (size_t i = 0; i < all->size(); ++i) {
    const ExportComponent& c = (*all)[i];
    const std::string& script = (*scripts)[i];
    const std::string what = *c.type + " " + *c.id;
    // The header lines come first and stay lines: a name's line break
    // becomes a blank.
    EXPECT_EQ(script.rfind("-- DORV_VERSION: 1.0\n-- NAME: ", 0), 0u) << what;
    // The id and type must each stand alone on a line in this order, which is stricter than the
    // expression below with its loose blanks.
    EXPECT_NE(script.find("\n-- ID: " + *c.id + "\n-- TYPE: " + *c.type + "\n"), std::string::npos) << what;
    // The versioning routes read the header with this expression.
    static const RE2 kHeader(
        R"(-- DORV_VERSION:\s*([0-9.]+)\s*-- NAME:\s*(.+)\s*-- ID:\s*([a-f0-9-]+)\s*-- TYPE:\s*([A-Z_]+)\s*(-- SUBTYPE:\s*([A-Z0-9_]+))?)");
    // Six strings for six groups. The fifth is the optional subtype line and the sixth the value
    // inside it; when the line is absent RE2 leaves both empty, which matches value_or("") for a
    // NULL subtype. The name is captured but not compared, since its line breaks were replaced and
    // it may differ from the stored one.
    std::string version, name, id, type, subtype_line, subtype;
    ASSERT_TRUE(RE2::PartialMatch(script, kHeader, &version, &name, &id, &type, &subtype_line, &subtype)) << what;
    EXPECT_EQ(id, *c.id) << what;
    EXPECT_EQ(type, *c.type) << what;
    EXPECT_EQ(subtype, c.subtype.value_or("")) << what;
    // A page's script has to be the same text whether it is asked for through the component list
    // or straight from export.page.
    if (*c.type == "PAGE") {
      EXPECT_EQ(Query("select export.page(id) from page.t_pages where page_num = $1", {*c.id}).value(0, 0), script);
    }
    // This statement marks the end of the header; what precedes it must be comment lines.
    const size_t body = script.find("set constraints all deferred;\n");
    ASSERT_NE(body, std::string::npos) << what;
    // Steps from line start to line start. The search for a line break cannot fail while `at` is
    // before `body`, because the marker itself ends in one.
    for (size_t at = 0; at < body; at = script.find('\n', at) + 1) {
      EXPECT_EQ(script.compare(at, 3, "-- "), 0) << what << ": a header line is no comment";
    }

    // Changed, then run: as exported; run twice: the same.
    Exec("update page.t_pages set page_name = 'changed'; update region.t_regions set seq = 9;"
         "delete from region.t_regions where static_id = 'g';"
         "insert into region.t_regions (id_page, position, seq, comp_type, static_id, id_source) "
         "select id, 'body', 3, 'FORM', 'new', 7 from page.t_pages;"
         "update app.t_data_sources set init_input = null; update list.t_list_items set name = null;"
         "update app.t_authorization_schemes set source = ''; update app.t_app_processing set process_code = 'x';"
         "update item.t_global_items set commentary = 'c'; update app.t_auth_list set auth_type = 'X';"
         "update list.t_lists set name = 'M'; update cmp.t_saved_reports set report_name = 'changed' where is_default;");
    // All scripts run, not just the one examined in this pass, because the changes above touch
    // components of many types. The page's script has to bring back region 'g', remove region
    // 'new' and reset seq from 9.
    for (size_t j = 0; j < scripts->size(); ++j) {
      // The second run meets rows that already exist as exported, so it shows that a script can be
      // repeated without duplicates or key conflicts.
      for (int run = 0; run < 2; ++run) {
        auto st = RunScript(ctx_, *pool_, (*scripts)[j]);
        ASSERT_OK(st) << (*all)[j].type.value_or("");
      }
    }
    // The snapshot must match exactly, so a row left over counts as much as a row missing.
    EXPECT_EQ(Snapshot(), exported) << what;
  }

  // Deleted, then run: the same rows again, children included (and the
  // private report gone with its page).
  Exec("delete from cmp.t_saved_reports where not is_default");
  // A new reference is needed: deleting the page also removes the private report, and no script
  // brings that back.
  const std::string without_private = Snapshot();
  // Data sources, authorization schemes and page groups stay. The deleted rows refer to them, and
  // since the component list has no defined order, a script could otherwise run before the one
  // that creates what it needs.
  Exec("delete from page.t_pages; delete from list.t_list_items; delete from list.t_lists;"
       "delete from app.t_app_processing; delete from item.t_global_items; delete from app.t_auth_list;");
  for (const std::string& script : *scripts) {
    auto st = RunScript(ctx_, *pool_, script);
    ASSERT_OK(st);
  }
  EXPECT_EQ(Snapshot(), without_private);
}

// Compares the batch export with single exports, entry by entry, for existing components and for
// entries that match nothing.
TEST_F(ExportPgTest, ScriptsOneByOneAreTheScriptsOfEachComponentAlone) {
  Exec(kHostileFixture);
  auto all = GetFullComponentsList(ctx_, *pool_);
  ASSERT_OK(all);
  // A copy of the full list, extended with odd entries. PAGE 12 and LIST 5 are already in it, so
  // the last two additions also show that a repeated component gets a script at each of its
  // positions.
  std::vector<ExportComponent> list = *all;
  // Sets type and id and leaves the other five fields NULL, so these entries also send NULLs
  // inside the composite value.
  auto component = [](const char* type, const char* id) {
    return ExportComponent{.type = type, .id = id, .name = {}, .author = {}, .date = {}, .folder = {}, .subtype = {}};
  };
  list.push_back(component("LIST", "99"));     // gone
  list.push_back(component("REPORT", "5"));    // a type without a table
  list.push_back(component("LIST", "x'y"));    // no id of its table
  list.push_back(ExportComponent{});           // nothing at all
  list.push_back(component("PAGE", "12"));     // twice
  list.push_back(component("LIST", "5"));
  auto scripts = ExportComponentsListToScriptsArray(ctx_, *pool_, list);
  ASSERT_OK(scripts);
  // An entry without a component must still yield a row. If the server left one out, the call
  // itself would fail on its count check.
  ASSERT_EQ(scripts->size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string what = list[i].type.value_or("NULL") + " " + list[i].id.value_or("NULL");
    // A list of one goes through the other statement, the one that returns a single script for the
    // whole list. Entries that match nothing must agree too, a NULL reading as empty text on both
    // sides.
    auto alone = ExportComponents(ctx_, *pool_, {list[i]});
    ASSERT_OK(alone) << what;
    EXPECT_EQ((*scripts)[i], *alone) << what;
  }
}

// Exports the whole application, empties the tables and runs the script, which must bring back the
// same rows with the same ids.
TEST_F(ExportPgTest, TheApplicationScriptRecreatesItElsewhere) {
  Exec(kHostileFixture);
  // Users' private reports are theirs, not the application's.
  Exec("delete from cmp.t_saved_reports where not is_default");
  auto script = Export(ctx_, *pool_);
  ASSERT_OK(script);
  const std::string exported = Snapshot();
  EXPECT_EQ(Snapshot(), exported) << "the export changed the repository";

  // Rows that refer to others go first: list items before their lists, schemes before the data
  // source they name, and page groups after the pages. Unlike in the component test, data sources,
  // schemes and groups go as well, since the application script has to create them itself.
  Exec("delete from page.t_pages; delete from list.t_list_items; delete from list.t_lists;"
       "delete from app.t_app_processing; delete from item.t_global_items; delete from app.t_auth_list;"
       "delete from app.t_authorization_schemes; delete from app.t_data_sources; delete from page.t_page_groups;");
  auto st = RunScript(ctx_, *pool_, *script);
  ASSERT_OK(st);
  EXPECT_EQ(Snapshot(), exported);
  // The identity sequences moved past the ids written.
  Exec("insert into list.t_lists (name, list_type, id_source) values ('n', 'STATIC', 7);"
       "insert into app.t_data_sources (source_name, database_type) values ('n', 'postgresql');"
       "insert into app.t_authorization_schemes (name, id_source) values ('n', 7);"
       "insert into app.t_auth_list (auth_name, auth_type) values ('n', 'LDAP');"
       "insert into list.t_list_items (id_list, name, id_source) values (5, 'n', 7);"
       "insert into page.t_page_groups (group_name) values ('n');");
}

// Runs scripts that must be refused and checks that none leaves a trace, then checks that a
// permitted script leaves nothing behind in its session.
TEST_F(ExportPgTest, ScriptsCannotReachUsersSessionsOrTransactions) {
  Exec(kHostileFixture);
  const std::string before = Snapshot();
  // The users are read into a text of their own and compared once after the loop, beside the
  // component rows compared after each case.
  const std::string users = Query("select string_agg(user_name || user_role, ',') from app.t_app_users").value(0, 0);
  struct Case {
    const char* name;
    const char* script;
  };
  // Several scripts begin with a permitted update of page_name. If the later statement failed but
  // the first were kept, the snapshot would show 'x', so these cases also prove that a script is
  // applied whole or not at all.
  const Case cases[] = {
      {"another role", "RESET ROLE; update app.t_app_users set user_role = 'ADMIN'"},
      {"a role by setting", "update page.t_pages set page_name = 'x'; select set_config('role', 'postgres', false)"},
      {"users", "update page.t_pages set page_name = 'x'; update app.t_app_users set user_role = 'ADMIN'"},
      {"sessions", "update page.t_pages set page_name = 'x'; select * from app.t_sessions"},
      {"tokens", "select * from app.t_oidc_sessions"},
      {"the users' ids", "select setval('app.t_app_users_id_user_seq', 1)"},
      {"own transaction", "BEGIN; update page.t_pages set page_name = 'x'; COMMIT;"},
      {"the runner itself", "alter function export.run_script(text) owner to current_user"},
      {"third statement fails",
       "update page.t_pages set page_name = 'x'; update list.t_lists set name = 'y'; select 1/0"},
  };
  // A refused script changes nothing, so one reference serves every case and the order of the
  // cases does not matter.
  for (const Case& c : cases) {
    auto st = RunScript(ctx_, *pool_, c.script);
    EXPECT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
  EXPECT_EQ(Query("select string_agg(user_name || user_role, ',') from app.t_app_users").value(0, 0), users);

  // What a script leaves in its session goes with it.
  ASSERT_TRUE(RunScript(ctx_, *pool_, "create temp table left_over (a int)").has_value());
  // A temporary table lives as long as its session, and a pooled session could outlast the call.
  // pg_class lists the temporary tables of all sessions, so a count of "0" holds whichever
  // connection the pool hands out here.
  auto conn = pool_->Acquire(ctx_);
  ASSERT_TRUE(conn.has_value());
  auto left = (*conn)->Query(ctx_, "select count(*) from pg_class where relname = 'left_over'");
  ASSERT_OK(left);
  EXPECT_EQ(left->At(0).Get(0), "0");
}

}  // namespace
}  // namespace dorv::app
