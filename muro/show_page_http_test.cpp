// End-to-end tests of the page view (GET /muro/showPage) and of logout: the
// built `muro` binary serves a fresh repository over HTTP, and each case
// checks what goes over the wire (status, headers, cookies, bodies) and what
// the request leaves in the repository and in the data-source database.
//
// Each test starts its own server on its own port, with its own repository
// database (from the test template) and data-source database, so the tests
// run in parallel with each other.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/test_database.h"
#include "muro/pkg/cs/cs.h"
#include "muro/testing/muro_config.h"
#include "muro/testing/server_process.h"
#include "muro/testing/show_page_rows.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif

namespace muro {
namespace {

using muro::testing::HttpAnswer;
using muro::testing::HttpRequest;
using nlohmann::json;

constexpr const char* kTable = "10000000-0000-4000-8000-000000000014";

const std::string kLoginBranch = R"({"link":"/content/1","type":"page","width":null})";
const std::string kHomeBranch = R"({"link":"/content/2","type":"page","width":null})";
const std::string kNotAuthorized =
    R"({"code":401,"errors":[{"title":"Not Authorized"}],"redirect":)" + kLoginBranch + "}\n";
const std::string kWrongChecksum = R"({"code":403,"errors":[{"title":"wrong checksum provided"}]})"
                                   "\n";

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The value of the cookie "session" that a Set-Cookie header sets, or
// empty text.
std::string SessionCookieOf(const std::string& set_cookie) {
  if (set_cookie.rfind("session=", 0) != 0) return "";
  return set_cookie.substr(8, set_cookie.find(';') - 8);
}

// The Expires attribute of a Set-Cookie header as a time, if it has one.
std::optional<std::chrono::system_clock::time_point> ExpiresOf(const std::string& set_cookie) {
  auto at = set_cookie.find("; Expires=");
  if (at == std::string::npos) return std::nullopt;
  std::string date = set_cookie.substr(at + 10, set_cookie.find(';', at + 10) - at - 10);
  std::tm tm{};
  const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The pages of muro/testing/testdata/show_page.sql, and 16 with regions in
// all five positions.
class ShowPageHttpTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    ds_db_ = dbname() + "_ds";
    auto admin = common::testing::PgConnection::Open("postgres");
    ASSERT_NE(admin, nullptr);
    auto res = admin->ExecScript("create database \"" + ds_db_ + "\" template template0");
    ASSERT_TRUE(res.ok()) << res.error();
    ds_ = common::testing::PgConnection::Open(ds_db_);
    ASSERT_NE(ds_, nullptr);
    res = ds_->ExecScript("create table t (v text)");
    ASSERT_TRUE(res.ok()) << res.error();

    auto source = Query("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql')"
                        " returning id");
    ASSERT_TRUE(source.ok()) << source.error();
    const std::string rows = muro::testing::ShowPageRows(source.value(0, 0));
    ASSERT_FALSE(rows.empty()) << "no testing/testdata/show_page.sql";
    Exec(rows);
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode, is_public, page_protection) values
          ('00000000-0000-4000-8000-000000000016', 16, 'Dashboard of &APP_USER.', 'NORMAL', true, false);

