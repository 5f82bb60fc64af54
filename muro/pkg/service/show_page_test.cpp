/*
 * Sends page views and logouts through Serve and checks the status, the body, the cookie, the
 * session values stored in the repository and the lines of debug.t_log, with a second database
 * standing behind Ds1() as the data source. The concurrency tests share one pattern: a connection
 * locks the data source's table t, a thread starts a view that stops there in a SHOW process, the
 * test's thread commits something meanwhile, and the lock is then released before the thread is
 * joined. The failure table breaks one thing per request and mends it before the next. The last
 * test stands apart from the fixture and calls the mux on a pool that cannot connect.
 */
#include "muro/pkg/service/show_page.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/http/message.h"
#include "common/http/router.h"
#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/pg/read_cache.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/kinds.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

// A table region keeps its state in app.t_session_values under its own region id as id_item, so
// this one id is enough to seed and read that state in ClearCodes.
constexpr const char* kTable = "10000000-0000-4000-8000-000000000014";  // the table region of page 14

// The pages of muro/testing/testdata/show_page.sql.
class ShowPageTest : public muro::testing::HandlerTest {
 protected:
  // True once a statement waits for a lock on the data source's table t;
  // false when none does within a minute, which only a hang takes.
  bool WaitsForTheTable() {
    // The steady clock keeps the limit right when the system time is set during the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The lock that the test itself holds is granted and so is not counted; a count above zero
    // means that somebody else has asked for the table and waits. The caller must hold its lock
    // before it starts the view, or the view may pass the table unnoticed and this runs to its
    // limit.
    while (ValueIn(Ds1(), "select count(*) from pg_locks where relation = 't'::regclass and not granted") == "0") {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

// Follows a visitor without a cookie through ResolveSession, which creates and writes the session,
// and on to Finish, which saves the values; the second request then takes the branch where
// CheckSession succeeds.
TEST_F(ShowPageTest, FirstVisitMakesAnAnonymousSession) {
  // The doubled parameter matters: FindPage and ShowPoint both read it with Get, so page 10 is
  // shown and PAGE is stored as 10, while 99 is dropped.
  Response resp = Serve("GET", "/muro/showPage?page=10&p_x=5&page=99");
  ASSERT_EQ(resp.status, 200) << resp.body;
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json");
  std::string set_cookie = resp.headers.Get("Set-Cookie");
  EXPECT_NE(set_cookie.find("Path=/muro"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos) << set_cookie;
  std::string cookie = CookieOf(resp);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(Query("select user_name from app.t_sessions where id = $1", {SessionId(cookie)}).value(0, 0), "nobody");
  EXPECT_EQ(Value(cookie, "P_X"), "5");
  EXPECT_EQ(Value(cookie, "PAGE"), "10") << "the first value counts";
  // PAGE_ID is no parameter of the link: ShowPoint puts it into the session from the page it
  // looked up, after the request values.
  EXPECT_EQ(Value(cookie, "PAGE_ID"), "00000000-0000-4000-8000-000000000010");
  EXPECT_EQ(Value(cookie, "APP_USER"), "nobody");
  EXPECT_NE(resp.body.find("\"data\":{"), std::string::npos) << resp.body;
  EXPECT_NE(resp.body.find("\"homePage\":{\"link\":\"/content/2\""), std::string::npos) << resp.body;

  // With a live session CheckSession succeeds, CreateSession is not called, and so no cookie is
  // written.
  Response again = Serve("GET", "/muro/showPage?page=10", cookie);
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.headers.Get("Set-Cookie"), "") << "a live session keeps its cookie";
}

// Each case ends at a different step, and the cookie tells how far it came: FindPage answers
// before a session exists, whereas the 401 comes from ResolveSession after the new session was
// created.
TEST_F(ShowPageTest, RefusedRequests) {
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body_part;
    // True only for the refusal that comes after CreateSession; its session has to outlive the 401
    // because it holds the address to return to.
    bool sets_cookie;
  } cases[] = {
      {"no page", "/muro/showPage?x=1", 400, R"("redirect":{"link":"/content/1")", false},
      {"unknown page", "/muro/showPage?page=77", 404, R"("title":"Page not found","detail":"no rows in result set")",
       false},
      {"not public", "/muro/showPage?page=11&q=1", 401,
       R"({"code":401,"errors":[{"title":"Not Authorized"}],"redirect":{"link":"/content/1","type":"page")", true},
      {"wrong method", "/muro/showPage?page=10", 405, "", false},
  };
  for (const auto& c : cases) {
    Response resp = Serve(std::string(c.name) == "wrong method" ? "POST" : "GET", c.target);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    // An empty body_part is found at position 0 of whatever body there is, so the wrong-method
    // case checks its status and the cookie alone.
    EXPECT_NE(resp.body.find(c.body_part), std::string::npos) << c.name << ": " << resp.body;
    EXPECT_EQ(!CookieOf(resp).empty(), c.sets_cookie) << c.name;
  }
  EXPECT_EQ(Serve("GET", "/muro/showPage/").headers.Get("Location"), "/muro/showPage");

  // The same refused link again, this time to look into the session it leaves behind: the return
  // address is saved with the whole query, but SetRequestValues belongs to ShowPoint, which the
  // refusal keeps from running, so Q is not stored.
  Response resp = Serve("GET", "/muro/showPage?page=11&q=1");
  std::string cookie = CookieOf(resp);
  EXPECT_EQ(Value(cookie, "AFTER_LOGIN_URL"), "/muro/showPage?page=11&q=1");
  EXPECT_EQ(Value(cookie, "Q"), "<none>") << "the request values are not taken";
  // The session of the 401 is live, so FindPage answers the missing page number with the home
  // page's branch, /content/2, where a browser without a session got the login page's, /content/1.
  EXPECT_EQ(Serve("GET", "/muro/showPage?x=1", cookie).body.find("\"link\":\"/content/2\"") != std::string::npos, true)
      << "a valid session is sent home";
}

// Covers what CheckProtectedPage signs and what it passes over. The checksum depends on the
// session's salt, so it has to be computed for the very session that sends the link.
TEST_F(ShowPageTest, ProtectedPageChecksum) {
  std::string cookie = Visit();
  std::string salt = Salt(cookie);
  // The signed text is the unescaped form without page, debug and cs. Both b=x+y and b=x%20y
  // unescape to "b=x y", so the one checksum fits both spellings, wherever cs stands in the query.
  // The order of a and b is part of the text: "b=x y&a=1" is another text and gives 403.
  const std::string good = cs::ComputeHex("a=1&b=x y", salt);
  struct Case {
    const char* name;
    std::string query;
    int status;
  } cases[] = {
      {"good", "page=12&a=1&b=x+y&cs=" + good, 200},
      {"good with debug, cs first", "cs=" + good + "&page=12&debug=error&a=1&b=x%20y", 200},
      {"nothing to verify", "page=12", 200},
      {"missing", "page=12&a=1&b=x+y", 403},
      {"tampered value", "page=12&a=2&b=x+y&cs=" + good, 403},
      {"added parameter", "page=12&a=1&b=x+y&c=3&cs=" + good, 403},
      {"reordered", "page=12&b=x+y&a=1&cs=" + good, 403},
      {"not hexadecimal", "page=12&a=1&b=x+y&cs=zz", 403},
  };
  // The link with page=12 alone passes without a checksum because no part is left to verify. A
  // checksum that is missing or not hexadecimal ends in the same error as a wrong one, so the 403
  // cases can share one expected body.
  for (const auto& c : cases) {
    Response resp = Serve("GET", "/muro/showPage?" + c.query, cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    if (c.status == 403) {
      EXPECT_EQ(resp.body, R"({"code":403,"errors":[{"title":"wrong checksum provided"}]})"
                           "\n")
          << c.name;
    }
  }
  // The value comes from the two good links. The tampered link with a=2 was sent after them and
  // refused in VerifyLink, ahead of SetRequestValues, so it could not overwrite the 1.
  EXPECT_EQ(Value(cookie, "A"), "1");
  // VerifyLink takes cs out of the query once it is verified, and TakeDebugLevel does the same
  // with debug; otherwise ShowPoint would store both as session values.
  EXPECT_EQ(Value(cookie, "CS"), "<none>") << "the checksum is no session value";
  EXPECT_EQ(Value(cookie, "DEBUG"), "<none>");
}

// Takes the three kinds of clear code in turn: RP rewrites the saved paging of the page shown, CR
// removes that page's region state, and a page number resets the items of the named page, which
// need not be the page shown.
TEST_F(ShowPageTest, ClearCodes) {
  std::string cookie = Visit();
  std::string id = SessionId(cookie);
  // An item of page 13 is set as an ordinary request value, so that the later codes have something
  // to clear or to leave alone.
  ASSERT_EQ(Serve("GET", "/muro/showPage?page=13&p13_a=kept", cookie).status, 200);
  ASSERT_EQ(Value(cookie, "P13_A"), "kept");
  auto table_state = [&]() {
    auto r = Query("select item_value from app.t_session_values where id_session = $1 and id_item = $2",
                   {id, kTable});
    return r.ok() && r.rows() == 1 ? r.value(0, 0) : "<none>";
  };
  // The state gets a second key, "x", beside the paging: RP must reset "pagination" from 5 to 0
  // and keep "x", while CR must drop the whole row. The delete in front makes the helper usable
  // again after either code has changed the row.
  auto store_table_state = [&]() {
    Exec(fmt::format("delete from app.t_session_values where id_item = '{1}';"
                     "insert into app.t_session_values (id_session, id_item, item_value) "
                     "values ({0}, '{1}', '\"x\"=>\"1\", \"pagination\"=>\"5\"')",
                     id, kTable));
  };

  // The request below has to name page 14, since RP works on the regions of the page shown. In its
  // query the plus sign stands for a space, so the codes are "RP" and " 13"; codes are not
  // trimmed, and the second one matches no page.
  store_table_state();
  // The branch of page 14 commits what the clear codes did.
  ASSERT_EQ(Serve("GET", "/muro/showPage?page=14&clear=RP,+13", cookie).status, 307);
  EXPECT_NE(table_state().find("\"pagination\"=>\"0\""), std::string::npos) << table_state();
  EXPECT_NE(table_state().find("\"x\"=>\"1\""), std::string::npos) << table_state();
  EXPECT_EQ(Value(cookie, "P13_A"), "kept") << "\" 13\" is no page number";

  // Page 10 is shown while page 13 is cleared: a numeric code goes to ClearPageState as it stands,
  // whatever page the link leads to.
  ASSERT_EQ(Serve("GET", "/muro/showPage?page=10&clear=13", cookie).status, 200);
  EXPECT_EQ(Value(cookie, "P13_A"), "<none>");
  // ClearCodes removes the parameter before the request values are collected, so it does not
  // become a session value.
  EXPECT_EQ(Value(cookie, "CLEAR"), "<none>");

  // RP has set the paging to 0 by now; the state is stored afresh so that CR starts from a full
  // row.
  store_table_state();
  ASSERT_EQ(Serve("GET", "/muro/showPage?page=14&clear=CR", cookie).status, 307);
  EXPECT_EQ(table_state(), "<none>");
}

TEST_F(ShowPageTest, ShowBranchRedirects) {
  std::string cookie = Visit();
  Response resp = Serve("GET", "/muro/showPage?page=14&p_y=1", cookie);
  EXPECT_EQ(resp.status, 307) << resp.body;
  // The stored link holds a backslash and "u0026", which the answer turns
  // into "&" (and the JSON writer then writes as the escape \u0026; an
  // unreplaced backslash would come out as "\\u0026").
  EXPECT_EQ(resp.body,
            R"({"code":307,"redirect":{"link":"https://example.com/x?q=1\u0026r=2","type":"url","width":null}})"
            "\n");
  // SetRequestValues changed the session object only. FollowBranch commits both databases without
  // the save that Finish would make, so p_y and page=14 are lost and PAGE keeps what the visit
  // before had stored.
  EXPECT_EQ(Value(cookie, "P_Y"), "<none>") << "the request values are not saved on a branch";
  EXPECT_EQ(Value(cookie, "PAGE"), "10");
}

TEST_F(ShowPageTest, ShowProcessesSetValues) {
  std::string cookie = Visit();
  Response resp = Serve("GET", "/muro/showPage?page=15", cookie);
  EXPECT_EQ(resp.status, 200) << resp.body;
  // The process runs in ShowPoint, before the model is rendered, and its output reaches the
  // repository through the save in Finish. A view that ended in a branch would not have stored it.
  EXPECT_EQ(Value(cookie, "P15_OUT"), "hello nobody");
}

// The page's metadata changes while a view of page 15 waits in its SHOW
// process for the data source's table t: the model still shows the version
// the view began with (its home page was read before the change, its name
// after it), and the next view shows the change.
TEST_F(ShowPageTest, AModelIsOfTheVersionItsViewBeganWith) {
  // The two cases differ in where the view gets its settings: from the database, or from a cache
  // filled before the change. In both, the page's name is read only after the change was committed
  // and must still be the old one.
  struct Case {
    const char* name;
    bool settings_cached;  // a view of another page before has left the settings in the cache
  };
  const Case cases[] = {
      {"nothing cached", false},
      {"the settings cached", true},
  };
  for (const Case& c : cases) {
    // Sets back what the case before has changed, so each case starts from "Processing" and home
    // page 2.
    Exec("update page.t_pages set page_name = 'Processing' where page_num = 15;"
         "update app.t_settings set value = '2' where key = 'HOME_PAGE'");
    // A new cache per case, made after the reset, keeps entries of the earlier case from answering
    // for this one.
    runtime_.meta_cache = std::make_shared<common::pg::ReadCache>();
    if (c.settings_cached) {
      // Page 10 is viewed rather than page 15, so that the settings are cached but the metadata of
      // page 15 is not.
      EXPECT_EQ(Serve("GET", "/muro/showPage?page=10").status, 200) << c.name;
    }

    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    // Exclusive mode holds back statements that write to t and lets plain selects through, so the
    // view stops in its process and not at a read. The lock lasts until this connection commits.
    // From here to the join, checks must not leave the function once the thread runs.
    ASSERT_TRUE(ds->ExecScript("begin; lock table t in exclusive mode").ok()) << c.name;
    Response during;
    // The thread writes `during` by reference; it may be read only after the join.
    std::thread view([&] { during = Serve("GET", "/muro/showPage?page=15"); });
    // An EXPECT and not an ASSERT: leaving the function now would destroy a thread that is still
    // joinable, which ends the whole test program.
    EXPECT_TRUE(WaitsForTheTable()) << c.name;
    // Both changes commit in one transaction while the view waits, so a view that mixed old and
    // new could only have done so by reading at two different versions.
    Exec("begin;"
         "update page.t_pages set page_name = 'Processing v2' where page_num = 15;"
         "update app.t_settings set value = '1' where key = 'HOME_PAGE';"
         "commit");
    // Releases the lock. It has to come before the join, since the view cannot finish while t is
    // locked.
    EXPECT_TRUE(ds->ExecScript("commit").ok()) << c.name;
    view.join();

    ASSERT_EQ(during.status, 200) << c.name << ": " << during.body;
    EXPECT_NE(during.body.find(R"("name":"Processing")"), std::string::npos) << c.name << ": " << during.body;
    EXPECT_NE(during.body.find(R"("homePage":{"link":"/content/2")"), std::string::npos)
        << c.name << ": " << during.body;
    // A view begun after the commit must show both changes, which also proves that the cache does
    // not keep the old version alive.
    Response after = Serve("GET", "/muro/showPage?page=15");
    ASSERT_EQ(after.status, 200) << c.name << ": " << after.body;
    EXPECT_NE(after.body.find(R"("name":"Processing v2")"), std::string::npos) << c.name << ": " << after.body;
    EXPECT_NE(after.body.find(R"("homePage":{"link":"/content/1")"), std::string::npos) << c.name << ": " << after.body;
  }
}

// The page's name and the application's name are changed together, one
// transaction after another, while page 10 is viewed: every model shows
// both of one change.
TEST_F(ShowPageTest, ModelsStayOfOneVersionWhileTheMetadataChanges) {
  runtime_.meta_cache = std::make_shared<common::pg::ReadCache>();
  // Gives both names the same value before the first view, so the comparison holds even for a view
  // that comes before the first change.
  Exec("update page.t_pages set page_name = 'v0' where page_num = 10;"
       "update app.t_settings set value = 'v0' where key = 'APP_NAME'");
  std::atomic<bool> done = false;
  std::thread changes([&] {
    // The thread changes the metadata over a connection of its own, so its transactions commit
    // independently of the views that the test's thread makes.
    auto repo = common::testing::PgConnection::Open(dbname());
    // Each round commits one number into both names, so "v7" for the page beside "v8" for the
    // application would show a model of two versions.
    for (int n = 1; repo != nullptr && !done; ++n) {
      auto r = repo->ExecScript(fmt::format(
          "begin;"
          "update page.t_pages set page_name = 'v{0}' where page_num = 10;"
          "update app.t_settings set value = 'v{0}' where key = 'APP_NAME';"
          "commit",
          n));
      // Records the failure from the second thread and goes on; the loop ends through `done` alone
      // once it runs.
      if (!r.ok()) ADD_FAILURE() << r.error();
    }
  });
  for (int i = 0; i < 60; ++i) {
    Response resp = Serve("GET", "/muro/showPage?page=10");
    ASSERT_EQ(resp.status, 200) << resp.body;
    // The pattern begins with the quote, so "appName" does not match it, and the first hit is
    // taken as the page's name.
    const size_t at = resp.body.find(R"("name":")");
    ASSERT_NE(at, std::string::npos) << resp.body;
    // The pattern is 8 characters long, so the value begins at `at + 8` and runs to the next
    // quote: from "name":"v12" this cuts v12.
    const std::string name = resp.body.substr(at + 8, resp.body.find('"', at + 8) - at - 8);
    // The number itself is not predictable, since the changes run beside the views; what must hold
    // is that both names carry the same one.
    EXPECT_NE(resp.body.find(R"("appName":")" + name + '"'), std::string::npos) << "view " << i << ": " << resp.body;
  }
  // Has to be set before the join, for the thread leaves its loop only when it sees the flag.
  done = true;
  changes.join();
}

// A builder's save commits while a view of page 15 waits in its SHOW process
// for the data source's table t, between the page's reading of its regions
// and each region kind's reading of its own settings: the view shows the
// region whole as it stood when the view began (neither an error nor a
// mixture with the save), with or without the page in the cache, and the
// next view shows the save.
TEST_F(ShowPageTest, ARegionIsWholeWhileASaveChangesIt) {
  // A fixed id lets the rows, the saves and the cleanup of every case address the same region of
  // page 15.
  constexpr const char* kRegion = "10000000-0000-4000-8000-000000000015";
  // This insert is left open after the static id; each kind below adds its comp_type and the
  // remaining values and closes it. The ${SOURCE} marks in those parts stay in the text until
  // ExecWithSource runs it.
  const std::string region = fmt::format(
      "insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header, "
      "start_new_row, id_source, title, source_type, source_text, generic_columns) "
      "values ('{}', '00000000-0000-4000-8000-000000000015', 'body', 1, 'changed', ",
      kRegion);
  const std::string html_text = region + "'HTML_TEXT', 12, true, false, ${SOURCE}, 'Title v1', 'TEXT', "
                                         "'Text v1', false)";
  // The title is stored in region.t_regions and the heading in cmp.t_table_columns. Those are
  // separate reads, so "Title v1" beside "Heading v2" is the mixture that the test looks for.
  const std::string table = region + "'TABLE', 12, true, false, ${SOURCE}, 'Title v1', 'SQL', "
                                     "'select v from t', false);"
                                     "insert into cmp.t_tables (id) values ('" + kRegion + "');"
                                     "insert into cmp.t_table_columns (id_region, column_display_seq, column_alias, "
                                     "column_heading, query_column_id) values ('" + kRegion + "', 1, 'V', "
                                     "'Heading v1', 1)";
  // The aliases DAY and QTY in the query must match category_column and value_column. As with the
  // table, the title and the series name are kept in different tables and so can come apart when
  // they are read at different versions.
  const std::string chart = region + "'CHART', 12, true, false, ${SOURCE}, 'Title v1', 'SQL', "
                                     "'select v as \"DAY\", 1.5::numeric as \"QTY\" from t', false);"
                                     "insert into cmp.t_charts (id, chart_type, category_column) values ('" +
                            kRegion + "', 'BAR', 'DAY');"
                                      "insert into cmp.t_chart_series (id_region, seq, name, value_column) values ('" +
                            kRegion + "', 1, 'Series v1', 'QTY')";
  // Serves twice: as the save of the three deleting cases and as the cleanup at the start of each
  // round.
  const std::string deleted = fmt::format("delete from region.t_regions where id = '{}'", kRegion);
  struct Case {
    const char* name;
    std::string rows;      // the region as it stands before the save
    std::string save;      // what the save commits
    std::vector<std::string> old_parts;  // shown during the save, gone after it
    std::vector<std::string> new_parts;  // shown after the save only
  };
  const Case cases[] = {
      {"HTML text deleted", html_text, deleted, {"Title v1", R"("text":"Text v1")"}, {}},
      {"HTML text changed", html_text,
       fmt::format("update region.t_regions set title = 'Title v2', source_text = 'Text v2' where id = '{}'",
                   kRegion),
       {"Title v1", R"("text":"Text v1")"},
       {"Title v2", R"("text":"Text v2")"}},
      {"table deleted", table, deleted, {"Title v1", "Heading v1"}, {}},
      {"table column retitled", table,
       fmt::format("update region.t_regions set title = 'Title v2' where id = '{0}';"
                   "update cmp.t_table_columns set column_heading = 'Heading v2' where id_region = '{0}'",
                   kRegion),
       {"Title v1", "Heading v1"},
       {"Title v2", "Heading v2"}},
      {"chart deleted", chart, deleted, {"Title v1", "Series v1"}, {}},
      {"chart series renamed", chart,
       fmt::format("update region.t_regions set title = 'Title v2' where id = '{0}';"
                   "update cmp.t_chart_series set name = 'Series v2' where id_region = '{0}'",
                   kRegion),
       {"Title v1", "Series v1"},
       {"Title v2", "Series v2"}},
  };
  // True when all the parts are in the body, and so also for an empty list, which the deleting
  // cases rely on for their new parts.
  auto shows = [](const Response& resp, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
      if (resp.body.find(p) == std::string::npos) return false;
    }
    return true;
  };
  // Not the opposite of `shows`: a body with some of the parts fails both. An empty list passes
  // here as well.
  auto shows_none = [](const Response& resp, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
      if (resp.body.find(p) != std::string::npos) return false;
    }
    return true;
  };
  for (const Case& c : cases) {
    // Each case runs once reading everything from the database and once with page 15 already in
    // the cache.
    for (const bool cached : {false, true}) {
      const std::string name = std::string(c.name) + (cached ? ", page cached" : ", nothing cached");
      Exec(deleted);
      ExecWithSource(c.rows);
      // Made after the rows are in place, so that nothing cached in the round before can stand in
      // for the region.
      runtime_.meta_cache = std::make_shared<common::pg::ReadCache>();
      if (cached) {
        // This view fills the cache, and it shows that the old parts do appear in a model before
        // their presence or absence is used as evidence.
        Response before = Serve("GET", "/muro/showPage?page=15");
        ASSERT_EQ(before.status, 200) << name << ": " << before.body;
        ASSERT_TRUE(shows(before, c.old_parts)) << name << ": " << before.body;
      }

      auto ds = common::testing::PgConnection::Open(Ds1());
      ASSERT_NE(ds, nullptr);
      ASSERT_TRUE(ds->ExecScript("begin; lock table t in exclusive mode").ok()) << name;
      Response during;
      std::thread view([&] { during = Serve("GET", "/muro/showPage?page=15"); });
      // Only a view that has reached the lock has begun at the old version; a save committed
      // sooner could be seen by it rightfully. The check does not return, because the thread has
      // yet to be joined.
      EXPECT_TRUE(WaitsForTheTable()) << name;
      // A save may consist of two updates; the transaction around them makes them visible
      // together.
      Exec("begin;" + c.save + ";commit");
      EXPECT_TRUE(ds->ExecScript("commit").ok()) << name;
      view.join();

      EXPECT_EQ(during.status, 200) << name << ": " << during.body;
      // Both halves are needed: with "Title v1" and "Heading v2" the first fails for the missing
      // old heading and the second for the new one. After the save the same check is made the
      // other way round.
      EXPECT_TRUE(shows(during, c.old_parts) && shows_none(during, c.new_parts)) << name << ": " << during.body;
      Response after = Serve("GET", "/muro/showPage?page=15");
      EXPECT_EQ(after.status, 200) << name << ": " << after.body;
      EXPECT_TRUE(shows_none(after, c.old_parts) && shows(after, c.new_parts)) << name << ": " << after.body;
    }
  }
}

// Two views of one session at once: the first waits in page 15's SHOW
// process (for the data source's table t) with its copy of the values
// loaded, while the second commits. Each view's changes stay beside the
// other's; of a value both set, the later save's stands.
TEST_F(ShowPageTest, ParallelViewsOfOneSessionKeepEachOthersValues) {
  struct Case {
    const char* name;
    // "Waiting" is the view that starts first and saves last, because it is held at the lock while
    // the other one runs from beginning to end.
    const char* waiting;  // the query of the view of page 15 that waits
    const char* other;    // the query of the view that commits meanwhile
    std::map<std::string, std::string> after;  // values afterwards ("<none>": none)
  };
  // In the second case the waiting view started first, yet its value stands because it is saved
  // last. In the third, the waiting view has loaded P13_A=kept before the other clears it, and its
  // save must not write the value back. The fourth turns this round: P_E, stored meanwhile, must
  // survive the save of a view that never loaded it.
  const Case cases[] = {
      {"each sets its own", "p_a=1", "page=10&p_b=2", {{"P_A", "1"}, {"P_B", "2"}, {"P13_A", "kept"}}},
      {"both set one", "p_c=later", "page=10&p_c=earlier", {{"P_C", "later"}, {"P13_A", "kept"}}},
      {"the other clears a page", "p_d=1", "page=10&clear=13", {{"P_D", "1"}, {"P13_A", "<none>"}}},
      {"the waiting one clears a page", "clear=13", "page=10&p_e=1", {{"P_E", "1"}, {"P13_A", "<none>"}}},
  };
  for (const Case& c : cases) {
    // A new session for each case, so the values of one do not show up in the next.
    const std::string cookie = Visit();
    // Stores P13_A before either view starts, so that both load it with their copy of the values.
    ASSERT_EQ(Serve("GET", "/muro/showPage?page=13&p13_a=kept", cookie).status, 200) << c.name;

    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->ExecScript("begin; lock table t in exclusive mode").ok()) << c.name;
    Response waiting;
    std::thread view([&] { waiting = Serve("GET", std::string("/muro/showPage?page=15&") + c.waiting, cookie); });
    EXPECT_TRUE(WaitsForTheTable()) << c.name;
    // Runs to its end on the test's thread while the first view is held. It can do so because page
    // 10 does not need t; if the waiting view held a lock that this one needs, the call would not
    // return.
    Response other = Serve("GET", std::string("/muro/showPage?") + c.other, cookie);
    // Releasing the lock only after the other view has answered fixes the order of the two saves.
    EXPECT_TRUE(ds->ExecScript("commit").ok()) << c.name;
    view.join();

    EXPECT_EQ(other.status, 200) << c.name << ": " << other.body;
    EXPECT_EQ(waiting.status, 200) << c.name << ": " << waiting.body;
    for (const auto& [name, value] : c.after) EXPECT_EQ(Value(cookie, name), value) << c.name << ": " << name;
  }
}

// Progress lines appear from the level info on and Detail lines at debug. The requests ask for
// clear=RP so that ClearCode has Detail lines to write.
TEST_F(ShowPageTest, DebugLevelsWriteTheirLines) {
  std::string cookie = Visit();
  struct Case {
    const char* debug;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"", {}, {"SHOW request"}},
      {"WARNING", {}, {"SHOW request"}},
      {"info", {"SHOW request", "> Page rendering", "< DORV session commit", "Done"}, {"Requested path: "}},
      {"debug", {"SHOW request", "Requested path: /muro/showPage?page=10&debug=debug&clear=RP",
                 "> Reseting pagination"},
       {}},
  };
  for (const auto& c : cases) {
    Exec("delete from debug.t_log");
    // An empty level leaves the parameter out altogether; an empty "debug=" is a different
    // request, tested at the end.
    std::string target = std::string("/muro/showPage?page=10") + (*c.debug ? "&debug=" : "") + c.debug + "&clear=RP";
    ASSERT_EQ(Serve("GET", target, cookie).status, 200) << c.debug;
    auto r = Query("select message, coalesce(page_num::text, ''), coalesce(id_session::text, '') from debug.t_log");
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> lines;
    for (int i = 0; i < r.rows(); ++i) lines.push_back(r.value(i, 0));
    auto has = [&](const std::string& m) { return std::find(lines.begin(), lines.end(), m) != lines.end(); };
    for (const auto& m : c.present) EXPECT_TRUE(has(m)) << c.debug << ": " << m;
    for (const auto& m : c.absent) EXPECT_FALSE(has(m)) << c.debug << ": " << m;
    for (int i = 0; i < r.rows(); ++i) {
      // By the last line of a view the diagnostic record knows its page and, since ResolveSession,
      // its session; both must be in the row.
      if (r.value(i, 0) == "Done") {
        EXPECT_EQ(r.value(i, 1), "10");
        EXPECT_EQ(r.value(i, 2), SessionId(cookie));
      }
    }
  }
  EXPECT_EQ(Value(cookie, "DEBUG"), "<none>");
  ASSERT_EQ(Serve("GET", "/muro/showPage?page=10&debug=", cookie).status, 200);
  EXPECT_EQ(Value(cookie, "DEBUG"), "") << "an empty debug is an ordinary value";
}

