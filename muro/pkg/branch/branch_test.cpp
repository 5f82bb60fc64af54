/*
 * Runs GetBranch and GetBranchToPage on page and branch rows stored in a repository database and
 * compares the link, the JSON sent to the browser or the error. The fixture inserts the target
 * pages; a GetBranch test then adds branches with Add, names their page in the session value
 * PAGE_ID and calls GetBranch on the shared transaction tx_. PAGE_ID must be the page of the added
 * rows, or GetBranch finds none of them.
 */
#include "muro/pkg/branch/branch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/testing/page_request_test.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/session/session.h"

namespace muro::branch {
namespace {

constexpr const char* kFormPage = "00000000-0000-4000-8000-000000000010";
constexpr const char* kTargetPage = "00000000-0000-4000-8000-000000000020";

// An encoding failure comes back as its error text, so it shows as a mismatch in the caller's
// comparison.
std::string Json(const Branch& b) {
  auto text = common::json::Encode(b);
  return text ? *text : text.error().text();
}

// Pages 1 (a page), 2 and 3 (modal dialogs, with and without a width), 5
// (protected) and the two pages whose branches the tests read.
class BranchTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base SetUp ends just that function; without this check the
    // inserts below would run on a half-built fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    // Page 1 has a modal width of 300 without being modal, and its expected record still says
    // "width":null: the width is passed on for modal pages alone. Page 3 is the reverse, modal
    // with a NULL width.
    Exec(fmt::format(R"(
        insert into app.t_authorization_schemes (id, name, id_source, schema_type)
        values (1, 'nobody', {0}, 'NEVER');
        insert into page.t_pages (id, page_num, page_name, page_mode, modal_width, page_protection)
        values (gen_random_uuid(), 1, 'Home', 'SIDEBAR', 300, false),
               (gen_random_uuid(), 2, 'Dialog', 'MODAL', 640, false),
               (gen_random_uuid(), 3, 'Small dialog', 'MODAL', null, false),
               (gen_random_uuid(), 5, 'Orders', 'SIDEBAR', null, true),
               ('{1}', 10, 'Form', 'SIDEBAR', null, false),
               ('{2}', 20, 'Target', 'SIDEBAR', null, false);)",
                     source_, kFormPage, kTargetPage));
    // Cs computes the expected checksums with this same salt.
    session_.salt = std::string(32, 'k');
  }

  // One branch row; fields set by the chained setters.
  struct Row {
    // A row given nothing but an action is an unconditional redirect at the form page's SHOW
    // point, for any request, at sequence 1.
    explicit Row(std::string a) : action(std::move(a)) {}
    Row& Page(std::string v) { page = std::move(v); return *this; }
    Row& Point(std::string v) { point = std::move(v); return *this; }
    Row& Request(std::string v) { request = std::move(v); return *this; }
    Row& Seq(int v) { seq = v; return *this; }
    Row& Type(std::string v) { type = std::move(v); return *this; }
    Row& Input(std::optional<std::string> v) { input = std::move(v); return *this; }
    Row& Auth(std::string v) { auth = std::move(v); return *this; }
    Row& Cond(std::string t, std::optional<std::string> first) {
      cond_type = std::move(t);
      cond_first = std::move(first);
      return *this;
    }

    std::string action;
    std::string page = kFormPage;
    std::string point = kShow;
    std::optional<std::string> request;
    int seq = 1;
    std::string type = kRedirectUrl;
    std::optional<std::string> input;  // text[] literal
    std::optional<std::string> auth;
    std::optional<std::string> cond_type;
    std::optional<std::string> cond_first;
  };

  // Absent optionals are stored as NULL; a NULL request_name is what makes kReadBranches return
  // the branch for any request.
  void Add(const Row& r) {
    Query("insert into page.t_page_branches (id_page, branch_point, request_name, branch_seq, branch_type, "
          "branch_action, action_input, id_source, id_auth, condition_type, condition_first) "
          "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
          {r.page, r.point, r.request, std::to_string(r.seq), r.type, r.action, r.input, std::to_string(source_),
           r.auth, r.cond_type, r.cond_first});
  }

  // The signing text holds the values before URL encoding: "id=a b", although the link itself
  // shows "id=a+b".
  std::string Cs(std::string_view signing_text) const { return cs::ComputeHex(signing_text, session_.salt); }

  // PostgreSQL refuses further statements in a transaction once one has failed, so a working
  // "select 1" shows that the call before it did not leave tx_ aborted.
  void ExpectTransactionUsable() {
    auto r = tx_->QueryRow(ctx_, "select 1");
    EXPECT_OK(r);
  }
};