        -- Page 16: a breadcrumb trail on top whose current entry links to
        -- the protected page 12, a navigation list on the left, a wrapper
        -- holding a form in the body, wrappers in the footer and on the right.
        insert into list.t_lists (id, name, list_type, id_source, breadcrumb) overriding system value
        values (1, 'trail', 'STATIC', {0}, true), (2, 'menu', 'STATIC', {0}, false);
        insert into list.t_list_items (id, id_list, id_parent, name, target, current_for_pages, display_sequence,
                                       id_source)
        overriding system value
        values (1, 1, null, 'Home', '/content/2', null, 1, {0}),
               (2, 1, 1, 'Secret', '/content/12?a=&P16_A.', '{{16}}', 1, {0}),
               (3, 2, null, 'Orders', '/content/10', '{{16}}', 1, {0});
        insert into region.t_regions (id, id_page, position, seq, static_id, id_parent, title, comp_type,
                                      col_span, show_header, start_new_row, id_source, id_list)
        values ('10000000-0000-4000-8000-0000000000a1', '00000000-0000-4000-8000-000000000016', 'top', 1,
                'crumbs', null, null, 'BREADCRUMBS', 12, false, false, {0}, 1),
               ('10000000-0000-4000-8000-0000000000a2', '00000000-0000-4000-8000-000000000016', 'left', 1,
                'nav', null, null, 'PAGE_NAV', 12, false, false, {0}, 2),
               ('10000000-0000-4000-8000-0000000000a3', '00000000-0000-4000-8000-000000000016', 'body', 1,
                'box', null, null, 'WRAPPER', 12, false, false, {0}, null),
               ('10000000-0000-4000-8000-0000000000a4', '00000000-0000-4000-8000-000000000016', 'body', 1,
                'form', '10000000-0000-4000-8000-0000000000a3', 'Order', 'FORM', 12, true, false, {0}, null),
               ('10000000-0000-4000-8000-0000000000a5', '00000000-0000-4000-8000-000000000016', 'footer', 1,
                'foot', null, null, 'WRAPPER', 12, false, false, {0}, null),
               ('10000000-0000-4000-8000-0000000000a6', '00000000-0000-4000-8000-000000000016', 'right', 1,
                'side', null, null, 'WRAPPER', 12, false, false, {0}, null);
        insert into item.t_page_items (id, id_page, id_region, name, type, col_span, protected, seq, id_source)
        values ('20000000-0000-4000-8000-000000000161', '00000000-0000-4000-8000-000000000016',
                '10000000-0000-4000-8000-0000000000a4', 'P16_A', 'TEXT', 6, true, 1, {0}),
               ('20000000-0000-4000-8000-000000000162', '00000000-0000-4000-8000-000000000016',
                '10000000-0000-4000-8000-0000000000a4', 'P16_B', 'TEXT', 6, false, 2, {0});

