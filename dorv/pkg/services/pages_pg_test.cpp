// The page and folder routes over the real router and repository.
#include <string>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

// Drives the page and folder routes through the real router and checks both the exact answer and
// the rows left in the database. PagesApiTest supplies Call, which builds a request and returns
// the parts of the response that matter; PageCopyApiTest adds a stored page 40 for the copy tests.
// The tests are sequences: later steps depend on rows that earlier ones created, locked or
// removed, so their order matters. The expected JSON is compared as text, which also fixes field
// order and the difference between null and an empty list.
constexpr char kNotFound[] = "{\"code\":500,\"errors\":[{\"title\":\"Page not found\"}]}\n";

// Base of the tests here; the router, the session cookies, One and Exec come from MetadataApiTest.
class PagesApiTest : public MetadataApiTest {
 protected:
  // The response as a plain value, with the two headers that the download test needs beside status
  // and body.
  struct Full {
    int status = 0;
    std::string body;
    std::string type;
    std::string disposition;
  };
  // Serve with the query split off the target.
  Full Call(const std::string& method, const std::string& target, const std::string& body = "",
            const std::string& cookie = "") {
    // The request is built by hand and served in process, so path and raw_query must be filled
    // here as well as target.
    common::http::Request req;
    req.method = method;
    req.target = target;
    const size_t q = target.find('?');
    // Without a '?' the position is npos and substr keeps the whole target. With
    // "/ds/folders/-1/page/5?seq=4" the path ends at "/5" and raw_query is "seq=4", without the
    // question mark.
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    // An empty cookie means the ADMIN session, so calls that name no user run as ADMIN; a test of
    // another role has to pass view_ or dev_.
    req.headers.Add("Cookie", "session=" + (cookie.empty() ? admin_ : cookie));
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return Full{resp.status, resp.body, resp.headers.Get("Content-Type"), resp.headers.Get("Content-Disposition")};
  }
  // Creates a page as ADMIN for tests that only need one to exist. The ASSERT inside leaves this
  // helper but not the calling test, which carries on after a failure.
  void NewPage(int number) {
    Full a = Call("POST", "/ds/pages", R"({"number":)" + std::to_string(number) + R"(,"name":"P","mode":"NORMAL"})");
    ASSERT_EQ(a.status, 200) << a.body;
  }
};

