/*
 * Renders two seeded pages against a test repository database and compares the result with literal
 * text. Page 10 exercises the five positions, items, checksums and addresses; page 20 is a bare
 * SIDEBAR page for navigation and empty members. SetUp inserts both and fills the session, and the
 * tests then adjust settings in the same transaction that RenderPage reads. Two tests compare the
 * whole JSON, one the progress lines in the debug log, and a table of cases single parts of the
 * model or an error text.
 */
#include "muro/pkg/page/comp/comp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/kinds.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/list/list.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::page::comp {
namespace {

// These ids are formatted into the inserts of SetUp as {1} and {2}, so rows and lookups stay in
// step.
constexpr const char* kPage = "00000000-0000-4000-8000-000000000010";
constexpr const char* kSidebar = "00000000-0000-4000-8000-000000000020";

// Each test starts from the rows and session values that SetUp writes; a change to either shifts
// the expected JSON of several tests at once.
class RenderPageTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it must be
    // checked here before its members are used.
    if (IsSkipped() || HasFatalFailure()) return;
    runtime_.kinds = std::make_shared<component::Kinds>();
    ASSERT_OK(muro::RegisterKinds(*runtime_.kinds));
    // Page 10: a region in every position (the body a form with two
    // items), a hidden page item with a static default, one dynamic action,
    // own script and style addresses and texts. Page 20: a bare SIDEBAR page.
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode, javascript_file_urls, javascript_code,
                                  css_file_urls, inline_css)
        values ('{1}', 10, 'Orders of &APP_USER.', 'NORMAL', '{{/js/own.js}}', 'go()', '{{/css/own.css}}', 'p{{}}'),
               ('{2}', 20, 'Menu', 'SIDEBAR', null, null, null, null);
        insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                                      start_new_row, id_source)
        values ('10000000-0000-4000-8000-000000000001', '{1}', 'top', 1, 't', 'WRAPPER', 12, false, false, {0}),
               ('10000000-0000-4000-8000-000000000002', '{1}', 'left', 1, 'l', 'WRAPPER', 12, false, false, {0}),
               ('10000000-0000-4000-8000-000000000003', '{1}', 'body', 1, 'b', 'FORM', 12, true, false, {0}),
               ('10000000-0000-4000-8000-000000000004', '{1}', 'footer', 1, 'f', 'WRAPPER', 12, false, false, {0}),
               ('10000000-0000-4000-8000-000000000005', '{1}', 'right', 1, 'r', 'WRAPPER', 12, false, false, {0});
        insert into item.t_page_items (id, id_page, id_region, name, type, col_span, protected, seq, id_source,
                                       default_value_type, default_value)
        values ('20000000-0000-4000-8000-000000000001', '{1}', '10000000-0000-4000-8000-000000000003',
                'P_NAME', 'TEXT', 4, true, 1, {0}, null, null),
               ('20000000-0000-4000-8000-000000000002', '{1}', '10000000-0000-4000-8000-000000000003',
                'P_NOTE', 'TEXT', 4, false, 2, {0}, null, null),
               ('20000000-0000-4000-8000-000000000003', '{1}', '10000000-0000-4000-8000-000000000003',
                'P_EMPTY', 'TEXT', 4, true, 3, {0}, null, null),
               ('20000000-0000-4000-8000-000000000004', '{1}', null, 'P_ID', 'HIDDEN', null, true, 4, {0},
                'STATIC', '42');
        insert into da.t_events (id, id_page, event_sequence, trigger_element, triggering_element_type,
                                 bind_event_type, id_source)
        values ('30000000-0000-4000-8000-000000000001', '{1}', 1, '#go', 'SELECTOR', 'click', {0});
        insert into da.t_actions (id_event, id_page, sequence, code, init_on_load)
        values ('30000000-0000-4000-8000-000000000001', '{1}', 1, 'run()', true);
        insert into list.t_lists (id, name, list_type, id_source) overriding system value
        values (1, 'bar', 'STATIC', {0}), (2, 'menu', 'STATIC', {0});
        insert into list.t_list_items (id, id_list, id_parent, name, target, display_sequence, id_source)
        overriding system value
        values (1, 1, null, 'Home', '/content/10', 1, {0}),
               (2, 2, null, 'Orders', '/content/10', 1, {0});
        update app.t_settings set value = 'Shop &APP_USER.' where key = 'APP_NAME';
        update app.t_settings set value = E'/css/a.css\n/css/b.css' where key = 'CSS_FILES';)",
                     source_, kPage, kSidebar));
    // The same key stands as a literal in the query of Hmac; the two must change together or every
    // expected checksum is wrong.
    session_.salt = "pepper";
    session_.Put("APP_USER", "a<b>");
    // P_EMPTY and P_ID are left unset on purpose of the checks below: P_EMPTY has no default and
    // must stay out of "items", while P_ID must arrive there through its static default 42.
    session_.Put("P_NAME", "Ann");
    session_.Put("P_NOTE", "note");
  }

  // Changes an existing row and adds none: a key without a row updates nothing and still passes
  // the assertion. An empty optional writes NULL. The update goes through tx_, the transaction the
  // renders read from, so they see it without a commit.
  void Setting(const std::string& key, const std::optional<std::string>& value) {
    auto r = (*tx_).Exec(ctx_, "update app.t_settings set value = $2 where key = $1", {key, value});
    ASSERT_OK(r);
  }

  // The checksum of item `name` with `value` under the session's salt (the
  // HMAC-SHA256 of name, NUL, value), as the database's own crypto computes
  // it.
  std::string Hmac(const std::string& name, const std::string& value) {
    // The NUL byte keeps name and value apart: without it P_ID with "42" and P_ID4 with "2" would
    // hash the same bytes. Both arguments are pasted into quoted SQL literals, so they must not
    // contain a single quote.
    return ValueIn(dbname(), "select encode(hmac(convert_to('" + name + "', 'UTF8') || '\\x00'::bytea || "
                             "convert_to('" + value + "', 'UTF8'), 'pepper'::bytea, 'sha256'), 'hex')");
  }

  // Returns failures as text instead of asserting, so that a failed render or encoding shows its
  // message in the comparison of the calling test.
  std::string Render(const char* page_id) {
    auto page = RenderPage(rq_, page_id, session_, *tx_);
    if (!page) return "error: " + page.error().text();
    auto text = common::json::Encode(*page);
    return text ? *text : "encode error: " + text.error().text();
  }
};