        update app.t_settings set value = 'Shop of &APP_USER.' where key = 'APP_NAME';)",
                     source.value(0, 0)));

    port_ = muro::testing::FreePort();
    dir_ = std::make_unique<muro::testing::WorkDir>("muro_show_page");
    dir_->Write("config.json",
                muro::testing::MuroConfig(muro::testing::PgServer::Of(db().raw()), port_, dbname(), "main", ds_db_));
    muro_ = std::make_unique<muro::testing::ServerProcess>(MURO_BINARY, *dir_, std::vector<std::string>{});
    ASSERT_TRUE(muro_->WaitListening(port_)) << muro_->Stderr();
  }

  void TearDown() override {
    // A graceful stop that ends with status 0 also shows that the server
    // (under the sanitizers) neither crashed nor leaked while serving.
    if (muro_ != nullptr) {
      muro_->Signal(SIGTERM);
      EXPECT_EQ(muro_->Wait(), 0) << muro_->Stderr();
      muro_.reset();
    }
    ds_.reset();
    if (!ds_db_.empty()) {
      if (auto admin = common::testing::PgConnection::Open("postgres")) {
        admin->ExecScript("drop database if exists \"" + ds_db_ + "\" with (force)");
      }
    }
    DatabaseTest::TearDown();
  }

  // One request; `cookie` (when not empty) goes in as the cookie "session".
  HttpAnswer Send(const std::string& method, const std::string& target, const std::string& cookie = "") {
    HttpRequest req{.method = method, .target = target};
    if (!cookie.empty()) req.headers.push_back({"Cookie", "session=" + cookie});
    HttpAnswer a = muro::testing::Http(port_, req);
    EXPECT_EQ(a.error, "") << method << " " << target;
    return a;
  }
  HttpAnswer Show(const std::string& query, const std::string& cookie = "") {
    return Send("GET", "/muro/showPage?" + query, cookie);
  }

  // The session cookie of an answer that must set exactly one cookie.
  static std::string NewCookie(const HttpAnswer& a) {
    EXPECT_EQ(a.set_cookies.size(), 1u) << a.status_line;
    return a.set_cookies.empty() ? "" : SessionCookieOf(a.set_cookies[0]);
  }

  // A fresh anonymous session's cookie, from a first visit of page 10.
  std::string Visit() {
    HttpAnswer a = Show("page=10");
    EXPECT_EQ(a.status, 200) << a.body;
    return NewCookie(a);
  }

  // The id of the cookie's session, or empty text.
  std::string SessionId(const std::string& cookie) {
    auto r = Query("select id from app.t_sessions where cookie_value = app.f_cookie_hash($1)", {cookie});
    return r.ok() && r.rows() == 1 ? r.value(0, 0) : "";
  }

  std::string Sessions() { return Query("select count(*) from app.t_sessions").value(0, 0); }

  // The stored session value `name`, or "<none>".
  std::string Value(const std::string& cookie, const std::string& name) {
    auto r = Query(
        "select coalesce(v.item_value, '') from app.t_session_values v join app.t_sessions s on s.id = v.id_session "
        "where s.cookie_value = app.f_cookie_hash($1) and v.item_name = $2",
        {cookie, name});
    return r.ok() && r.rows() > 0 ? r.value(0, 0) : "<none>";
  }

  std::string Salt(const std::string& cookie) {
    auto r = Query("select encode(salt, 'hex') from app.t_sessions where cookie_value = app.f_cookie_hash($1)",
                   {cookie});
    EXPECT_TRUE(r.ok() && r.rows() == 1) << r.error();
    return r.ok() && r.rows() == 1 ? Unhex(r.value(0, 0)) : "";
  }

  // The values of t in the data-source database, sorted and joined by ",".
  std::string DataSourceRows() {
    auto r = ds_->Query("select coalesce(string_agg(v, ',' order by v), '') from t");
    return r.ok() ? r.value(0, 0) : r.error();
  }

  int port_ = 0;
  std::string ds_db_;
  std::unique_ptr<common::testing::PgConnection> ds_;
  std::unique_ptr<muro::testing::WorkDir> dir_;
  std::unique_ptr<muro::testing::ServerProcess> muro_;
};

// A browser without a live session gets a new anonymous one and its cookie
// (Path=/muro, HttpOnly, SameSite=Lax, Expires at the session's end of
// life); a browser with one keeps its cookie.
TEST_F(ShowPageHttpTest, FirstVisitSetsTheSessionCookie) {
  const std::string live = Visit();
  ASSERT_FALSE(live.empty());
  struct Case {
    const char* name;
    std::string cookie;
    bool new_session;
  } cases[] = {
      {"no cookie", "", true},
      {"live session", live, false},
      {"cookie without a session", "no-such-session", true},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Show("page=10&p_x=5", c.cookie);
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.headers["content-type"], "application/json") << c.name;
    json body = json::parse(a.body, nullptr, false);
    EXPECT_EQ(body.value("code", 0), 200) << c.name;
    EXPECT_EQ(body["data"].value("name", ""), "Public") << c.name << ": " << a.body;
    EXPECT_EQ(body["data"]["homePage"].dump(), kHomeBranch) << c.name;
    if (!c.new_session) {
      EXPECT_EQ(a.set_cookies, std::vector<std::string>{}) << c.name;
      EXPECT_EQ(Value(c.cookie, "P_X"), "5") << c.name;
      continue;
    }
    std::string cookie = NewCookie(a);
    ASSERT_FALSE(cookie.empty()) << c.name;
    EXPECT_NE(cookie, live) << c.name;
    EXPECT_NE(cookie, c.cookie) << c.name;
    auto row = Query(
        "select user_name, to_char(life_timeout_on, 'Dy, DD Mon YYYY HH24:MI:SS \"GMT\"') from app.t_sessions"
        " where cookie_value = app.f_cookie_hash($1)",
        {cookie});
    ASSERT_EQ(row.rows(), 1) << c.name << ": the session was not committed";
    EXPECT_EQ(row.value(0, 0), "nobody") << c.name;
    EXPECT_EQ(a.set_cookies[0], "session=" + cookie + "; Path=/muro; Expires=" + row.value(0, 1) +
                                    "; HttpOnly; SameSite=Lax")
        << c.name;
    EXPECT_EQ(Value(cookie, "P_X"), "5") << c.name;
    EXPECT_EQ(Value(cookie, "PAGE_ID"), "00000000-0000-4000-8000-000000000010") << c.name;
  }
}