// Follows page 5 through create, read, lock, unlock, save, copy, export and delete. Where a call
// should change something, a query on the tables confirms it, since the answer alone would not
// show what was stored.
TEST_F(PagesApiTest, Pages) {
  EXPECT_EQ(Call("GET", "/ds/pages", "", view_).body, R"({"code":200,"data":[]})");
  // Folder 42 does not exist, so the create fails after the page itself was accepted. The zero
  // count proves that the whole transaction was undone, and the next create can use number 5
  // again.
  Full bad = Call("POST", "/ds/pages", R"({"number":5,"name":"Five","mode":"NORMAL","folderID":42})");
  EXPECT_EQ(bad.status, 500);
  EXPECT_NE(bad.body.find("Folder 42 not found"), std::string::npos) << bad.body;
  EXPECT_EQ(One("select count(*) from page.t_pages"), "0") << "the page went with the failed folder step";

  Full created = Call("POST", "/ds/pages", R"({"number":5,"name":"Five","mode":"NORMAL"})");
  ASSERT_EQ(created.status, 200) << created.body;
  // The id is generated by the server, so it is read back from the table and set into the expected
  // answer.
  const std::string id = One("select id::text from page.t_pages where page_num = 5");
  EXPECT_EQ(created.body,
            R"({"code":200,"data":{"id":")" + id + R"(","number":5,"name":"Five","mode":"NORMAL","folderID":null}})");

  Full read = Call("GET", "/ds/pages/5", "", view_);
  EXPECT_EQ(read.status, 200);
  EXPECT_NE(read.body.find(R"("compType":"PAGE")"), std::string::npos) << read.body;
  // A read of a missing page reports the database's own message, not the "Page not found" that
  // unlock, save, export and delete give.
  EXPECT_EQ(Call("GET", "/ds/pages/6").body, "{\"code\":500,\"errors\":[{\"title\":\"no rows in result set\"}]}\n");
  EXPECT_EQ(Call("GET", "/ds/pages/5/items", "", view_).body, R"({"code":200,"data":null})");

  // Both bodies fail before any lock is taken, which is why the DEVELOPER can still take the lock
  // in the next step.
  EXPECT_EQ(Call("POST", "/ds/pages/5/lock", "").status, 500) << "an empty body";
  EXPECT_EQ(Call("POST", "/ds/pages/5/lock", R"({"comment":1})").status, 500);
  EXPECT_EQ(Call("POST", "/ds/pages/5/lock", "{}", dev_).body, R"({"code":200,"data":"Page locked"})");
  // The holder is the user of the session, and {} without a comment is stored as NULL, not as an
  // empty text.
  EXPECT_EQ(One("select locked_by || '|' || coalesce(lock_comment, 'NULL') from page.t_page_locks"), "DEV|NULL");
  // Even an ADMIN cannot lock over another user's lock, though the next step shows that an ADMIN
  // may remove it. Only the start of the body is compared because more text follows the title.
  Full other = Call("POST", "/ds/pages/5/lock", R"({"comment":"x"})");
  EXPECT_EQ(other.status, 500);
  EXPECT_TRUE(other.body.starts_with(R"({"code":500,"errors":[{"title":"Page is locked by DEV",)")) << other.body;
  EXPECT_EQ(Call("GET", "/ds/pages/5/unlock").body, R"({"code":200,"data":"Page unlocked"})") << "an ADMIN may";
  EXPECT_EQ(Call("GET", "/ds/pages/9/unlock").body, kNotFound);

  // The lock is gone by now, so the DEVELOPER can save. Empty lists change no component, yet the
  // save still marks the page: last_updated_by becomes DEV although an ADMIN created it.
  EXPECT_EQ(Call("POST", "/ds/pages/5/save", R"({"created":[],"edited":[],"deleted":[]})", dev_).body,
            R"({"code":200,"data":"Page saved"})");
  EXPECT_EQ(One("select last_updated_by from page.t_pages where page_num = 5"), "DEV");
  EXPECT_EQ(Call("POST", "/ds/pages/9/save", "{}").body, kNotFound);
  // The role is refused with 403 before the handler's own 500 or 400 can apply.
  EXPECT_EQ(Call("POST", "/ds/pages/5/save", "{}", view_).status, 403);

  // The answer repeats the request, so the mode it left out comes back as "" and the folder as
  // null; only the id is new, and it must be that of page 7.
  Full copy = Call("POST", "/ds/pages/5/copy", R"({"number":7,"name":"Seven"})");
  ASSERT_EQ(copy.status, 200) << copy.body;
  EXPECT_EQ(copy.body, R"({"code":200,"data":{"id":")" + One("select id::text from page.t_pages where page_num = 7") +
                           R"(","number":7,"name":"Seven","mode":"","folderID":null}})");
  EXPECT_EQ(Call("POST", "/ds/pages/9/copy", R"({"number":8,"name":"x"})").body,
            "{\"code\":500,\"errors\":[{\"title\":\"Source page not found\"}]}\n");

  // The leading zeros show that two forms of the id are in use: the number 5 finds the page, the
  // text 0005 names the file.
  Full file = Call("GET", "/ds/pages/0005/export");
  EXPECT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.type, "text/plain");
  EXPECT_EQ(file.disposition, "attachment; filename=\"page_0005.sql\"");
  EXPECT_NE(file.body.find("Five"), std::string::npos);
  EXPECT_EQ(Call("GET", "/ds/pages/9/export").body, kNotFound);

  // The second delete of page 7 must fail, which shows that a delete checks for the page instead
  // of passing silently. Page 5 is the one row left.
  EXPECT_EQ(Call("DELETE", "/ds/pages/7").body, R"({"code":200})");
  EXPECT_EQ(Call("DELETE", "/ds/pages/7").body, kNotFound);
  EXPECT_EQ(One("select count(*) from page.t_pages"), "1");
}

