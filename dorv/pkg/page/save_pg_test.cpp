// The page save on a real repository with the seeded dictionary: what it
// writes, and that every failure leaves everything as it was.
#include <string>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "dorv/pkg/page/page.h"
#include "dorv/testing/page_test.h"

namespace dorv::page {
namespace {

// Runs SavePage against a real PostgreSQL repository and checks the result by reading the tables
// back with SQL. Tests build a JSON body of created, edited and deleted components, pass it to
// Save, which decodes it and saves as user DEV, and then compare column values through One. The
// failure test instead takes a Snapshot on both sides of the save and expects the two texts to be
// equal. The page, item and region ids come from the PageTest fixture, while kNew and kNew2 are
// the ids the tests give to components they create.
constexpr char kNew[] = "b0000000-0000-4000-8000-000000000001";
constexpr char kNew2[] = "b0000000-0000-4000-8000-000000000002";

class SaveTest : public PageTest {
 protected:
  // A body that does not decode comes back as a failed status just like a refused save, so a case
  // that expects only some failure needs well-formed JSON to reach SavePage at all. The user is
  // fixed to DEV, which the stamp checks and the trigger in the failure test rely on.
  common::Status Save(const std::string& body, const std::string& number = "10") {
    SavePageRequest req;
    if (auto st = common::json::Decode(body, req); !st) return st;
    return SavePage(ctx_, *pool_, req, number, "DEV");
  }

  // Everything a failed save must leave alone.
  std::string Snapshot() {
    // Folds five tables into one text, so a single comparison covers them all. The order by inside
    // each string_agg keeps the text independent of physical row order, which an undone update may
    // change. concat_ws drops a NULL together with its separator but keeps an empty text: 'a',
    // NULL, 'b' gives a|b, while 'a', '', 'b' gives a||b.
    return One(
        "select concat_ws('#', "
        "(select string_agg(concat_ws('|', id, id_page, name, label, placeholder, lov_input::text, last_updated_on), "
        "',' order by id) from item.t_page_items), "
        "(select string_agg(concat_ws('|', id, title, id_parent), ',' order by id) from region.t_regions), "
        "(select string_agg(concat_ws('|', id, row_limit), ',' order by id) from cmp.t_tables), "
        "(select string_agg(concat_ws('|', id_item, item_name, item_value), ',' order by item_value) "
        "from app.t_session_values), "
        "(select string_agg(concat_ws('|', id, page_name, last_updated_by, last_updated_on), ',' order by id) "
        "from page.t_pages))");
  }