// Requests that end before the page model: the answer is an error answer
// (plain text holding the envelope and a line break).
TEST_F(ShowPageHttpTest, RefusedRequests) {
  const std::string live = Visit();
  ASSERT_FALSE(live.empty());
  struct Case {
    const char* name;
    std::string query;
    std::string cookie;
    int status;
    std::string body;
    bool new_session;
  } cases[] = {
      {"no page, no cookie", "x=1", "", 400, R"({"code":400,"redirect":)" + kLoginBranch + "}\n", false},
      {"no page, cookie without a session", "x=1", "gone", 400, R"({"code":400,"redirect":)" + kLoginBranch + "}\n",
       false},
      {"empty page, live session", "page=&x=1", live, 400, R"({"code":400,"redirect":)" + kHomeBranch + "}\n",
       false},
      {"unknown page", "page=77", "", 404,
       R"({"code":404,"errors":[{"title":"Page not found","detail":"no rows in result set"}]})"
       "\n",
       false},
      // The request's URL is kept for after the login, exactly as sent.
      {"not public, first visit", "page=11&q=a%20b", "", 401, kNotAuthorized, true},
      {"not public, live anonymous session", "page=11&r=1", live, 401, kNotAuthorized, false},
  };
  for (const Case& c : cases) {
    const std::string before = Sessions();
    HttpAnswer a = Show(c.query, c.cookie);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    EXPECT_EQ(a.headers["content-type"], "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff") << c.name;
    if (!c.new_session) {
      EXPECT_EQ(a.set_cookies, std::vector<std::string>{}) << c.name;
      EXPECT_EQ(Sessions(), before) << c.name << ": no session is made";
    }
    if (c.status == 401) {
      std::string cookie = c.new_session ? NewCookie(a) : c.cookie;
      EXPECT_EQ(Value(cookie, "AFTER_LOGIN_URL"), "/muro/showPage?" + c.query) << c.name;
      EXPECT_EQ(Value(cookie, "Q"), "<none>") << c.name << ": request values are not taken";
      EXPECT_EQ(Value(cookie, "R"), "<none>") << c.name;
    }
  }
}

// The parameters of a protected page travel with their checksum under the
// session's salt; `page` and `debug` are left out of it.
TEST_F(ShowPageHttpTest, ProtectedPageChecksum) {
  const std::string cookie = Visit();
  const std::string good = cs::ComputeHex("a=1&b=x y", Salt(cookie));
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
      {"checksum of another session", "page=12&a=1&b=x+y&cs=" + cs::ComputeHex("a=1&b=x y", "other"), 403},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Show(c.query, cookie);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status == 403) {
      EXPECT_EQ(a.body, kWrongChecksum) << c.name;
    }
  }
  EXPECT_EQ(Value(cookie, "A"), "1");
  EXPECT_EQ(Value(cookie, "CS"), "<none>") << "the checksum is no session value";
}