// Page 40 as the builder stores it, its rows in no particular order: a form
// region stored before the wrapper that holds it, items P40_NAME, AGE and ID
// in the form, a validation, a process, a branch and a dynamic action that
// name them (and the item P4_NAME of page 4, which no copy renames), a chart
// with its settings and series, a grid with its column ID and process.
constexpr char kCopySource[] = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, javascript_code) values
  ('00000000-0000-4000-8000-000000000040', 40, 'Forty', 'NORMAL', '$v(''P40_NAME'') + $v(''P4_NAME'')'),
  ('00000000-0000-4000-8000-000000000004', 4, 'Four', 'NORMAL', null);
insert into region.t_regions (id, id_page, id_parent, id_source, title, comp_type, source_text, source_type,
                              source_input) values
  ('10000000-0000-4000-8000-000000000042', '00000000-0000-4000-8000-000000000040',
   '10000000-0000-4000-8000-000000000041', ${SOURCE}, 'Hello &P40_NAME. and &AGE.', 'FORM', null, null, null),
  ('10000000-0000-4000-8000-000000000041', '00000000-0000-4000-8000-000000000040', null, ${SOURCE}, 'Box',
   'WRAPPER', null, null, null),
  ('10000000-0000-4000-8000-000000000043', '00000000-0000-4000-8000-000000000040', null, ${SOURCE}, 'Chart',
   'CHART', 'select ''a'' cat, :P40_NAME qty', 'SQL', '{P40_NAME}'),
  ('10000000-0000-4000-8000-000000000044', '00000000-0000-4000-8000-000000000040', null, ${SOURCE}, 'Grid',
   'DATA_GRID', 'select * from emp', 'SQL', null);
insert into item.t_page_items (id, id_page, id_region, name, id_source) values
  ('20000000-0000-4000-8000-000000000041', '00000000-0000-4000-8000-000000000040',
   '10000000-0000-4000-8000-000000000042', 'P40_NAME', ${SOURCE}),
  ('20000000-0000-4000-8000-000000000042', '00000000-0000-4000-8000-000000000040',
   '10000000-0000-4000-8000-000000000042', 'AGE', ${SOURCE}),
  ('20000000-0000-4000-8000-000000000043', '00000000-0000-4000-8000-000000000040',
   '10000000-0000-4000-8000-000000000042', 'ID', ${SOURCE});
insert into cmp.t_charts (id, id_page, chart_type, category_column) values
  ('10000000-0000-4000-8000-000000000043', '00000000-0000-4000-8000-000000000040', 'BAR', 'CAT');
insert into cmp.t_chart_series (id_region, id_page, seq, name, value_column) values
  ('10000000-0000-4000-8000-000000000043', '00000000-0000-4000-8000-000000000040', 1, 'Qty', 'QTY');
insert into dg.t_data_grids (id, id_page, editable) values
  ('10000000-0000-4000-8000-000000000044', '00000000-0000-4000-8000-000000000040', true);
insert into dg.t_dg_columns (id_region, id_page, column_name, column_display_seq) values
  ('10000000-0000-4000-8000-000000000044', '00000000-0000-4000-8000-000000000040', 'ID', 1);
insert into dg.t_dg_processing (id_region, id_page, process_seq, update_code, update_input) values
  ('10000000-0000-4000-8000-000000000044', '00000000-0000-4000-8000-000000000040', 1,
   'update emp set age = :P40_NAME where id = $1', '{ID}');
insert into page.t_page_validations (id_page, validation_type, validation_first, error_message, associated_item,
                                     id_source, condition_type, condition_first, condition_first_input) values
  ('00000000-0000-4000-8000-000000000040', 'ITEM_IS_NUMERIC', 'AGE', '&P40_NAME., #AGE# is no number',
   '20000000-0000-4000-8000-000000000042', ${SOURCE}, 'SQL', ':AGE <> :P4_NAME and :P40_NAMES is null',
   '{AGE,P4_NAME,P40_NAMES}');
