// The data-source routes over the real router and repository.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"
#include "dorv/init/db/db.h"
#include "dorv/init/ds/registry.h"
#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

// The full answer of a change or a check that worked: there is no data member.
constexpr char kSourceOk[] = R"({"code":200})";

class SourcesApiTest : public MetadataApiTest {
 protected:
  // The base SetUp has to run first, since the registry below is built on the repository it
  // provides. When it skips or fails, only that function returns, so the state is checked before
  // going on.
  void SetUp() override {
    MetadataApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // "main" is registered as at start-up, on the repository's own pool.
    auto sources = std::make_shared<ds::Sources>();
    auto st = sources->AddSource(*runtime_.repository, std::make_shared<db::PostgresDB>(runtime_.repository), "main",
                                 "postgresql");
    ASSERT_OK(st);
    // Set only once "main" is registered. The check route looks in this registry, not in the
    // table.
    runtime_.sources = sources;
  }
  // Posts as the administrator. Calls that leave the last argument out run as a developer.
  Answer Post(const std::string& body) { return Serve("POST", "/ds/app/sources", body, admin_); }
};

TEST_F(SourcesApiTest, ListsChangesAndChecks) {
  EXPECT_EQ(Serve("GET", "/ds/app/sources", "", view_).body,
            R"({"code":200,"data":[{"sourceName":"main","initProc":null,"initInput":null,"initOutput":null,)"
            R"("cleanProc":null,"cleanInput":null,"cleanOutput":null,"dbType":"postgresql","id":)" + source_id_ + "}]}");
  // Folds the table into one string, name:type:init:created by:updated by, with "-" for null. A
  // row updated by ADM reads "main:postgresql:-:-:ADM". Sorting by name keeps the comparison
  // independent of row order.
  const std::string sources = "select string_agg(source_name || ':' || database_type || ':' || "
                              "coalesce(init_proc, '-') || ':' || coalesce(created_by, '-') || ':' || "
                              "coalesce(last_updated_by, '-'), ',' order by source_name) from app.t_data_sources";
  Exec("insert into app.t_data_sources (source_name, database_type) values ('old', 'oracle')");
  const std::string old = One("select id::text from app.t_data_sources where source_name = 'old'");
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string after;
  };
  // The cases share one table and run in this order; the first three must leave it as it was. In
  // the second, "main" already exists, so its create fails and "new" has to vanish with it. In the
  // last, the create of "old" is listed before the delete of the old row and still succeeds, so
  // deletes have to be applied ahead of creates whatever the order in the list.
  const Case cases[] = {
      {"an empty list commits", "[]", 200, "main:postgresql:-:-:-,old:oracle:-:-:-"},
      {"the second change failing undoes the first",
       R"([{"action":"create","sourceName":"new","dbType":"postgresql"},{"action":"create","sourceName":"main","dbType":"x"}])",
       500, "main:postgresql:-:-:-,old:oracle:-:-:-"},
      {"other spellings are ignored",
       R"([{"action":"Create","sourceName":"new","dbType":"postgresql"},{"action":"Delete","id":)" + old + "}]", 200,
       "main:postgresql:-:-:-,old:oracle:-:-:-"},
      {"a delete and a create of one name in one list",
       R"([{"action":"create","sourceName":"old","dbType":"postgresql","initProc":"init"},{"action":"delete","id":)" +
           old + R"(},{"action":"update","id":)" + source_id_ +
           R"(,"sourceName":"main","dbType":"postgresql","cleanProc":"c"}])",
       200, "main:postgresql:-:-:ADM,old:postgresql:init:ADM:-"},
  };
  for (const Case& c : cases) {
    Answer a = Post(c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    // Only a success has a fixed body. The failure's text comes from the database, so there the
    // status and the table's content are compared.
    if (c.status == 200) {
      EXPECT_EQ(a.body, kSourceOk) << c.name;
    }
    // Checked for failures too, because a rollback shows only in the table.
    EXPECT_EQ(One(sources), c.after) << c.name;
  }
  // The same empty list is accepted from the administrator and refused on the next line, so the
  // 403 is about the role and not the body.
  EXPECT_EQ(Post("[]").status, 200);
  EXPECT_EQ(Serve("POST", "/ds/app/sources", "[]").status, 403);  // a developer

  EXPECT_EQ(Serve("GET", "/ds/app/sources/" + source_id_ + "/check").body, kSourceOk);
  // A source created after start-up has no pool until the next start.
  const std::string created = One("select id::text from app.t_data_sources where source_name = 'old'");
  EXPECT_EQ(Serve("GET", "/ds/app/sources/" + created + "/check").body,
            "{\"code\":500,\"errors\":[{\"title\":\"Data source not registered in configure files.\"}]}\n");
  // There is no such route: a source is deleted through an entry in the posted list.
  EXPECT_EQ(Serve("DELETE", "/ds/app/sources/" + created).status, 404);
}

// Foreign keys protect what a region uses: the delete must fail, name the table that holds the
// reference and leave all rows in place.
TEST_F(SourcesApiTest, ASourceInUseStays) {
  // The page comes first because the region's row refers to it by id.
  Exec("insert into page.t_pages (id, page_num, page_name, page_mode) values "
       "('00000000-0000-4000-8000-000000000001', 1, 'Orders', 'NORMAL')");
  Exec("insert into region.t_regions (id_page, position, seq, static_id, comp_type, col_span, show_header, "
       "start_new_row, settings, id_source, source_text, source_type, generic_columns) values "
       "('00000000-0000-4000-8000-000000000001', 'body', 1, 'r', 'REPORT', 0, true, true, '{}', " +
       source_id_ + ", 'select 1', 'SQL', false)");
  Answer a = Post(R"([{"action":"delete","id":)" + source_id_ + "}]");
  EXPECT_EQ(a.status, 500);
  // 23503 is PostgreSQL's code for a foreign key violation; the envelope passes it on, so a client
  // can recognise the cause.
  EXPECT_NE(a.body.find(R"("code":"23503")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("t_regions"), std::string::npos) << a.body;
  EXPECT_EQ(One("select count(*) from app.t_data_sources"), "1");

  // So does a list that a region shows, with its entries.
  Exec("insert into list.t_lists (name, list_type, id_source) values ('L', 'STATIC', " + source_id_ + ")");
  const std::string list = One("select id::text from list.t_lists");
  Exec("insert into list.t_list_items (id_list, name, id_source) values (" + list + ", 'E', " + source_id_ + ")");
  // From here the region refers to the list. Until this update nothing would have stopped the
  // delete below.
  Exec("update region.t_regions set id_list = " + list);
  Answer l = Serve("DELETE", "/ds/lists/" + list);
  EXPECT_EQ(l.status, 500);
  EXPECT_NE(l.body.find("t_regions"), std::string::npos) << l.body;
  // Two strings joined, not a sum: "1" list and "1" entry give "11". Had the entries gone before
  // the list's delete failed, this would read "10".
  EXPECT_EQ(One("select count(*) from list.t_lists") + One("select count(*) from list.t_list_items"), "11");
}

}  // namespace
}  // namespace dorv::services