// Each clear code with its effect in the repository. Page 14 answers with
// its branch, which commits what the codes did.
TEST_F(ShowPageHttpTest, ClearCodes) {
  const std::string cookie = Visit();
  const std::string id = SessionId(cookie);
  ASSERT_FALSE(id.empty());
  // The stored state of page 14's table region: "pagination,x" of its keys.
  auto table_state = [&]() {
    auto r = Query(
        "select coalesce(item_value::hstore -> 'pagination', '') || ',' || coalesce(item_value::hstore -> 'x', '')"
        " from app.t_session_values where id_session = $1 and id_item = $2",
        {id, kTable});
    return r.ok() && r.rows() == 1 ? r.value(0, 0) : "<none>";
  };
  auto saved_report_row = [&]() {
    auto r = Query("select coalesce(pagination_row::text, 'null') from cmp.t_saved_reports where id_session = $1",
                   {id});
    return r.ok() && r.rows() == 1 ? r.value(0, 0) : "<none>";
  };
  struct Case {
    const char* name;
    std::string query;
    int status;
    std::string table;                       // table_state() after the request
    std::optional<std::string> saved_report;  // saved_report_row(); nullopt: not checked
    std::string p13_a;                       // the session value P13_A
  } cases[] = {
      {"reset pagination", "page=14&clear=RP", 307, "0,1", "null", "kept"},
      {"clear regions", "page=14&clear=CR", 307, "<none>", std::nullopt, "kept"},
      {"page number", "page=10&clear=13", 200, "5,1", "20", "<none>"},
      {"two codes in order", "page=14&clear=RP,13", 307, "0,1", "null", "<none>"},
      // Codes are taken as written: " 13" is no page number.
      {"blank after the comma", "page=14&clear=RP,+13", 307, "0,1", "null", "kept"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Show("page=13&p13_a=kept", cookie).status, 200) << c.name;
    ASSERT_EQ(Value(cookie, "P13_A"), "kept") << c.name;
    Exec(fmt::format(
        "delete from app.t_session_values where id_item = '{1}';"
        "insert into app.t_session_values (id_session, id_item, item_value) "
        "values ({0}, '{1}', '\"x\"=>\"1\", \"pagination\"=>\"5\"');"
        "delete from cmp.t_saved_reports;"
        "insert into cmp.t_saved_reports (id_region, id_page, id_session, pagination_row) "
        "values ('{1}', '00000000-0000-4000-8000-000000000014', {0}, 20);",
        id, kTable));

    HttpAnswer a = Show(c.query, cookie);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(table_state(), c.table) << c.name;
    if (c.saved_report) {
      EXPECT_EQ(saved_report_row(), *c.saved_report) << c.name;
    }
    EXPECT_EQ(Value(cookie, "P13_A"), c.p13_a) << c.name;
    EXPECT_EQ(Value(cookie, "CLEAR"), "<none>") << c.name;
  }
}

// A SHOW branch answers 307 with the branch; the request's values are not
// saved on that way.
TEST_F(ShowPageHttpTest, ShowBranchRedirects) {
  const std::string cookie = Visit();
  HttpAnswer a = Show("page=14&p_y=1", cookie);
  EXPECT_EQ(a.status, 307);
  EXPECT_EQ(a.headers["content-type"], "text/plain; charset=utf-8");
  // The stored link's backslash and "u0026" became "&", which the JSON
  // writer writes as the escape \u0026.
  EXPECT_EQ(a.body,
            R"({"code":307,"redirect":{"link":"https://example.com/x?q=1\u0026r=2","type":"url","width":null}})"
            "\n");
  EXPECT_EQ(a.set_cookies, std::vector<std::string>{});
  EXPECT_EQ(Value(cookie, "P_Y"), "<none>");
  EXPECT_EQ(Value(cookie, "PAGE"), "10");
}

// The SHOW process runs its SQL in the data-source database (committed with
// the request) and its output reaches the session and the page model.
TEST_F(ShowPageHttpTest, ShowProcessSetsValues) {
  const std::string cookie = Visit();
  HttpAnswer a = Show("page=15", cookie);
  ASSERT_EQ(a.status, 200) << a.body;
  json body = json::parse(a.body, nullptr, false);
  EXPECT_EQ(body["data"]["items"].dump(), R"({"P15_OUT":"hello nobody"})") << a.body;
  EXPECT_EQ(body["data"]["hidden"].dump(), R"(["P15_OUT"])") << a.body;
  EXPECT_EQ(Value(cookie, "P15_OUT"), "hello nobody");
  EXPECT_EQ(DataSourceRows(), "nobody");
}