// The cookie opens the session: the debug log names the session by its id,
// never by the cookie's value.
TEST_F(ShowPageTest, DebugLogNeverHoldsTheCookie) {
  const std::string cookie = Visit();
  Exec("delete from debug.t_log");
  // The debug level writes the most lines, so it gives a leaked cookie the most places to show up.
  ASSERT_EQ(Serve("GET", "/muro/showPage?page=10&debug=debug", cookie).status, 200);
  // First makes sure that the line about the found session was written, naming the id; without it
  // the count of zero below would prove little.
  auto found = Query("select count(*) from debug.t_log where message = 'Found session for cookie: session ' || $1",
                     {SessionId(cookie)});
  EXPECT_EQ(found.value(0, 0), "1");
  // strpos finds the cookie anywhere in a message, not just as the whole of it.
  auto leaked = Query("select count(*) from debug.t_log where strpos(message, $1) > 0", {cookie});
  EXPECT_EQ(leaked.value(0, 0), "0");
}

TEST_F(ShowPageTest, Logout) {
  // Without a cookie the answer is 401, unlike the 500 further down for a cookie whose session no
  // longer exists.
  EXPECT_EQ(Serve("GET", "/muro/logout").status, 401);

  std::string cookie = Visit();
  Response resp = Serve("POST", "/muro/logout", cookie);
  EXPECT_EQ(resp.status, 200) << resp.body;
  EXPECT_EQ(resp.body, R"({"code":200,"redirect":{"link":"/content/1","type":"page","width":null}})");
  std::string set_cookie = resp.headers.Get("Set-Cookie");
  // rfind from position 0 tests that the header begins with this text: the same cookie value, now
  // with an expiry.
  EXPECT_EQ(set_cookie.rfind("session=" + cookie + "; Expires=", 0), 0u) << set_cookie;
  // Without a Path a browser takes the directory of the request's path, which for /muro/logout is
  // /muro. That is the path the cookie was created with, so the expiry reaches the same cookie.
  EXPECT_EQ(set_cookie.find("Path"), std::string::npos) << set_cookie;
  EXPECT_EQ(SessionId(cookie), "");
  EXPECT_EQ(Serve("GET", "/muro/logout", cookie).status, 500) << "the session is already gone";

  // Without a login page the answer is an error, but the session is gone
  // and the cookie expired all the same.
  cookie = Visit();
  // The setting stays empty for the requests that follow, so it is put back before the next part.
  Exec("update app.t_settings set value = null where key = 'LOGIN_PAGE'");
  resp = Serve("GET", "/muro/logout", cookie);
  EXPECT_EQ(resp.status, 401) << resp.body;
  EXPECT_EQ(SessionId(cookie), "");
  EXPECT_NE(resp.headers.Get("Set-Cookie").find("Expires="), std::string::npos);

  // An OpenID Connect session with a token row: no provider logout exists,
  // the local logout stands.
  Exec("update app.t_settings set value = '1' where key = 'LOGIN_PAGE'");
  cookie = Visit();
  // The tokens are stored sealed so that they open with the server's key; tokens in clear are the
  // subject of a test of their own.
  Exec(fmt::format("update app.t_sessions set auth_type = 'OIDC' where id = {0};"
                   "insert into app.t_oidc_sessions (session_id, access_token, refresh_token, provider) "
                   "values ({0}, '{1}', '{2}', 'idp')",
                   SessionId(cookie), Sealed("a"), Sealed("r")));
  resp = Serve("GET", "/muro/logout", cookie);
  EXPECT_EQ(resp.status, 200) << resp.body;
  EXPECT_EQ(SessionId(cookie), "");
}