TEST_F(RenderPageTest, PageWithAllPositions) {
  std::string got = Render(kPage);
  // A WRAPPER region is expected without a "data" member, unlike the FORM of the body, whose
  // "data" holds its items.
  auto wrapper = [](const char* uid, const char* id) {
    return fmt::format(
        R"({{"uid":"{}","id":"{}","title":null,"toggle":null,"active":null,"component":"WRAPPER","col":12,)"
        R"("class":null,"componentClass":null,"showHeader":false,"storeState":null}})",
        uid, id);
  };
  // The protected flag does not appear in an item's JSON: P_NAME is protected and P_NOTE is not,
  // yet their texts differ by name alone. Protection shows in "cs" instead.
  auto text_item = [](const char* name) {
    return fmt::format(
        R"({{"name":"{}","type":"TEXT","label":null,"placeholder":null,"required":null,"col":4,"mask":null,)"
        R"("maxlength":null,"tooltip":null,"preText":null,"postText":null,"cssClass":null,"trim":null}})",
        name);
  };
  // Members follow the order of kJsonFields, so "left" precedes "top" although top is rendered
  // first; the keys inside "items" and "cs" are sorted because both are std::map. P_EMPTY is drawn
  // in the form but missing from "items", and P_NOTE has a value but no checksum. The dynamic
  // actions use the raw string delimiter js because run()" would otherwise end the literal.
  std::string want =
      R"({"name":"Orders of a\u003cb\u003e","layout":"NORMAL","appName":"Shop a\u003cb\u003e",)"
      R"("items":{"P_ID":"42","P_NAME":"Ann","P_NOTE":"note"},)"
      R"("cs":{"P_ID":")" + Hmac("P_ID", "42") + R"(","P_NAME":")" + Hmac("P_NAME", "Ann") + R"("},)"
      R"("navMenu":{"items":null},"navBar":{"items":null},)"
      R"("left":[)" + wrapper("10000000-0000-4000-8000-000000000002", "l") + "]," +
      R"("top":[)" + wrapper("10000000-0000-4000-8000-000000000001", "t") + "]," +
      R"("body":[{"uid":"10000000-0000-4000-8000-000000000003","id":"b","title":null,"toggle":null,)"
      R"("active":null,"component":"FORM","col":12,"data":{"items":[)" +
      text_item("P_NAME") + "," + text_item("P_NOTE") + "," + text_item("P_EMPTY") +
      R"(]},"class":null,"componentClass":null,"showHeader":true,"storeState":null}],)"
      R"("footer":[)" + wrapper("10000000-0000-4000-8000-000000000004", "f") + "]," +
      R"("right":[)" + wrapper("10000000-0000-4000-8000-000000000005", "r") + "]," +
      R"("scripts":["/js/own.js","/muro/content-scripts/10.js"],)"
      R"("css":["/css/a.css","/css/b.css","/css/own.css","/muro/content-styles/10.css"],)"
      R"js("dynamicActions":[{"selectors":["#go"],"actions":[{"code":"run()","init":true}],"trigger":"click"}],)js"
      R"("hidden":["P_ID"],"homePage":null,"version":"1.0"})";
  EXPECT_EQ(got, want);
  // The hidden item's default is set before the values are taken.
  EXPECT_EQ(session_.Get("P_ID"), "42");
}