insert into page.t_page_processing (id_page, process_seq, process_code, input_parameters, output_parameters,
                                    id_source) values
  ('00000000-0000-4000-8000-000000000040', 1, 'select $1', '{P40_NAME}', '{AGE}', ${SOURCE});
insert into page.t_page_branches (id_page, branch_point, branch_type, branch_action, id_source,
                                  condition_type, condition_first) values
  ('00000000-0000-4000-8000-000000000040', 'PROCESS', 'REDIRECT_URL', '/content/4?n=&P40_NAME.&m=&P4_NAME.',
   ${SOURCE}, 'ITEM_IS_NOT_NULL', 'AGE');
insert into da.t_events (id, id_page, trigger_element, triggering_element_type, bind_event_type, id_source) values
  ('70000000-0000-4000-8000-000000000041', '00000000-0000-4000-8000-000000000040', 'P40_NAME,AGE', 'ITEM',
   'change', ${SOURCE});
insert into da.t_actions (id_event, id_page, code) values
  ('70000000-0000-4000-8000-000000000041', '00000000-0000-4000-8000-000000000040', '$s(''P40_NAME'', 1)');
)";

// Starts each test with the rows of kCopySource in place, so that a copy has regions, items, a
// chart, a grid and references between them to carry over.
class PageCopyApiTest : public PagesApiTest {
 protected:
  // Loads the source page once the base has set up the database. If the base skipped or failed
  // there may be nothing to write to, so it stops before the first statement.
  void SetUp() override {
    PagesApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string rows = kCopySource;
    // Puts the source id in for each placeholder; 9 is the length of "${SOURCE}". The search
    // starts again from the front each time, so the loop ends only because the id does not contain
    // the placeholder itself. The id goes in without added quotes and must already be a valid SQL
    // literal.
    for (size_t at; (at = rows.find("${SOURCE}")) != std::string::npos;) rows.replace(at, 9, source_id_);
    Exec(rows);
  }
  // The value of a query on the copy, page 41, whose id is $1.
  std::string OnCopy(const std::string& sql) {
    // The id is looked up on each call, so page 41 must have been copied before this is used.
    return One(sql, {One("select id::text from page.t_pages where page_num = 41")});
  }
};

