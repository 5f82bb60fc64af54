/*
 * Exercises the page lookups by number, the authorization check, the clearing of region state and
 * the hidden item query against rows in a real repository. The fixture inserts four pages, three
 * authorization schemes and two sessions before each test, and the tests pass its request, session
 * and transaction to the functions under test. Tests that need regions, stored values or items add
 * them first. Where a change is checked afterwards, the transaction is committed before the rows
 * are read back.
 */
#include "muro/pkg/page/page.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/testing/page_request_test.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/session/session.h"

namespace muro::page {
namespace {

// The last digit of each id equals the page_num the fixture gives that page, so number "3" must
// lead to kPage3.
constexpr const char* kPage1 = "00000000-0000-4000-8000-000000000001";
constexpr const char* kPage2 = "00000000-0000-4000-8000-000000000002";
constexpr const char* kPage3 = "00000000-0000-4000-8000-000000000003";
constexpr const char* kPage4 = "00000000-0000-4000-8000-000000000004";

class PageTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here. Without this the inserts would run on a set-up that was never finished.
    if (IsSkipped() || HasFatalFailure()) return;
    // The doubled braces are fmt's escape, so the stored message ends in a plain {}. Together with
    // %s and %v it shows whether a message is ever treated as a format string. The pages cover
    // each authorization case: none, refused with a message, refused with a null message, and
    // allowed.
    Exec(fmt::format(R"(
        insert into app.t_authorization_schemes (id, name, id_source, schema_type, error_message)
        values (1, 'never', {0}, 'NEVER', 'Нет доступа: 100% %s %v {{}}'),
               (2, 'never without message', {0}, 'NEVER', null),
               (3, 'always', {0}, 'ALWAYS', 'unused');
        insert into page.t_pages (id, page_num, page_name, page_mode, is_public, page_protection, id_auth)
        values ('{1}', 1, 'Home &APP_USER.', 'SIDEBAR', true, false, null),
               ('{2}', 2, 'Dialog', 'MODAL', null, true, 1),
               ('{3}', 3, 'Plain', 'PLAIN', false, null, 2),
               ('{4}', 4, 'Open', 'PLAIN', false, null, 3);)",
                     source_, kPage1, kPage2, kPage3, kPage4));
    auto s = Query("insert into app.t_sessions (cookie_value, auth_type) values ('c1', 'CUSTOM'), ('c2', 'CUSTOM') "
                   "returning id");
    session_.id = std::stoll(s.value(0, 0));
    other_.id = std::stoll(s.value(1, 0));
  }

  // PostgreSQL rejects every further statement in a transaction once one has failed, so even this
  // trivial select fails if an earlier lookup broke the transaction.
  void ExpectTransactionUsable() {
    auto r = tx_->QueryRow(ctx_, "select 1");
    EXPECT_OK(r);
  }

  session::Session other_;
};

TEST_F(PageTest, PropsByNumber) {
  auto p = GetPropsByNum(rq_, "1", *tx_);
  ASSERT_OK(p);
  EXPECT_EQ(p->page_id, kPage1);
  EXPECT_EQ(p->page_name, std::optional<std::string>("Home &APP_USER."));
  EXPECT_EQ(p->page_number, 1);
  EXPECT_EQ(p->is_public, true);
  EXPECT_EQ(p->page_prot, false);
  EXPECT_EQ(p->page_mode, kModeSidebar);

  p = GetPropsByNum(rq_, "2", *tx_);
  ASSERT_OK(p);
  // The null is_public column must arrive as an absent value, distinct from the false that page 3
  // stores.
  EXPECT_EQ(p->is_public, std::nullopt);
  EXPECT_EQ(p->page_prot, true);
  EXPECT_EQ(p->page_mode, kModeModal);
}

// Numbers travel as text; the lookups run in the request's transaction,
// which must stay usable whatever text a link or a request carries.
TEST_F(PageTest, LookupsByNumberText) {
  struct Case {
    const char* name;
    const char* num;
    const char* want_id;  // null: an error
    bool no_rows;
  } cases[] = {
      {"plain", "2", kPage2, false},
      {"leading zeros", "003", kPage3, false},
      {"blanks around, as the server reads integers", " 4 ", kPage4, false},
      {"plus sign", "+1", kPage1, false},
      {"no such page", "99", nullptr, true},
      {"negative, no such page", "-2", nullptr, true},
      {"largest integer", "2147483647", nullptr, true},
      {"empty", "", nullptr, false},
      {"letters", "abc", nullptr, false},
      {"fraction", "1.0", nullptr, false},
      {"hexadecimal", "0x1", nullptr, false},
      {"sign only", "-", nullptr, false},
      {"out of range", "2147483648", nullptr, false},
      {"far out of range", "99999999999999999999999", nullptr, false},
  };
  // All cases share one transaction and go through both lookups, so a single badly handled number
  // would also spoil the cases after it.
  for (const Case& c : cases) {
    auto props = GetPropsByNum(rq_, c.num, *tx_);
    auto id = GetPageID(rq_, c.num, *tx_);
    if (c.want_id != nullptr) {
      ASSERT_OK(props) << c.name;
      EXPECT_EQ(props->page_id, c.want_id) << c.name;
      ASSERT_OK(id) << c.name;
      EXPECT_EQ(*id, c.want_id) << c.name;
    } else {
      ASSERT_FALSE(props) << c.name;
      ASSERT_FALSE(id) << c.name;
      // The two kinds of failure must stay apart: "99" is a valid integer without a page and gives
      // NoRows, while "abc" is not an integer and must give some other error.
      EXPECT_EQ(props.error().Is(common::pg::NoRows()), c.no_rows) << c.name << ": " << props.error().text();
      EXPECT_EQ(id.error().Is(common::pg::NoRows()), c.no_rows) << c.name << ": " << id.error().text();
    }
    ExpectTransactionUsable();
  }
  // The texts match what PostgreSQL itself reports for a bad integer, although the transaction
  // must survive the failure.
  auto e = GetPropsByNum(rq_, "abc", *tx_);
  ASSERT_ERROR_TEXT(e, "invalid input syntax for type integer: \"abc\"");
  e = GetPropsByNum(rq_, "2147483648", *tx_);
  ASSERT_ERROR_TEXT(e, "value \"2147483648\" is out of range for type integer");
  EXPECT_OK(tx_->Commit(ctx_));
}