// Checks both ways an empty list is written: positions, scripts and actions are left out
// (kOmitEmpty), while "hidden" is written as null (kNullIfEmpty).
TEST_F(RenderPageTest, SidebarPage) {
  // List 1 holds the entry Home and list 2 the entry Orders, so swapping bar and menu in the model
  // would fail the comparison.
  Setting("NAVIGATION_BAR", "1");
  Setting("NAVIGATION_MENU", "2");
  // No regions, no scripts, no hidden items; only the page's own items
  // count for "items" (the session's other values stay out).
  EXPECT_EQ(Render(kSidebar),
            R"({"name":"Menu","layout":"SIDEBAR","appName":"Shop a\u003cb\u003e","items":{},"cs":{},)"
            R"("navMenu":{"items":[{"name":"Orders","tooltip":"","icon":"","href":"/content/10",)"
            R"("separated":false,"current":false}]},)"
            R"("navBar":{"items":[{"name":"Home","tooltip":"","icon":"","href":"/content/10",)"
            R"("separated":false,"current":false}]},)"
            R"("css":["/css/a.css","/css/b.css"],"hidden":null,"homePage":null,"version":"1.0"})");
}

// The brackets make empty elements visible: "/css/a.css" followed by an empty line gives
// "[/css/a.css][]", and an empty vector gives "".
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "[" + s + "]";
  return out;
}

// An empty list reads "null", matching how the model's JSON shows it.
std::string NavItems(const region::navigation::List& l) {
  std::string out;
  if (l.items.empty()) return "null";
  for (const list::ListItem& it : l.items) out += "[" + it.name + "]";
  return out;
}

// NAVIGATION_MENU is not set here, yet its pair of lines is expected, since Navigation writes both
// whether or not the setting exists.
TEST_F(RenderPageTest, ProgressLines) {
  Setting("NAVIGATION_BAR", "1");
  diag::Diagnostic diag(repo_.get());
  diag.SetDebug("INFO");
  // A scope of its own is needed to carry the diagnostic object whose level was just set; the
  // other members are the fixture's.
  RequestScope rq{ctx_, &diag, txs_.get(), &authz_, nullptr, &runtime_};
  auto page = RenderPage(rq, kSidebar, session_, *tx_);
  ASSERT_OK(page);
  // The lines of the assembly (the units it calls write their own between).
  EXPECT_EQ(ValueIn(dbname(),
                    "select string_agg(message, '|' order by id) from debug.t_log where message ~ "
                    "'^[<>] (Rendering|Page params|(Top|Left|Body|Footer|Right) position|Dynamic|Hidden)'"),
            "> Rendering navigation bar|< Rendering navigation bar|"
            "> Rendering navigation menu|< Rendering navigation menu|"
            "> Page params rendering|< Page params rendering|"
            "> Top position rendering|< Top position rendering|"
            "> Left position rendering|< Left position rendering|"
            "> Body position rendering|< Body position rendering|"
            "> Footer position rendering|< Footer position rendering|"
            "> Right position rendering|< Right position rendering|"
            "> Dynamic actions|< Dynamic actions|> Hidden items|< Hidden items");
}