// Copies page 40 to 41 and checks that rows point at the copy's own parents and that item names
// follow the new number. P40_NAME becomes P41_NAME, while an item without the prefix gains it: AGE
// becomes P41_AGE and ID becomes P41_ID. Text that only resembles an item of the page, such as
// P40_NAMES or P4_NAME, must stay.
TEST_F(PageCopyApiTest, EveryRowAndEveryReference) {
  Full copy = Call("POST", "/ds/pages/40/copy", R"({"number":41,"name":"Forty-one"})");
  ASSERT_EQ(copy.status, 200) << copy.body;
  // One query for each kind of row. Where a row belongs to a region or an event, the query joins
  // to a parent that must also lie on page $1, so a row still tied to the source's parent finds no
  // match and the case fails.
  struct Case {
    const char* name;
    std::string sql;  // on the copy, $1
    std::string want;
  } cases[] = {
      // A region written before its parent hangs under the copy's parent.
      {"nested region", "select c.title || '<' || p.title from region.t_regions c join region.t_regions p on "
                        "p.id = c.id_parent where c.id_page = $1 and p.id_page = $1",
       "Hello &P41_NAME. and &P41_AGE.<Box"},
      {"items", "select string_agg(name, ',' order by name) from item.t_page_items where id_page = $1",
       "P41_AGE,P41_ID,P41_NAME"},
      // Tables the component dictionary does not name.
      {"chart settings", "select chart_type || ' ' || category_column from cmp.t_charts c join region.t_regions r "
                         "on r.id = c.id and r.id_page = $1 where c.id_page = $1",
       "BAR CAT"},
      {"chart series", "select name || ' ' || value_column from cmp.t_chart_series s join region.t_regions r "
                       "on r.id = s.id_region and r.id_page = $1 where s.id_page = $1",
       "Qty QTY"},
      {"grid process", "select update_code || ' ' || update_input::text from dg.t_dg_processing g "
                       "join region.t_regions r on r.id = g.id_region and r.id_page = $1 where g.id_page = $1",
       // ID names the grid's column, not the item
       "update emp set age = :P41_NAME where id = $1 {ID}"},
      {"region source", "select source_text || ' ' || source_input::text from region.t_regions where id_page = $1 "
                        "and comp_type = 'CHART'",
       "select 'a' cat, :P41_NAME qty {P41_NAME}"},
      // Another page's item and a longer name stay as they are.
      {"validation", "select v.validation_first || '|' || v.error_message || '|' || v.condition_first || '|' || "
                     "v.condition_first_input::text || '|' || i.name from page.t_page_validations v "
                     "join item.t_page_items i on i.id = v.associated_item where v.id_page = $1",
       "P41_AGE|&P41_NAME., #AGE# is no number|:P41_AGE <> :P4_NAME and :P40_NAMES is null|"
       "{P41_AGE,P4_NAME,P40_NAMES}|P41_AGE"},
      {"process", "select input_parameters::text || output_parameters::text from page.t_page_processing "
                  "where id_page = $1",
       "{P41_NAME}{P41_AGE}"},
      {"branch", "select branch_action || ' ' || condition_first from page.t_page_branches where id_page = $1",
       "/content/4?n=&P41_NAME.&m=&P4_NAME. P41_AGE"},
      {"dynamic action", "select e.trigger_element || ' ' || a.code from da.t_events e join da.t_actions a on "
                         "a.id_event = e.id and a.id_page = $1 where e.id_page = $1",
       "P41_NAME,P41_AGE $s('P41_NAME', 1)"},
      {"page code", "select javascript_code from page.t_pages where id = $1", "$v('P41_NAME') + $v('P4_NAME')"},
  };
  // EXPECT lets the remaining cases run after a mismatch, so one run shows every kind of reference
  // that went wrong.
  for (const Case& c : cases) EXPECT_EQ(OnCopy(c.sql), c.want) << c.name;
  // Counts P40_NAME, AGE and ID, which gives 3. The copy's items all start with P41_ and fall
  // outside the condition, so a rename done on the source rows would lower the count.
  EXPECT_EQ(One("select count(*) from item.t_page_items where name like 'P40_%' or name in ('AGE', 'ID')"), "3")
      << "the source keeps its items";
}

// A renamed item takes a name that a page save refuses: nothing is written.
TEST_F(PageCopyApiTest, TakenNamesRefused) {
  // P41_NAME comes from replacing a prefix and P41_AGE from adding one, so the two cases also
  // cover both ways in which a copied item gets its name.
  struct Case {
    const char* name;
    std::string taken;  // the statement that takes the name
  } cases[] = {
      {"an application item", "insert into item.t_global_items (item_name) values ('P41_NAME')"},
      {"another page's item",
       "insert into item.t_page_items (id_page, name, id_source) select id, 'P41_AGE', " + source_id_ +
           " from page.t_pages where page_num = 4"},
  };
  for (const Case& c : cases) {
    Exec(c.taken);
    Full copy = Call("POST", "/ds/pages/40/copy", R"({"number":41,"name":"Forty-one"})");
    EXPECT_EQ(copy.status, 400) << c.name << ": " << copy.body;
    EXPECT_NE(copy.body.find("already exists"), std::string::npos) << c.name << ": " << copy.body;
    EXPECT_EQ(One("select count(*) from page.t_pages where page_num = 41"), "0") << c.name;
    // Looks for regions that belong to neither page 4 nor page 40, the only pages of the source
    // data; one left over would be a piece of the copy that outlived the rollback.
    EXPECT_EQ(One("select count(*) from region.t_regions r where not exists "
                  "(select 1 from page.t_pages p where p.id = r.id_page and p.page_num in (4, 40))"),
              "0")
        << c.name;
    // Frees the name before the next case. Without this the first case's P41_NAME would still
    // block the copy, and the second case would pass without testing P41_AGE.
    Exec("delete from item.t_global_items; delete from item.t_page_items where name = 'P41_AGE'");
  }
}