  // props is pasted between the braces unescaped, so it must already be valid JSON members, such
  // as "LABEL":"New", without the outer braces.
  std::string ItemJson(const std::string& id, const std::string& props, const std::string& parent = kNested) {
    return std::string(R"({"id":")") + id + R"(","parentID":")" + parent + R"(","compType":"ITEM","properties":{)" +
           props + "}}";
  }
};

TEST_F(SaveTest, FailuresLeaveEverythingAsItWas) {
  // Gives the case "a global item name on edit" a name to collide with.
  Exec("insert into item.t_global_items (item_name) values ('G_ITEM')");
  // The trigger refuses a page update only when it is stamped by DEV and t_fail_stamp holds a row.
  // The table starts empty, so the trigger stays quiet until a case's setup inserts a row.
  Exec("create table page.t_fail_stamp (x integer);"
       "create function page.t_fail() returns trigger language plpgsql as $$ begin "
       "if new.last_updated_by = 'DEV' and exists (select 1 from page.t_fail_stamp) then "
       "raise exception 'stamp refused'; end if; return new; end $$;"
       "create trigger t_fail before update on page.t_pages for each row execute function page.t_fail()");
  // Placed ahead of a failing component in the create and edit batch cases, so that there is
  // earlier work in the same request which must not survive the failure.
  const std::string good_create = ItemJson(kNew, R"("ITEM_NAME":"P10_NEW","DATA_SOURCE":")" + source_ + R"(")");
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // "" when only a failure is expected
    // SQL run before the snapshot is taken, so its own changes belong to the expected state and
    // not to the difference.
    std::string setup = {};
  } cases[] = {
      {"a statement failing in the delete batch",
       R"({"deleted":[{"id":"not-a-uuid","compType":"ITEM"}]})", ""},
      {"a statement failing in the create batch",
       std::string(R"({"created":[)") + good_create + "," + ItemJson(kNew2, R"("ITEM_NAME":"P10_X")") + "]}", ""},
      {"a statement failing in the edit batch",
       std::string(R"({"created":[)") + good_create + R"(],"edited":[)" + ItemJson(kItem, R"("COL_SPAN":"wide")") +
           "]}",
       ""},
      {"an item name of another page on create",
       std::string(R"({"created":[)") + ItemJson(kNew, R"("ITEM_NAME":"P20_NAME","DATA_SOURCE":")" + source_ + R"(")") +
           "]}",
       "Item with name P20_NAME already exists"},
      {"a global item name on edit",
       std::string(R"({"deleted":[{"id":")") + kOther + R"(","compType":"ITEM"}],"edited":[)" +
           ItemJson(kItem, R"("ITEM_NAME":"G_ITEM")") + "]}",
       "Item with name G_ITEM already exists"},
      {"a trigger failing the page update",
       std::string(R"({"edited":[)") + ItemJson(kItem, R"("LABEL":"New")") + "]}", "stamp refused",
       "insert into page.t_fail_stamp values (1)"},
      {"an unknown type", R"({"edited":[{"id":"x1","compType":"NOSUCH","properties":{}}]})",
       "Component x1: unknown component type \"NOSUCH\""},
      {"an ITEM_NAME that is a number", std::string(R"({"edited":[)") + ItemJson(kItem, R"("ITEM_NAME":5)") + "]}",
       std::string("Component ") + kItem + ": ITEM_NAME must be a text"},
      {"a separator value true", std::string(R"({"edited":[)") + ItemJson(kItem, R"("LOV_INPUT":true)") + "]}",
       std::string("Component ") + kItem + ": property LOV_INPUT must be a text or null"},
      {"creating the page's own type",
       std::string(R"({"created":[{"id":")") + kNew + R"(","compType":"PAGE","properties":{}}]})",
       std::string("Component ") + kNew + ": a PAGE is not created by the page save"},
      {"deleting the page's own type",
       std::string(R"({"deleted":[{"id":")") + kPage + R"(","compType":"PAGE"}]})",
       std::string("Component ") + kPage + ": a PAGE is not deleted by the page save"},
      {"another page's PAGE component",
       std::string(R"({"edited":[{"id":")") + kPage2 + R"(","compType":"PAGE","properties":{"PAGE_NAME":"X"}}]})",
       std::string("Component ") + kPage2 + ": a PAGE other than the saved page"},
      {"a bad dictionary name",
       std::string(R"({"edited":[)") + ItemJson(kItem, R"("LABEL":"New")") + "]}",
       "component dictionary: type ITEM: property LABEL: db_column is not a plain name: \"label = 'x', name\"",
       "update ds.t_component_props set db_column = 'label = ''x'', name' where prop_name = 'LABEL' and "
       "id_component = (select id from ds.t_components where name = 'ITEM')"},
      {"a page number without a page", "{}", "Page not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // begin and commit only work as a pair on one session, so these Exec calls have to share a
    // connection. Once committed, the setup is visible to the save whichever connection it runs
    // on.
    Exec("begin");
    if (!c.setup.empty()) Exec(c.setup);
    Exec("commit");
    const std::string before = Snapshot();
    // The page number is chosen by the case's name, so that text must be changed here and in the
    // table together; otherwise the case would save page 10 instead of asking for 99.
    auto st = Save(c.body, c.name == "a page number without a page" ? "99" : "10");
    // Stops the whole test, not just this case, because the next lines read st.error(), which
    // needs a failed status.
    ASSERT_FALSE(st);
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().text(), c.error);
    }
    EXPECT_EQ(Snapshot(), before);
    // Switches the trigger off again, or later cases could fail with "stamp refused" instead of
    // their own error.
    Exec("delete from page.t_fail_stamp");
    // Puts the LABEL mapping back for the cases that follow. It recognises the setup by its first
    // words and restores this one column only, so a setup that changes anything else in ds needs
    // its own undo.
    if (c.setup.starts_with("update ds.")) {
      Exec("update ds.t_component_props set db_column = 'label' where prop_name = 'LABEL' and "
           "id_component = (select id from ds.t_components where name = 'ITEM')");
    }
  }
}

// A request that changes no component still counts as a save and records the user on the page.
TEST_F(SaveTest, EmptyListsStampThePage) {
  ASSERT_OK(Save(R"({"created":[],"edited":[],"deleted":[]})"));
  EXPECT_EQ(One("select last_updated_by from page.t_pages where page_num = 10"), "DEV");
}

TEST_F(SaveTest, TimesAreTheServersClock) {
  // Far from UTC, so that a time read without its offset shows.
  Exec("alter database \"" + dbname() + "\" set timezone to 'Pacific/Kiritimati'");
  // A database-level timezone applies only to sessions started after the change, so a new pool
  // must replace the fixture's before saving.
  auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
  ASSERT_OK(pool);
  pool_ = std::move(*pool);
  ASSERT_OK(Save(std::string(R"({"edited":[)") + ItemJson(kItem, R"("CHANGED_AT":null)") + "]}"));
  // Kiritimati is 14 hours ahead of UTC, so a stamp written in UTC would be off by 50,400 seconds,
  // far outside the 60 allowed for the run itself.
  const std::string near = "(abs(extract(epoch from last_updated_on - (now() at time zone 'Pacific/Kiritimati'))) "
                           "< 60)::text";
  EXPECT_EQ(One("select " + near + " from page.t_pages where page_num = 10"), "true");
  // The body sends CHANGED_AT as null, yet the item carries the server's time: the stamp is not
  // taken from the request.
  EXPECT_EQ(One("select " + near + " from item.t_page_items where id = $1", {kItem}), "true");
}

// Sends all three lists in one request. CHANGED_BY, CHANGED_AT and the unknown property NOSUCH are
// there to show that they neither fail the save nor override the stamps. A comma-separated text
// becomes an array: 1,2,3 gives {1,2,3}, and two bare commas give three empty elements.
TEST_F(SaveTest, CreateEditDelete) {
  const std::string body = std::string(R"({"created":[)") +
                           ItemJson(kNew, R"("ITEM_NAME":"P10_NAME","LABEL":"","PLACEHOLDER":null,)"
                                          R"("LOV_INPUT":"1,2,3","DEFAULT_INPUT":",,","DATA_SOURCE":)" +
                                              source_ + R"(,"CHANGED_BY":"ignored","NOSUCH":"x")") +
                           R"(],"edited":[)" +
                           ItemJson(kItem, R"("ITEM_NAME":"P10_RENAMED","LABEL":"","PLACEHOLDER":null,)"
                                           R"("LOV_INPUT":"a","CHANGED_AT":"x")") +
                           R"(],"deleted":[{"id":")" + kOther + R"(","compType":"ITEM"}]})";
  ASSERT_OK(Save(body));
  // A name twice on one page passes; an empty text leaves the default on
  // create and sets NULL on edit.
  EXPECT_EQ(One("select concat_ws('|', name, coalesce(label, 'NULL'), coalesce(placeholder, 'NULL'), lov_input, "
                "default_input, id_region, last_updated_by) from item.t_page_items where id = $1",
                {kNew}),
            std::string("P10_NAME|NULL|NULL|{1,2,3}|{\"\",\"\",\"\"}|") + kNested + "|DEV");
  // coalesce makes a NULL label visible, since concat_ws would otherwise leave it out and shift
  // the columns after it.
  EXPECT_EQ(One("select concat_ws('|', name, coalesce(label, 'NULL'), lov_input, "
                "(abs(extract(epoch from last_updated_on - localtimestamp)) < 60)::text) from item.t_page_items where id = $1",
                {kItem}),
            "P10_RENAMED|NULL|{a}|true");
  EXPECT_EQ(One("select count(*) from item.t_page_items where id = $1", {kOther}), "0");
  // The session values follow the rename and go with the delete.
  EXPECT_EQ(One("select string_agg(coalesce(item_name, 'NULL') || '=' || item_value, ',' order by item_value) "
                "from app.t_session_values"),
            "P10_RENAMED=a,P20_NAME=c,NULL=state");
}

// Ids that belong to another page are skipped and the save still succeeds, unlike a foreign PAGE
// component, which is an error. kItem2 is both edited and deleted here, so finding its row under
// the old name rules out either having happened.
TEST_F(SaveTest, AnotherPagesComponentsAreLeftAlone) {
  const std::string body = std::string(R"({"edited":[)") + ItemJson(kItem2, R"("ITEM_NAME":"P10_STOLEN")") +
                           R"(],"deleted":[{"id":")" + kItem2 + R"(","compType":"ITEM"},{"id":")" + kTop2 +
                           R"(","compType":"REGION"}]})";
  ASSERT_OK(Save(body));
  EXPECT_EQ(One("select name from item.t_page_items where id = $1", {kItem2}), "P20_NAME");
  EXPECT_EQ(One("select count(*) from region.t_regions where id = $1", {kTop2}), "1");
  // The session value must keep its name and its row too, as a rename or delete on the saved page
  // would carry through to it.
  EXPECT_EQ(One("select item_name || '=' || item_value from app.t_session_values where id_item = $1", {kItem2}),
            "P20_NAME=c");
}