// The whole answer for a page with regions in all five positions, byte for
// byte; then the signed link of its breadcrumb trail is followed to the
// protected page it names. The protected item P16_A holds 7 (an unsigned
// link may not set it).
TEST_F(ShowPageHttpTest, PageModelWithAllPositions) {
  const std::string cookie = Visit();
  const std::string salt = Salt(cookie);
  Query("insert into app.t_session_values (id_session, item_name, item_value) values ($1, 'P16_A', '7')",
        {SessionId(cookie)});
  HttpAnswer a = Show("page=16", cookie);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.headers["content-type"], "application/json");
  EXPECT_EQ(a.set_cookies, std::vector<std::string>{});

  auto region = [](const char* uid, const char* id, const char* title, const char* component,
                   const std::string& inner, bool show_header) {
    return fmt::format(
        R"({{"uid":"10000000-0000-4000-8000-0000000000{}","id":"{}","title":{},"toggle":null,"active":null,)"
        R"("component":"{}","col":12,{}"class":null,"componentClass":null,"showHeader":{},"storeState":null}})",
        uid, id, title, component, inner, show_header ? "true" : "false");
  };
  auto text_item = [](const char* name) {
    return fmt::format(
        R"({{"name":"{}","type":"TEXT","label":null,"placeholder":null,"required":null,"col":6,"mask":null,)"
        R"("maxlength":null,"tooltip":null,"preText":null,"postText":null,"cssClass":null,"trim":null}})",
        name);
  };
  const std::string crumbs =
      R"("data":{"breadcrumbs":[{"text":"Home","href":"/content/2","current":false},)"
      R"({"text":"Secret","href":"/content/12?a=7\u0026cs=)" +
      cs::ComputeHex("a=7", salt) + R"(","current":true}]},)";
  const std::string nav =
      R"("data":{"items":[{"name":"Orders","tooltip":"","icon":"","href":"/content/10","separated":false,)"
      R"("current":true}]},)";
  const std::string form = region("a4", "form", R"("Order")", "FORM",
                                  R"("data":{"items":[)" + text_item("P16_A") + "," + text_item("P16_B") + "]},",
                                  true);
  const std::string want =
      R"({"code":200,"data":{"name":"Dashboard of nobody","layout":"NORMAL","appName":"Shop of nobody",)"
      R"("items":{"P16_A":"7"},"cs":{"P16_A":")" + cs::ComputeItemHex("P16_A", "7", salt) + R"("},)"
      R"("navMenu":{"items":null},"navBar":{"items":null},)"
      R"("left":[)" + region("a2", "nav", "null", "PAGE_NAV", nav, false) + "]," +
      R"("top":[)" + region("a1", "crumbs", "null", "BREADCRUMBS", crumbs, false) + "]," +
      R"("body":[)" + region("a3", "box", "null", "WRAPPER", R"("childrens":[)" + form + "],", false) + "]," +
      R"("footer":[)" + region("a5", "foot", "null", "WRAPPER", "", false) + "]," +
      R"("right":[)" + region("a6", "side", "null", "WRAPPER", "", false) + "]," +
      R"("hidden":null,"homePage":)" + kHomeBranch + R"(,"version":"1.0"}})";
  EXPECT_EQ(a.body, want);

  // The browser turns the trail's link /content/12?a=7&cs=... into a page
  // view of page 12 with the same parameters.
  json body = json::parse(a.body, nullptr, false);
  std::string href = body["data"]["top"][0]["data"]["breadcrumbs"][1].value("href", "");
  ASSERT_EQ(href.rfind("/content/12?", 0), 0u) << href;
  HttpAnswer followed = Show("page=12&" + href.substr(12), cookie);
  EXPECT_EQ(followed.status, 200) << followed.body;
  EXPECT_EQ(Value(cookie, "A"), "7");
}

