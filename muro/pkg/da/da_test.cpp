/*
 * Tests the escaping with a plain table, and GetDynamicActions against rows that the fixture
 * inserts into the repository. The fixture's events each stand for one case: a selector list, a
 * list of ids, a condition that fails, a scheme that refuses, a missing trigger element and an
 * event of another page. The main test compares the whole encoded JSON, so order, filtering,
 * escaping and link signing are checked together.
 */
#include "muro/pkg/da/da.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/testing/page_request_test.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/session/session.h"

namespace muro::da {
namespace {

constexpr const char* kPage = "00000000-0000-4000-8000-000000000010";
// Has an event and an action of its own, which would turn up in the results if a statement lost
// its page filter.
constexpr const char* kOtherPage = "00000000-0000-4000-8000-000000000020";

// The last two rows guard the three-byte test: neighbours of U+2028 and U+2029 that share the
// first two bytes must stay, and so must a sequence that lacks its third byte.
TEST(EscapeJsStringTest, Escapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "abc 123 ÄÖ", "abc 123 ÄÖ"},
      {"backslash", R"(a\b)", R"(a\\b)"},
      {"quotes", R"("'`)", R"(\u0022\u0027\u0060)"},
      {"markup", "</script>&", R"(\u003c/script\u003e\u0026)"},
      {"template substitution", "${x}", R"(\u0024{x})"},
      {"line ends", "a\r\nb", R"(a\r\nb)"},
      {"unicode line ends", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"other three-byte characters stay", "\u2027\u202a€", "\u2027\u202a€"},
      {"cut sequence at the end stays", "a\xE2\x80", "a\xE2\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeJsString(c.in), c.want) << c.name;
}

class DynamicActionsTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base class only returns from its own SetUp, so it has to be
    // tested here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // {0} is the data source, {1} kPage and {2} kOtherPage. Rows are inserted out of order on
    // purpose of the check: e1 has sequence 2 and e2 has 1, and the action with sequence 20 comes
    // before the one with 10. Page 5 is protected, so the link to it in e5's action has to be
    // signed. Doubled quotes are SQL's escape for a single one.
    Exec(fmt::format(R"(
        insert into app.t_authorization_schemes (id, name, id_source, schema_type)
        values (1, 'nobody', {0}, 'NEVER');
        insert into page.t_pages (id, page_num, page_name, page_mode, page_protection)
        values ('{1}', 10, 'Form', 'SIDEBAR', false),
               ('{2}', 20, 'Other', 'SIDEBAR', false),
               (gen_random_uuid(), 5, 'Orders', 'SIDEBAR', true);
        insert into da.t_events (id, id_page, event_sequence, trigger_element, triggering_element_type,
                                 bind_event_type, id_source, id_auth, condition_type)
        values ('00000000-0000-4000-8000-0000000000e1', '{1}', 2, '#a, .b ', 'SELECTOR', 'click', {0}, null, null),
               ('00000000-0000-4000-8000-0000000000e2', '{1}', 1, 'f1, f2', 'ID', 'change', {0}, null, null),
               ('00000000-0000-4000-8000-0000000000e3', '{1}', 3, null, 'SELECTOR', 'load', {0}, null, 'NEVER'),
               ('00000000-0000-4000-8000-0000000000e4', '{1}', 4, '#x', 'SELECTOR', 'click', {0}, 1, null),
               ('00000000-0000-4000-8000-0000000000e5', '{1}', 5, null, 'SELECTOR', 'load', {0}, null, null),
               ('00000000-0000-4000-8000-0000000000e6', '{2}', 1, '#y', 'SELECTOR', 'click', {0}, null, null);
        insert into da.t_actions (id_event, id_page, sequence, code, init_on_load)
        values ('00000000-0000-4000-8000-0000000000e1', '{1}', 20, 'second()', false),
               ('00000000-0000-4000-8000-0000000000e1', '{1}', 10, 'alert(''&P1_NAME.'')', true),
               ('00000000-0000-4000-8000-0000000000e3', '{1}', 5, 'hidden_by_condition()', true),
               ('00000000-0000-4000-8000-0000000000e4', '{1}', 6, 'hidden_by_scheme()', true),
               ('00000000-0000-4000-8000-0000000000e5', '{1}', 30, 'go("/content/5?id=&P1_ID.")', false),
               ('00000000-0000-4000-8000-0000000000e6', '{2}', 1, 'other_page()', false);)",
                     source_, kPage, kOtherPage));
    // A fixed salt makes the signature in the expected JSON computable.
    session_.salt = std::string(32, 'k');
  }

  // The signature expected for a link, computed with the salt that the code under test uses.
  std::string Cs(std::string_view signing_text) const { return cs::ComputeHex(signing_text, session_.salt); }
};

TEST_F(DynamicActionsTest, EventsAndActions) {
  session_.Put("P1_NAME", "O'Brien</script>");
  session_.Put("P1_ID", "7");
  auto events = GetDynamicActions(rq_, kPage, session_, *tx_);
  ASSERT_OK(events);
  // Events by event_sequence, actions by sequence; e3 (condition) and e4
  // (scheme) are dropped with their actions; e2 has no actions, e5 no
  // trigger element. Selectors are trimmed, element ids are not.
  auto text = common::json::Encode(*events);
  ASSERT_OK(text);
  const std::string want =
      R"j([{"selectors":["#f1","# f2"],"actions":null,"trigger":"change"},)j"
      R"j({"selectors":["#a",".b"],"actions":[)j"
      R"j({"code":"alert('O\\u0027Brien\\u003c/script\\u003e')","init":true},)j"
      R"j({"code":"second()","init":false}],"trigger":"click"},)j"
      R"j({"actions":[{"code":"go(\"/content/5?id=7\u0026cs=)j" +
      Cs("id=7") + R"j(\")","init":false}],"trigger":"load"}])j";
  EXPECT_EQ(*text, want);
  ASSERT_EQ(events->size(), 3u);
  // e1 stands at index 1 because e2 has the lower event_sequence.
  EXPECT_EQ((*events)[1].id, "00000000-0000-4000-8000-0000000000e1");
  // The value stays inside the script's string literal.
  EXPECT_EQ((*events)[1].actions[0].code, R"j(alert('O\u0027Brien\u003c/script\u003e'))j");
}

// A page id without rows is a success with an empty list, not an error.
TEST_F(DynamicActionsTest, PageWithoutEvents) {
  auto events = GetDynamicActions(rq_, "00000000-0000-4000-8000-000000000099", session_, *tx_);
  ASSERT_OK(events);
  EXPECT_TRUE(events->empty());
}

TEST_F(DynamicActionsTest, FailingConditionEndsTheCall) {
  // e5 has no condition in the other tests and is the last event by sequence. The events before it
  // have already been kept when its expression fails, yet the caller gets the error and no partial
  // list.
  Exec("update da.t_events set condition_type = 'SQL_EXPRESSION', condition_first = '1/0 = 1' "
       "where id = '00000000-0000-4000-8000-0000000000e5'");
  auto events = GetDynamicActions(rq_, kPage, session_, *tx_);
  ASSERT_FALSE(events);
  EXPECT_NE(events.error().text().find("division by zero"), std::string::npos) << events.error().text();
}

}  // namespace
}  // namespace muro::da