// The same id is sent as a REGION and as a TABLE, and both deletes must pass in one request. The
// session rows without an item name hold the region's state; CreateEditDelete shows that such a
// row outlives an item's delete, so here it is the region's delete that removes it.
TEST_F(SaveTest, DeletingARegionTakesItsState) {
  const std::string body = std::string(R"({"deleted":[{"id":")") + kNested + R"(","compType":"REGION"},{"id":")" +
                           kNested + R"(","compType":"TABLE"}]})";
  ASSERT_OK(Save(body));
  EXPECT_EQ(One("select count(*) from region.t_regions where id = $1", {kNested}), "0");
  EXPECT_EQ(One("select count(*) from app.t_session_values where item_name is null"), "0");
}

TEST_F(SaveTest, EditsOnSharedColumnsAndThePage) {
  // Two properties on one column: the non-empty value wins whatever the order.
  Exec("insert into ds.t_component_props (id_component, id_property, prop_name, db_column) "
       "select c.id, p.id, 'A_LABEL', 'label' from ds.t_components c, ds.t_properties p "
       "where c.name = 'ITEM' and p.name = 'LABEL'");
  // The filled value comes first and the empty one last. If the last property simply won, label
  // would end up NULL.
  ASSERT_OK(Save(std::string(R"({"edited":[)") + ItemJson(kItem, R"("A_LABEL":"kept","LABEL":"")") + "]}"));
  EXPECT_EQ(One("select label from item.t_page_items where id = $1", {kItem}), "kept");
  // Now the empty value comes first and the filled one last, so a rule that the first property
  // wins would fail here.
  ASSERT_OK(Save(std::string(R"({"edited":[)") + ItemJson(kItem, R"("A_LABEL":null,"LABEL":"second")") + "]}"));
  EXPECT_EQ(One("select label from item.t_page_items where id = $1", {kItem}), "second");

  // The saved page's own component, and a top region created under it.
  ASSERT_OK(Save(std::string(R"({"edited":[{"id":")") + kPage +
                 R"(","compType":"PAGE","properties":{"PAGE_NAME":"Renamed","JAVASCRIPT_FILE_URLS":"a.js,b.js"}}],)"
                 R"("created":[{"id":")" + kNew + R"(","parentID":")" + kPage +
                 R"(","compType":"REGION","properties":{"TITLE":"New","SHOW_HEADER":"","DATA_SOURCE":")" + source_ +
                 R"("}}]})"));
  EXPECT_EQ(One("select page_name || '|' || javascript_file_urls::text from page.t_pages where page_num = 10"),
            "Renamed|{a.js,b.js}");
  // The region was created with the page's id as parentID, which is stored as a NULL id_parent: a
  // top region has no parent region. The coalesce is needed because || with a NULL operand would
  // turn the whole text into NULL.
  EXPECT_EQ(One("select coalesce(id_parent::text, 'NULL') || '|' || show_header from region.t_regions where id = $1",
                {kNew}),
            "NULL|true")
      << "an empty text leaves the column's default";
}

}  // namespace
}  // namespace dorv::page