TEST_F(RenderPageTest, Settings) {
  // Settings are applied in the order listed, and an empty optional stores NULL. A null part marks
  // a case that expects an error: if the render succeeds after all, the result reads "model" and
  // the comparison fails. "x" is read as list 0 and 9 is an id that SetUp does not insert, so both
  // end in the same "no rows" text.
  struct Case {
    const char* name;
    const char* page;
    std::vector<std::pair<std::string, std::optional<std::string>>> settings;
    std::string (*part)(const Page&);
    std::string want;
  } cases[] = {
      {"style lines, own address, own text", kPage, {},
       [](const Page& p) { return Join(p.css); },
       "[/css/a.css][/css/b.css][/css/own.css][/muro/content-styles/10.css]"},
      {"line feed at the end of the setting", kPage, {{"CSS_FILES", "/css/a.css\n"}},
       [](const Page& p) { return Join(p.css); },
       "[/css/a.css][][/css/own.css][/muro/content-styles/10.css]"},
      {"scripts setting before the page's own", kPage, {{"JS_FILES", "/js/lib.js"}},
       [](const Page& p) { return Join(p.scripts); }, "[/js/lib.js][/js/own.js][/muro/content-scripts/10.js]"},
      {"page without own scripts or styles", kSidebar, {{"CSS_FILES", std::nullopt}},
       [](const Page& p) { return Join(p.scripts) + "|" + Join(p.css); }, "|"},
      {"no application name", kSidebar, {{"APP_NAME", "  "}},
       [](const Page& p) { return p.app_name; }, ""},
      {"navigation settings are not read for other modes", kPage,
       {{"NAVIGATION_BAR", "x"}, {"NAVIGATION_MENU", "1"}},
       [](const Page& p) { return NavItems(p.nav_bar) + "|" + NavItems(p.nav_menu); }, "null|null"},
      {"navigation bar absent", kSidebar, {{"NAVIGATION_MENU", "2"}},
       [](const Page& p) { return NavItems(p.nav_bar) + "|" + NavItems(p.nav_menu); }, "null|[Orders]"},
      {"navigation bar not a number", kSidebar, {{"NAVIGATION_BAR", "x"}, {"NAVIGATION_MENU", "2"}},
       nullptr, "error: no rows in result set"},
      {"navigation menu of an unknown list", kSidebar, {{"NAVIGATION_BAR", "1"}, {"NAVIGATION_MENU", "9"}},
       nullptr, "error: no rows in result set"},
  };
  for (const Case& c : cases) {
    // Each case starts from the settings SetUp left, because the rollback below undoes its
    // updates. The session is not rolled back: P_ID keeps its default 42 after the first render of
    // page 10, which is harmless as no case looks at item values.
    ASSERT_OK(tx_->Exec(ctx_, "savepoint s")) << c.name;
    for (const auto& [key, value] : c.settings) Setting(key, value);
    auto page = RenderPage(rq_, c.page, session_, *tx_);
    std::string got = page ? (c.part ? c.part(*page) : "model") : "error: " + page.error().text();
    EXPECT_EQ(got, c.want) << c.name;
    // Runs after error cases too, and would also bring the transaction back if a statement had
    // failed in it, since PostgreSQL refuses further queries until such a rollback.
    ASSERT_OK(tx_->Exec(ctx_, "rollback to savepoint s")) << c.name;
  }
}

}  // namespace
}  // namespace muro::page::comp