TEST_F(ShowPageTest, InactiveOidcTokensGiveANewAnonymousSession) {
  std::string cookie = Visit();
  // The session row itself stays live; only its token row is inactive. CheckTokens turns that into
  // NotAuthorized, which ResolveSession handles like a missing cookie: it makes a new session and
  // still answers 200.
  Exec(fmt::format("update app.t_sessions set auth_type = 'OIDC' where id = {0};"
                   "insert into app.t_oidc_sessions (session_id, access_token, provider, is_active) "
                   "values ({0}, '{1}', 'idp', false)",
                   SessionId(cookie), Sealed("a")));
  Response resp = Serve("GET", "/muro/showPage?page=10", cookie);
  EXPECT_EQ(resp.status, 200) << resp.body;
  std::string fresh = CookieOf(resp);
  EXPECT_FALSE(fresh.empty());
  EXPECT_NE(fresh, cookie);
}

// Tokens that do not open with the server's key (stored in clear, or under
// another key) count as inactive; the logout still ends the local session.
TEST_F(ShowPageTest, TokensThatDoNotOpenEndTheSession) {
  // The same bad tokens meet both handlers: the page view replaces the session, and the logout
  // deletes it.
  for (const bool logout : {false, true}) {
    std::string cookie = Visit();
    Exec(fmt::format("update app.t_sessions set auth_type = 'OIDC' where id = {0};"
                     "insert into app.t_oidc_sessions (session_id, access_token, refresh_token, provider) "
                     "values ({0}, 'clear-access', 'clear-refresh', 'idp')",
                     SessionId(cookie)));
    if (logout) {
      Response resp = Serve("GET", "/muro/logout", cookie);
      EXPECT_EQ(resp.status, 200) << resp.body;
      EXPECT_EQ(SessionId(cookie), "");
      continue;
    }
    Response resp = Serve("GET", "/muro/showPage?page=10", cookie);
    EXPECT_EQ(resp.status, 200) << resp.body;
    EXPECT_NE(CookieOf(resp), "");
    // The old cookie must not be handed out again, as its session is the one whose tokens were
    // refused.
    EXPECT_NE(CookieOf(resp), cookie);
  }
}