// Covers folders from creation through rename, page placement and moves to deletion. Changes need
// the ADMIN session, which Call uses when no cookie is given.
TEST_F(PagesApiTest, Folders) {
  EXPECT_EQ(Call("GET", "/ds/folders").body, R"({"code":200,"data":null})");
  EXPECT_EQ(Call("POST", "/ds/folders", R"({"folderName":"A"})", dev_).status, 403);
  Full a = Call("POST", "/ds/folders", R"({"folderName":"A"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The DEVELOPER's refused create left no row, so the table holds a single folder and the query
  // needs no condition.
  const std::string id = One("select id::text from page.t_folders");
  // The data is the bare id, a number without quotes, unlike a page, whose id is text within an
  // object.
  EXPECT_EQ(a.body, R"({"code":200,"data":)" + id + "}");
  // A folder created without parent and sequence sits under -1, the id of the top level, with NULL
  // as its sequence.
  EXPECT_EQ(One("select id_parent || '|' || coalesce(folder_seq::text, 'NULL') from page.t_folders"), "-1|NULL");

  EXPECT_EQ(Call("PATCH", "/ds/folders/" + id).body,
            "{\"code\":400,\"errors\":[{\"title\":\"name is required: a text that is not blank\"}]}\n");
  EXPECT_EQ(Call("PATCH", "/ds/folders/" + id + "?name=B").body, R"({"code":200})");
  EXPECT_EQ(One("select folder_name from page.t_folders"), "B");

  NewPage(5);
  // Runs against the same page, so each call changes the placement that the one before left. The
  // first stores 0 for a text that is no number, the second must bring that back to NULL, and the
  // last sets 4. With another order, a call that ignored a missing `seq` could go unnoticed.
  struct Case {
    std::string query;
    std::string stored;
  } cases[] = {{"?seq=abc", "-1|0"}, {"", "-1|NULL"}, {"?seq=", "-1|NULL"}, {"?seq=4", "-1|4"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Call("PUT", "/ds/folders/-1/page/5" + c.query).body, R"({"code":200})") << c.query;
    EXPECT_EQ(One("select id_folder || '|' || coalesce(page_seq::text, 'NULL') from page.t_folder_pages"), c.stored)
        << c.query;
  }
  // Only page 5 exists, so placing page 6 fails although the folder is valid.
  EXPECT_TRUE(Call("PUT", "/ds/folders/" + id + "/page/6").body.starts_with(R"({"code":500,"errors":[{"title":"Page not found",)"));

  Full sub = Call("POST", "/ds/folders", R"({"folderName":"C","parentID":)" + id + R"(,"sequence":2})");
  ASSERT_EQ(sub.status, 200);
  const std::string sub_id = One("select id::text from page.t_folders where folder_name = 'C'");
  // C was created under the first folder, so moving that folder into C would close a loop and cut
  // both off from the top level.
  Full below = Call("PUT", "/ds/folders/" + id + "/folder/" + sub_id);
  EXPECT_TRUE(below.body.starts_with(R"({"code":500,"errors":[{"title":"A folder cannot be moved into itself or below it",)"))
      << below.body;
  // Takes C out to the top level and gives it a new sequence, 3 in place of 2. This has to come
  // before the delete below, which then removes a folder with nothing under it and leaves C as the
  // one row counted at the end.
  EXPECT_EQ(Call("PUT", "/ds/folders/" + sub_id + "/folder/-1?seq=3").body, R"({"code":200})");
  EXPECT_EQ(One("select id_parent || '|' || folder_seq from page.t_folders where folder_name = 'C'"), "-1|3");
  EXPECT_EQ(Call("DELETE", "/ds/folders/" + id).body, R"({"code":200})");
  EXPECT_EQ(Call("GET", "/ds/folders").status, 200);
  EXPECT_EQ(One("select count(*) from page.t_folders"), "1");
}

}  // namespace
}  // namespace dorv::services