// The page metadata a request read is kept until the builder changes any
// of it: each change below is served by the very next request, and the
// page goes back to what it was when the change is undone.
TEST_F(ShowPageHttpTest, BuilderChangesAreServedByTheNextRequest) {
  auto scheme = Query("insert into app.t_authorization_schemes (name, schema_type, caching, id_source) "
                      "select 'side', 'ALWAYS', 'NEVER', id from app.t_data_sources returning id");
  ASSERT_TRUE(scheme.ok()) << scheme.error();
  Exec("update region.t_regions set id_auth = " + scheme.value(0, 0) +
       " where id = '10000000-0000-4000-8000-0000000000a6'");
  const std::string cookie = Visit();
  const std::string before = Show("page=16", cookie).body;
  ASSERT_NE(before.find(R"("title":"Order")"), std::string::npos) << before;
  ASSERT_EQ(Show("page=16", cookie).body, before) << "served again as it was";

  struct Case {
    const char* name;
    const char* change;
    const char* undo;
    const char* served;  // in the next answer
    bool present;        // or absent from it
  };
  const Case cases[] = {
      {"a region's title", "update region.t_regions set title = 'Invoice' where static_id = 'form'",
       "update region.t_regions set title = 'Order' where static_id = 'form'", R"("title":"Invoice")", true},
      {"an item's label", "update item.t_page_items set label = 'Amount' where name = 'P16_B'",
       "update item.t_page_items set label = null where name = 'P16_B'", R"("label":"Amount")", true},
      {"a list entry", "update list.t_list_items set name = 'Sales' where id = 3",
       "update list.t_list_items set name = 'Orders' where id = 3", R"("name":"Sales")", true},
      {"a scheme", "update app.t_authorization_schemes set schema_type = 'NEVER' where name = 'side'",
       "update app.t_authorization_schemes set schema_type = 'ALWAYS' where name = 'side'", R"("id":"side")",
       false},
      {"a setting", "update app.t_settings set value = 'Store' where key = 'APP_NAME'",
       "update app.t_settings set value = 'Shop of &APP_USER.' where key = 'APP_NAME'", R"("appName":"Store")",
       true},
  };
  for (const Case& c : cases) {
    Exec(c.change);
    HttpAnswer changed = Show("page=16", cookie);
    EXPECT_EQ(changed.status, 200) << c.name << ": " << changed.body;
    EXPECT_EQ(changed.body.find(c.served) != std::string::npos, c.present) << c.name << ": " << changed.body;
    Exec(c.undo);
    EXPECT_EQ(Show("page=16", cookie).body, before) << c.name << " undone";
  }
}

// debug=<level> writes the request's lines into the debug log (any letter
// case) and is no session value; detail lines only from "debug" up.
TEST_F(ShowPageHttpTest, DebugWritesTheLog) {
  const std::string cookie = Visit();
  const std::string id = SessionId(cookie);
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"no debug", "page=10", {}, {"SHOW request"}},
      {"info",
       "page=10&debug=info",
       {"SHOW request", "Requested page found. Name: Public. ID: 00000000-0000-4000-8000-000000000010",
        "> Page rendering", "< DORV session commit", "Done"},
       {"Requested path: /muro/showPage?page=10&debug=info"}},
      {"debug in mixed case",
       "page=10&debug=DeBuG&clear=RP",
       {"SHOW request", "Requested path: /muro/showPage?page=10&debug=DeBuG&clear=RP", "> Reseting pagination",
        "Done"},
       {}},
  };
  for (const Case& c : cases) {
    Exec("delete from debug.t_log");
    ASSERT_EQ(Show(c.query, cookie).status, 200) << c.name;
    auto r = Query(
        "select message, coalesce(page_num::text, ''), coalesce(id_session::text, '') from debug.t_log order by id");
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> lines;
    for (int i = 0; i < r.rows(); ++i) {
      lines.push_back(r.value(i, 0));
      if (r.value(i, 0) == "Done") {
        EXPECT_EQ(r.value(i, 1), "10") << c.name;
        EXPECT_EQ(r.value(i, 2), id) << c.name;
      }
    }
    auto has = [&](const std::string& m) { return std::find(lines.begin(), lines.end(), m) != lines.end(); };
    for (const auto& m : c.present) EXPECT_TRUE(has(m)) << c.name << ": missing " << m;
    for (const auto& m : c.absent) EXPECT_FALSE(has(m)) << c.name << ": unexpected " << m;
    if (c.present.empty()) {
      EXPECT_EQ(r.rows(), 0) << c.name;
    }
  }
  EXPECT_EQ(Value(cookie, "DEBUG"), "<none>");
}