// Every way out of the failure table answers with its status and envelope
// and writes its debug line. Each case breaks one thing in the repository or
// the data source (a trigger, a renamed object, a setting) for one request
// and mends it again.
TEST_F(ShowPageTest, FailuresAnswerAsTheirRowSays) {
  // The trigger function raises its first argument as the message, so each trigger brings its own
  // text and the answer can be matched to the trigger that failed.
  constexpr const char* kFailing = "create or replace function public.failing() returns trigger language plpgsql as "
                                   "$$ begin raise exception '%', tg_argv[0]; end $$;";
  Exec(kFailing);
  {
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    // late() makes a write that succeeds at once and is refused only at commit: the constraint
    // trigger is deferred and fires for the value 'late' alone. This is how a page can pass its
    // branches and processes and still fail in the data source's commit.
    auto r = ds->ExecScript(std::string(kFailing) +
                            "create or replace function late(v text) returns text language sql as "
                            "$$ insert into t values (v) returning v $$;"
                            "create constraint trigger t_late after insert on t deferrable initially deferred "
                            "for each row when (new.v = 'late') execute function failing('data source refuses');");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Each page carries one fault: 16 an authorization that is false, 17 a branch condition and 18 a
  // process that raise an error, 19 an unknown region kind, 20 a setting with half a surrogate
  // pair, which the JSON encoding refuses, and 21 and 22 a late write from a process and from a
  // branch condition. Doubled braces stand for single ones, since the text goes through
  // fmt::format.
  Exec(fmt::format(R"(
      insert into app.t_authorization_schemes (id, name, source, error_message, id_source, caching, schema_type)
      values (7, 'never', 'false', 'Only for the chosen', {0}, 'NEVER', 'SQL_EXPRESSION');
      insert into page.t_pages (id, page_num, page_name, page_mode, is_public, page_protection, id_auth) values
        ('00000000-0000-4000-8000-000000000016', 16, 'Guarded', 'NORMAL', true, false, 7),
        ('00000000-0000-4000-8000-000000000017', 17, 'Bad branch', 'NORMAL', true, false, null),
        ('00000000-0000-4000-8000-000000000018', 18, 'Bad process', 'NORMAL', true, false, null),
        ('00000000-0000-4000-8000-000000000019', 19, 'Bad region', 'NORMAL', true, false, null),
        ('00000000-0000-4000-8000-000000000020', 20, 'Bad settings', 'NORMAL', true, false, null),
        ('00000000-0000-4000-8000-000000000021', 21, 'Late writer', 'NORMAL', true, false, null),
        ('00000000-0000-4000-8000-000000000022', 22, 'Late branch', 'NORMAL', true, false, null);
      insert into page.t_page_branches (id_page, branch_point, branch_seq, branch_type, branch_action,
                                        condition_type, condition_first, id_source) values
        ('00000000-0000-4000-8000-000000000017', 'SHOW', 1, 'REDIRECT_URL', 'https://example.com/', 'EXISTS',
         'select 1 where fail(''no branch today'') is null', {0}),
        ('00000000-0000-4000-8000-000000000022', 'SHOW', 1, 'REDIRECT_URL', 'https://example.com/', 'EXISTS',
         'select 1 where late(''late'') is not null', {0});
      insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                          id_source) values
        ('00000000-0000-4000-8000-000000000018', 'broken', 'SHOW', 1, 'select fail(''process broke'')', {0}),
        ('00000000-0000-4000-8000-000000000021', 'late', 'SHOW', 1, 'select late(''late'')', {0});
      insert into region.t_regions (id_page, position, seq, static_id, comp_type, col_span, show_header,
                                    start_new_row, id_source, settings) values
        ('00000000-0000-4000-8000-000000000019', 'body', 1, 'odd', 'NO_SUCH_KIND', 12, false, false, {0}, null),
        ('00000000-0000-4000-8000-000000000020', 'body', 1, 'box', 'WRAPPER', 12, false, false, {0},
         '{{"a":"\ud800"}}');)",
                   source_));

  // A trigger on `table` that fails with `message` for the rows `when`
  // selects (for each statement when `when` is empty); `deferred` makes it
  // fail only at commit.
  auto trigger = [](const std::string& table, const std::string& events, const std::string& when,
                    const std::string& message, bool deferred = false) {
    // One name for every trigger lets `untrigger` drop it knowing just the table, and allows one
    // such trigger on a table at a time.
    std::string name = "t_failing";
    if (deferred) {
      // PostgreSQL defers only constraint triggers, and these must be AFTER triggers for each row.
      // So a deferred trigger needs a row that is really touched: the case that fails the
      // repository commit before the branch first inserts P13_A values for clear=13 to delete.
      return fmt::format("create constraint trigger {} after {} on {} deferrable initially deferred for each row{} "
                         "execute function failing('{}');",
                         name, events, table, when.empty() ? "" : " when (" + when + ")", message);
    }
    // A statement trigger fires even when the statement touches no row, so the RP case fails
    // without any saved report. A condition on NEW needs a row trigger, hence the choice by
    // `when`.
    return fmt::format("create trigger {} before {} on {} for each {} execute function failing('{}');", name, events,
                       table, when.empty() ? "statement" : "row when (" + when + ")", message);
  };
  auto untrigger = [](const std::string& table) { return "drop trigger if exists t_failing on " + table + ";"; };

  std::string cookie = Visit();
  struct Case {
    const char* name;
    std::string breaks;  // repository script run before the request
    std::string mends;   // and after it
    std::string query;   // after "?debug=debug&"
    // False makes the request a first visit, which is what leads it through CreateSession and the
    // session's insert.
    bool with_cookie;
    int status;
    std::string body_part;
    std::string line;  // a debug line written, or empty
  } cases[] = {
      {"settings unreadable", "alter table app.t_settings rename to t_settings_gone",
       "alter table app.t_settings_gone rename to t_settings", "page=10", true, 500,
       R"({"code":500,"errors":[{"title":"Error rendering page","detail":"relation \"app.t_settings\" does not exist)",
       "Error getting app settings: relation \"app.t_settings\" does not exist"},
      {"login branch", "update app.t_settings set value = '99' where key = 'LOGIN_PAGE'",
       "update app.t_settings set value = '1' where key = 'LOGIN_PAGE'", "page=10", true, 500,
       R"({"code":500,"errors":[{"title":"Error rendering page","detail":"no rows in result set"}]})",
       "Error getting login page branch: no rows in result set"},
      {"home branch", "update app.t_settings set value = null where key = 'HOME_PAGE'",
       "update app.t_settings set value = '2' where key = 'HOME_PAGE'", "page=10", true, 500,
       R"("title":"Error rendering page")", "Error getting home page branch: "},
      {"anonymous session refused", trigger("app.t_sessions", "insert", "", "no new sessions"),
       untrigger("app.t_sessions"), "page=10", false, 500,
       R"({"code":500,"errors":[{"title":"Error creating session","detail":"no new sessions")",
       "Error creating session: no new sessions"},
      {"session check fails", "alter function app.f_session_idle_interval rename to f_session_idle_interval_gone",
       "alter function app.f_session_idle_interval_gone rename to f_session_idle_interval", "page=10", true, 500,
       R"("code":"42883")", "Error checking session: "},
      {"values before the 401 unsaved", trigger("app.t_session_values", "insert", "new.item_name = 'AFTER_LOGIN_URL'",
                                                "no return address"),
       untrigger("app.t_session_values"), "page=11", false, 500,
       R"({"code":500,"errors":[{"title":"no return address","source":)", "Error saving session state: "},
      {"commit before the 401 fails", trigger("app.t_sessions", "insert", "", "no session at commit", true),
       untrigger("app.t_sessions"), "page=11", false, 500,
       R"({"code":500,"errors":[{"title":"no session at commit",)", ""},
      {"RP fails", trigger("cmp.t_saved_reports", "update", "", "reports locked"), untrigger("cmp.t_saved_reports"),
       "page=10&clear=RP", true, 500, R"("title":"reports locked")", "Error reseting pagination: reports locked"},
      {"CR fails", trigger("cmp.t_current_reports", "delete", "", "regions locked"),
       untrigger("cmp.t_current_reports"), "page=10&clear=CR", true, 500, R"("title":"regions locked")",
       "Error clearing regions: regions locked"},
      {"page number fails", trigger("app.t_session_values", "delete", "", "items locked"),
       untrigger("app.t_session_values"), "page=10&clear=13", true, 500, R"("title":"items locked")", "items locked"},
      {"request value refused", "", "", "page=10&app_user=root", true, 500,
       R"({"code":500,"errors":[{"title":"Session state protection violation"}]})", ""},
      {"page not authorized", "", "", "page=16", true, 500,
       R"({"code":500,"errors":[{"title":"Only for the chosen"}]})", ""},
      {"branch fails", "", "", "page=17", true, 500, R"("title":"no branch today")", ""},
      {"commit before the branch fails", "", "", "page=22", true, 500, R"("title":"data source refuses")",
       "Error during commit: data source refuses"},
      {"repository commit before the branch fails",
       "insert into app.t_session_values (id_session, id_item, item_name, item_value) "
       "select id, '20000000-0000-4000-8000-000000000013', 'P13_A', 'x' from app.t_sessions;" +
           trigger("app.t_session_values", "delete", "", "no deletes at commit", true),
       untrigger("app.t_session_values"),
       "page=14&clear=13", true, 500, R"("title":"no deletes at commit")", ""},
      {"process fails", "", "", "page=18", true, 500, R"("title":"process broke")",
       "Error performing processes: process broke"},
      {"page model fails", "", "", "page=19", true, 500,
       R"({"code":500,"errors":[{"title":"Unknown region component type"}]})",
       "Error rendering page: Unknown region component type"},
      {"values unsaved", trigger("app.t_session_values", "insert", "new.item_name = 'P_KEEP'", "values locked"),
       untrigger("app.t_session_values"), "page=10&p_keep=1", true, 500, R"("title":"values locked")",
       "Error saving session state: "},
      {"model not encodable", "", "", "page=20", true, 500, R"({"code":500,"errors":[{"title":"json: )",
       "Error marhslin json: json: "},
      {"data-source commit fails", "", "", "page=21", true, 500, R"("title":"data source refuses")",
       "Error during commit: data source refuses"},
      {"repository commit fails",
       trigger("app.t_session_values", "insert", "new.item_name = 'P_LATE'", "values refused at commit", true),
       untrigger("app.t_session_values"), "page=10&p_late=1", true, 500, R"("title":"values refused at commit")",
       "Error during commit: values refused at commit"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the count of the expected line belongs to this request alone.
    Exec("delete from debug.t_log");
    if (!c.breaks.empty()) Exec(c.breaks);
    // At level debug even the least important lines are written, so an expected line cannot be
    // missing on account of its level.
    Response resp = Serve("GET", "/muro/showPage?debug=debug&" + c.query, c.with_cookie ? cookie : "");
    // Mended before anything is checked, so that a failed expectation leaves the repository whole
    // for the cases that follow.
    if (!c.mends.empty()) Exec(c.mends);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body_part), std::string::npos) << c.name << ": " << resp.body;
    if (!c.line.empty()) {
      // Compares the beginning only, as some lines continue with the database's own text. The line
      // must be there once although the request's repository transaction was rolled back, so it
      // cannot have been written inside that transaction.
      auto r = Query("select count(*) from debug.t_log where starts_with(message, $1)", {c.line});
      EXPECT_EQ(r.value(0, 0), "1") << c.name << ": no line " << c.line;
    }
    // A way out that left a data-source transaction open would show here, whichever step failed.
    EXPECT_EQ(OpenTransactions(Ds1()), "0") << c.name;
  }
  // Pages 21 and 22 wrote 'late' in transactions whose commit was refused, so nothing of it may
  // remain in the data source.
  EXPECT_EQ(Committed(Ds1()), "") << "no late write was committed";
  // P_KEEP was refused while the values were saved and P_LATE at the repository's commit; in both
  // cases the stored session must be as it was before.
  EXPECT_EQ(Value(cookie, "P_KEEP"), "<none>");
  EXPECT_EQ(Value(cookie, "P_LATE"), "<none>");
  EXPECT_EQ(Serve("GET", "/muro/showPage?page=10", cookie).status, 200) << "everything is mended";
}