// Which branch fires: sequence, request name, authorization, condition and
// point.
TEST_F(BranchTest, ChoosesTheFirstApplicableBranch) {
  // The rows go in as sequence 1, 3, 2, 0, so insertion order cannot pass for branch_seq. For
  // request "OTHER" the two named branches do not match, sequence 2 is refused by its scheme and
  // sequence 3 gives "/content/3". For "DELETE" sequence 0 comes first: with an empty P1_CONFIRM
  // its condition fails and the search ends at sequence 3 again, with "y" it wins.
  Add(Row("/content/1").Point(kProcess).Request("SAVE").Seq(1));
  Add(Row("/content/3").Point(kProcess).Seq(3));
  Add(Row("/content/2").Point(kProcess).Seq(2).Auth("1"));  // the scheme says no
  Add(Row("/content/5").Point(kProcess).Request("DELETE").Seq(0).Cond("ITEM_IS_NOT_NULL", "P1_CONFIRM"));
  Add(Row("/content/1").Point(kShow).Seq(1).Cond("NEVER", std::nullopt));
  session_.Put("PAGE_ID", kFormPage);

  struct Case {
    const char* name;
    const char* point;
    const char* request;
    const char* confirm;
    std::optional<std::string> want_link;
  } cases[] = {
      {"own request name first by sequence", kProcess, "SAVE", "", "/content/1"},
      {"denied branch passed over", kProcess, "OTHER", "", "/content/3"},
      {"no request name", kProcess, "", "", "/content/3"},
      {"condition fails", kProcess, "DELETE", "", "/content/3"},
      {"condition holds", kProcess, "DELETE", "y", "/content/5"},
      {"no branch of the point", kShow, "SAVE", "y", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both values are written for each case, because the session keeps what the previous case put
    // there.
    session_.Put("REQUEST", c.request);
    session_.Put("P1_CONFIRM", c.confirm);
    auto b = GetBranch(rq_, session_, c.point, *tx_);
    ASSERT_OK(b) << c.name;
    ASSERT_EQ(b->has_value(), c.want_link.has_value()) << c.name;
    if (c.want_link) {
      EXPECT_EQ((*b)->link, *c.want_link) << c.name;
    }
  }
}

// The record the browser gets, per branch kind and target.
TEST_F(BranchTest, LinksAndTypes) {
  session_.Put("PAGE_ID", kTargetPage);
  session_.Put("P1_X", "a b");
  // The value "a b" becomes "a+b" in links to "/content/" but stays as it is in the outside
  // address. P1_NONE is not in the session and binds as NULL, which makes the whole concatenation
  // NULL and the link empty. In the generate_series query g = 1 gives 10 / (2 - 1) = 10, hence
  // "/content/10".
  struct Case {
    const char* name;
    std::string type;
    std::string action;
    std::optional<std::string> input;
    std::string want;
  } cases[] = {
      {"page", kRedirectUrl, "/content/1", {}, R"({"link":"/content/1","type":"page","width":null})"},
      {"modal with width; the link substituted", kRedirectUrl, "/content/2?x=&P1_X.", {},
       R"({"link":"/content/2?x=a+b","type":"modal","title":"Dialog","width":640})"},
      {"modal without width", kRedirectUrl, "/content/3", {},
       R"({"link":"/content/3","type":"modal","title":"Small dialog","width":null})"},
      {"outside address", kRedirectUrl, "https://example.com/find?q=&P1_X.", {},
       R"({"link":"https://example.com/find?q=a b","type":"url","width":null})"},
      {"absolute link: the page after /content/", kRedirectUrl, "https://host2.example/content/2", {},
       R"({"link":"https://host2.example/content/2","type":"modal","title":"Dialog","width":640})"},
      {"link to a protected page signed", kRedirectUrl, "/content/5?id=&P1_X.", {},
       R"({"link":"/content/5?id=a+b\u0026cs=)" + Cs("id=a b") + R"(","type":"page","width":null})"},
      {"query returning NULL: an empty link", kFunctionReturningUrl, "select '/content/2?v=' || $1 || $2",
       "{P1_X,P1_NONE}", R"({"link":"","type":"url","width":null})"},
      {"query link is a url even to a page", kFunctionReturningUrl, "select '/content/2?v=' || $1", "{P1_X}",
       R"({"link":"/content/2?v=a+b","type":"url","width":null})"},
      // The second row would divide by zero: it is not read.
      {"query: the first row only", kFunctionReturningUrl,
       "select '/content/' || 10 / (2 - g) from generate_series(1, 2) g", {},
       R"({"link":"/content/10","type":"url","width":null})"},
  };
  for (const Case& c : cases) {
    // The rows of this test share sequence 1, so a leftover of the previous case could be picked
    // instead of the new row.
    Exec("delete from page.t_page_branches");
    Add(Row(c.action).Page(kTargetPage).Type(c.type).Input(c.input));
    auto b = GetBranch(rq_, session_, kShow, *tx_);
    ASSERT_OK(b) << c.name;
    ASSERT_TRUE(b->has_value()) << c.name;
    EXPECT_EQ(Json(**b), c.want) << c.name;
  }
}

TEST_F(BranchTest, Failures) {
  session_.Put("PAGE_ID", kTargetPage);
  struct Case {
    const char* name;
    std::string type;
    std::string action;
    std::string error;  // a part of the error's text
    // Whether the error is the client's NoRows value. Two cases share the text "no rows in result
    // set", but the missing page 77 is that value and a link query without rows is not.
    bool no_rows;
  } cases[] = {
      {"two columns", kFunctionReturningUrl, "select 'a', 'b'", "Branch query returned 2 fields, while expecting 1",
       false},
      {"no row", kFunctionReturningUrl, "select 'a' where false", "no rows in result set", false},
      {"page number by substitution", kRedirectUrl, "/content/&P1_PAGE.",
       "invalid input syntax for type integer: \"\"", false},
      {"page number out of range", kRedirectUrl, "/content/99999999999",
       "value \"99999999999\" is out of range for type integer", false},
      {"no such page", kRedirectUrl, "/content/77", "no rows in result set", true},
      {"unknown kind", "PLSQL", "/content/1", "Unrecognized branch type", false},
      // Last: the failed query leaves the data source's transaction aborted.
      {"failing query", kFunctionReturningUrl, "select no_such_column", "no_such_column", false},
  };
  // With this value the substituted link would be "/content/2", an existing page. The expected
  // error about "" shows that the page number is taken from the link before substitution.
  session_.Put("P1_PAGE", "2");
  for (const Case& c : cases) {
    Exec("delete from page.t_page_branches");
    Add(Row(c.action).Page(kTargetPage).Type(c.type));
    auto b = GetBranch(rq_, session_, kShow, *tx_);
    ASSERT_FALSE(b) << c.name;
    EXPECT_NE(b.error().text().find(c.error), std::string::npos) << c.name << ": " << b.error().text();
    EXPECT_EQ(b.error().Is(common::pg::NoRows()), c.no_rows) << c.name;
    ExpectTransactionUsable();
  }
}

TEST_F(BranchTest, BranchToPage) {
  // "3x" is looked up as page 3 but keeps its full text in the link. The empty string and "abc"
  // have no leading digits and fail with an error other than NoRows, which is kept for a
  // well-formed number without a page.
  struct Case {
    const char* name;
    const char* page_num;
    std::optional<std::string> want;  // nullopt: an error
    bool no_rows;
  } cases[] = {
      {"page", "1", R"({"link":"/content/1","type":"page","width":null})", false},
      {"modal", "2", R"({"link":"/content/2","type":"modal","title":"Dialog","width":640})", false},
      {"leading digits", "3x", R"({"link":"/content/3x","type":"modal","title":"Small dialog","width":null})",
       false},
      {"no such page", "77", std::nullopt, true},
      {"empty setting", "", std::nullopt, false},
      {"not a number", "abc", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto b = GetBranchToPage(rq_, c.page_num, *tx_);
    if (c.want) {
      ASSERT_OK(b) << c.name;
      EXPECT_EQ(Json(*b), *c.want) << c.name;
      // No substitution takes place on this path, so the link must still equal the action.
      EXPECT_EQ(b->branch_action, b->link) << c.name;
    } else {
      ASSERT_FALSE(b) << c.name;
      EXPECT_EQ(b.error().Is(common::pg::NoRows()), c.no_rows) << c.name << ": " << b.error().text();
    }
    ExpectTransactionUsable();
  }
}

}  // namespace
}  // namespace muro::branch