TEST_F(PageTest, CheckAuthorization) {
  struct Case {
    const char* name;
    const char* page_id;
    bool ok;
    // Compared only when the check fails. A scheme with a null message still refuses, and its
    // error text is then empty.
    std::string error;
  } cases[] = {
      {"no scheme", kPage1, true, ""},
      {"scheme says no: its message as written", kPage2, false, "Нет доступа: 100% %s %v {}"},
      {"scheme says no without message", kPage3, false, ""},
      {"scheme says yes", kPage4, true, ""},
      {"page missing", "00000000-0000-4000-8000-0000000000ff", false, "no rows in result set"},
  };
  for (const Case& c : cases) {
    auto st = CheckAuthorization(rq_, c.page_id, session_, *tx_);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.name;
    if (!st) {
      EXPECT_EQ(st.error().text(), c.error) << c.name;
    }
  }
  // Only the pages with a scheme opened the data source's transaction.
  EXPECT_NE(txs_->Find(source_), nullptr);
}

// Page 1 has a null id_auth, so the check must pass without opening a data source transaction.
// Each test gets a fresh fixture, so no transaction from another test can be in txs_.
TEST_F(PageTest, PageWithoutSchemeTouchesNoDataSource) {
  EXPECT_OK(CheckAuthorization(rq_, kPage1, session_, *tx_));
  EXPECT_TRUE(txs_->empty());
}

// Of the four stored values only 'pagination=>10' belongs to both page 1 and session_. The others
// differ in page (20), in session (30) or belong to no region ('kept'), and must survive.
TEST_F(PageTest, ClearRegionsForgetsOnlyThatPageAndSession) {
  Exec(fmt::format(R"(
      insert into region.t_regions (id, id_page, comp_type, id_source)
      values ('10000000-0000-4000-8000-000000000001', '{0}', 'HTML', {4}),
             ('10000000-0000-4000-8000-000000000002', '{1}', 'HTML', {4});
      insert into app.t_session_values (id_session, item_name, item_value, id_item)
      values ({2}, null, 'pagination=>10', '10000000-0000-4000-8000-000000000001'),
             ({2}, null, 'pagination=>20', '10000000-0000-4000-8000-000000000002'),
             ({3}, null, 'pagination=>30', '10000000-0000-4000-8000-000000000001'),
             ({2}, 'P1_X', 'kept', null);)",
                   kPage1, kPage2, *session_.id, *other_.id, source_));
  ASSERT_OK(ClearRegions(rq_, kPage1, session_, *tx_));
  ASSERT_OK(tx_->Commit(ctx_));
  // Sorting by the value makes the row positions below predictable: "kept" comes before
  // "pagination=>20", which comes before "pagination=>30".
  auto left = Query("select id_session = $1, coalesce(item_value, '') from app.t_session_values order by 2",
                    {std::to_string(*session_.id)});
  ASSERT_EQ(left.rows(), 3);
  EXPECT_EQ(left.value(0, 1), "kept");
  EXPECT_EQ(left.value(1, 1), "pagination=>20");
  EXPECT_EQ(left.value(2, 1), "pagination=>30");
}

TEST_F(PageTest, HiddenItems) {
  Exec(fmt::format(R"(
      insert into item.t_page_items (id_page, name, type, id_source)
      values ('{0}', 'P1_ID', 'HIDDEN', {2}), ('{0}', 'P1_NAME', 'TEXT', {2}), ('{0}', 'P1_VERSION', 'HIDDEN', {2}),
             ('{1}', 'P2_ID', 'HIDDEN', {2});)",
                   kPage1, kPage2, source_));
  auto hidden = GetHidden(rq_, kPage1, session_, *tx_);
  ASSERT_OK(hidden);
  // kGetHidden has no order by clause, so the names are sorted before they are compared.
  std::sort(hidden->begin(), hidden->end());
  EXPECT_EQ(*hidden, (std::vector<std::string>{"P1_ID", "P1_VERSION"}));
  // A page without items gives an empty list and no error.
  hidden = GetHidden(rq_, kPage3, session_, *tx_);
  ASSERT_OK(hidden);
  EXPECT_TRUE(hidden->empty());
}

}  // namespace
}  // namespace muro::page