// Without a repository connection nothing can start.
TEST(ShowPageNoRepositoryTest, TransactionCannotBegin) {
  auto ctx = common::Context::Background().WithTimeout(std::chrono::seconds(30));
  // With pool_min_conns=0 the pool opens without making a connection, so the failure comes only
  // when the request begins its transaction. The connect timeout bounds that attempt.
  auto pool = common::pg::Pool::Open(ctx, "host=127.0.0.1 port=1 dbname=nowhere connect_timeout=5 pool_min_conns=0");
  ASSERT_OK(pool);
  const Runtime runtime;
  auto router = APIMux(pool->get(), &runtime);
  // The request is put together by hand, so target, path and raw_query are each set and must agree
  // with one another.
  Request req;
  req.method = "GET";
  req.target = "/muro/showPage?page=1";
  req.path = "/muro/showPage";
  req.raw_query = "page=1";
  Response resp;
  // The log goes to a temporary file for this one request, so that the test can read what the
  // answer leaves out.
  std::FILE* out = std::tmpfile();
  common::log::SetOutputForTest(out);
  router->Serve(req, resp);
  // The log has to let go of the file before it is closed below, or a later line would be written
  // to a closed file.
  common::log::SetOutputForTest(nullptr);
  std::string log;
  std::rewind(out);
  // Reads into an int because EOF must stay distinct from each value that a byte can have.
  for (int c; (c = std::fgetc(out)) != EOF;) log += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(resp.status, 500) << resp.body;
  // The answer does not tell the client where the repository is; the log does.
  EXPECT_EQ(resp.body, "{\"code\":500,\"errors\":[{\"title\":\"database connection failed\"}]}\n");
  EXPECT_NE(log.find("error answer 500: connection to server at \"127.0.0.1\", port 1 failed: "), std::string::npos)
      << log;
}

}  // namespace
}  // namespace muro::service