// Logout with any method deletes the session, expires the cookie (its
// value, no attributes but Expires) and sends the browser to the login page.
TEST_F(ShowPageHttpTest, Logout) {
  const std::string logged_out = Visit();
  ASSERT_EQ(Send("GET", "/muro/logout", logged_out).status, 200);
  enum class Cookie { kNone, kLive, kLoggedOut };
  struct Case {
    const char* name;
    const char* method;
    Cookie cookie;
    int status;
    std::string body;  // empty: not checked
  } cases[] = {
      {"no cookie", "GET", Cookie::kNone, 401,
       R"({"code":401,"errors":[{"title":"http: named cookie not present"}]})"
       "\n"},
      {"POST", "POST", Cookie::kLive, 200, R"({"code":200,"redirect":)" + kLoginBranch + "}"},
      {"GET", "GET", Cookie::kLive, 200, R"({"code":200,"redirect":)" + kLoginBranch + "}"},
      {"session already gone", "POST", Cookie::kLoggedOut, 500, ""},
  };
  for (const Case& c : cases) {
    const std::string cookie =
        c.cookie == Cookie::kLive ? Visit() : c.cookie == Cookie::kLoggedOut ? logged_out : std::string();
    const auto before = std::chrono::system_clock::now();
    HttpAnswer a = Send(c.method, "/muro/logout", cookie);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.name;
    }
    if (c.status != 200) {
      EXPECT_EQ(a.set_cookies, std::vector<std::string>{}) << c.name;
      continue;
    }
    EXPECT_EQ(a.headers["content-type"], "application/json") << c.name;
    ASSERT_EQ(a.set_cookies.size(), 1u) << c.name;
    EXPECT_EQ(a.set_cookies[0].rfind("session=" + cookie + "; Expires=", 0), 0u) << c.name << ": " << a.set_cookies[0];
    EXPECT_EQ(a.set_cookies[0].find("Path"), std::string::npos) << c.name << ": " << a.set_cookies[0];
    auto expires = ExpiresOf(a.set_cookies[0]);
    ASSERT_TRUE(expires.has_value()) << c.name << ": " << a.set_cookies[0];
    EXPECT_LE(*expires, std::chrono::system_clock::now()) << c.name;
    EXPECT_GE(*expires, before - std::chrono::seconds(1)) << c.name;
    EXPECT_EQ(SessionId(cookie), "") << c.name;
  }

  // Without a login page the answer is an error, but the session is gone
  // and the cookie expired all the same.
  const std::string cookie = Visit();
  Exec("update app.t_settings set value = null where key = 'LOGIN_PAGE'");
  HttpAnswer a = Send("POST", "/muro/logout", cookie);
  EXPECT_EQ(a.status, 401) << a.body;
  EXPECT_EQ(SessionId(cookie), "");
  ASSERT_EQ(a.set_cookies.size(), 1u);
  EXPECT_EQ(a.set_cookies[0].rfind("session=" + cookie + "; Expires=", 0), 0u) << a.set_cookies[0];
  auto expires = ExpiresOf(a.set_cookies[0]);
  ASSERT_TRUE(expires.has_value()) << a.set_cookies[0];
  EXPECT_LE(*expires, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace muro
