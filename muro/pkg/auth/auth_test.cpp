/*
 * Drives Authenticate against a test repository and checks which authentication of a login page
 * runs, what the new session receives and what stays in the submitting one. Tests insert rows with
 * Add, put the typed values into current_ and call Run. Rows are written before Run, because the
 * sign-in reads them from the repository. InTx then reads the outcome through tx_, the transaction
 * that Authenticate itself writes in, so nothing has to be committed first.
 */
#include "muro/pkg/auth/auth.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "common/datasource/recording_fake.h"
#include "common/http/message.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::auth {
namespace {

using common::datasource::Bind;
using common::datasource::Call;

// Ties the page row of SetUp, the rows of Add and the page asked for in Run together; all three
// must use the same id.
constexpr const char* kPage = "00000000-0000-4000-8000-0000000000a1";

// One authentication row of the page; NULL where not given.
struct Row {
  // Also ends the row's name: 2 gives 'login 2'.
  int seq = 1;
  std::string type = "CUSTOM";
  // An SQL condition over the input items by position: with the default input, $1 is P_USER and $2
  // is P_PASS.
  std::string code = "$1 = 'demo' and $2 = 'pw'";
  std::string input = "{P_USER,P_PASS}";
  std::string post_login = "";  // NULL when empty
  std::string post_output = "{}";
  std::string condition_type = "";  // NULL when empty
  std::string error = "Invalid user name or password.";
  // Add replaces 0 by source_, so a row cannot ask for a source whose id really is 0.
  int source = 0;  // 0: the fixture's data source
};

// current_ plays the session that submits the login page; the sign-in makes a second one, and the
// tests compare the two.
class AuthTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so without this
    // check the inserts below would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(fmt::format("insert into page.t_pages (id, page_num, page_name, page_mode) values ('{}', 1, 'Login', 'NORMAL')",
                     kPage));
    // The submitting session belongs to "nobody", so an APP_USER of "demo" can only come from the
    // sign-in.
    auto s = session::CreateSession(rq_, "nobody", "CUSTOM", *tx_);
    ASSERT_OK(s);
    current_ = std::move(*s);
  }

  void Add(const Row& r) {
    // Turns an empty field into an SQL NULL, which means that a Row cannot store an empty string
    // in the columns passed through it.
    auto opt = [](const std::string& v) { return v.empty() ? common::testing::Param() : v; };
    auto res = Query(
        "insert into app.t_authentications (id_page, auth_seq, auth_name, auth_type, auth_code, "
        "auth_code_input, post_login_func, output_params, id_source, condition_type, error_message) "
        "values ($1, $2::int, 'login ' || $2::text, $3, $4, $5, $6, $7, $8, $9, $10)",
        {kPage, std::to_string(r.seq), r.type, opt(r.code), r.input, opt(r.post_login), r.post_output,
         std::to_string(r.source == 0 ? source_ : r.source), opt(r.condition_type), r.error});
    ASSERT_TRUE(res.ok()) << res.error();
  }

  common::Result<std::optional<Auth>> Run() {
    // Locals are enough, since the returned Auth keeps no reference to the request or the
    // response.
    common::http::Request req;
    common::http::Response resp;
    return Authenticate(rq_, req, resp, kPage, *current_, *tx_);
  }

  // The first value of `sql` run in the request's repository transaction.
  std::string InTx(const std::string& sql) {
    // A failed query comes back as text, so the comparison in the test fails and shows the reason.
    auto row = tx_->QueryRow(ctx_, sql);
    return row ? row->Get(0).value_or("NULL") : "error: " + row.error().text();
  }

  std::unique_ptr<session::Session> current_;
};

// A refused login is not an error: the result is OK and holds an Auth with success false and no
// session. All cases share one row and one submitting session.
TEST_F(AuthTest, CustomLoginOutcomes) {
  struct Case {
    const char* name;
    std::string user, pass;
    bool success;
  } cases[] = {
      {"known user and password", "demo", "pw", true},
      {"wrong password", "demo", "no", false},
      // A login code that holds without a user name signs nobody in.
      {"no user name", "", "pw", false},
  };
  // With $1 NULL, coalesce yields 'demo' and the code holds for the password 'pw' alone. That lets
  // the third case show that a true result still needs a user name.
  Add({.code = "$2 = 'pw' and coalesce($1, 'demo') = 'demo'"});
  for (const Case& c : cases) {
    // Both values are put again for each case, because the run before has removed P_PASS.
    current_->Put("P_USER", c.user);
    current_->Put("P_PASS", c.pass);
    auto a = Run();
    ASSERT_OK(a) << c.name;
    ASSERT_TRUE(a->has_value()) << c.name;
    EXPECT_EQ((*a)->success, c.success) << c.name;
    EXPECT_FALSE(current_->Has("P_PASS")) << c.name << ": the password leaves the session";
    EXPECT_EQ(current_->Get("P_USER"), c.user) << c.name;
    if (!c.success) {
      EXPECT_EQ((*a)->session, nullptr) << c.name;
      EXPECT_EQ((*a)->error_message.value_or(""), "Invalid user name or password.") << c.name;
      continue;
    }
    ASSERT_NE((*a)->session, nullptr) << c.name;
    EXPECT_EQ((*a)->session->Get("APP_USER"), "demo") << c.name;
    EXPECT_EQ(InTx(fmt::format("select count(*) from app.t_session_values v where v.id_session = {} "
                                        "and v.item_name = 'APP_USER' and v.item_value = 'demo'",
                                        *(*a)->session->id)),
              "1")
        << c.name << ": the new session's values are saved";
  }
}

// With P_USER set to "demo", rows 1 and 3 would refuse and only row 2 accepts. Success therefore
// shows that row 1 was passed over for its condition and that row 3 was not reached. The error
// text stays in the Auth after a success too, and serves here as the mark of the row that ran.
TEST_F(AuthTest, FirstAuthenticationWhoseConditionHoldsRuns) {
  Add({.seq = 1, .code = "$1::text is null", .input = "{P_USER}", .condition_type = "NEVER"});
  Add({.seq = 2, .code = "$1::text is not null", .input = "{P_USER}", .error = "second"});
  Add({.seq = 3, .code = "$1::text is null", .input = "{P_USER}", .error = "third"});
  current_->Put("P_USER", "demo");
  auto a = Run();
  ASSERT_OK(a);
  ASSERT_TRUE(a->has_value());
  EXPECT_TRUE((*a)->success);
  EXPECT_EQ((*a)->error_message.value_or(""), "second");
}

// "Nothing to run" is an OK result with an empty optional, distinct from both an error and a
// refused login.
TEST_F(AuthTest, NoAuthenticationApplies) {
  auto none = Run();
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value()) << "a page without authentications";
  Add({.condition_type = "NEVER"});
  auto never = Run();
  ASSERT_OK(never);
  EXPECT_FALSE(never->has_value()) << "no condition holds";
}

TEST_F(AuthTest, PostLoginOutputsGoToTheNewSession) {
  // In the post-login query || binds tighter than "is not null", so its one column is a boolean,
  // which is expected in the session as the text "true".
  Add({.code = "$1::text is not null",
       .input = "{P_USER}",
       .post_login = "select 'hello ' || current_database() is not null",
       .post_output = "{P_GREETING}"});
  current_->Put("P_USER", "demo");
  auto a = Run();
  ASSERT_OK(a);
  ASSERT_TRUE(a->has_value() && (*a)->success);
  EXPECT_EQ((*a)->session->Get("P_GREETING"), "true");
  EXPECT_FALSE(current_->Has("P_GREETING"));
  EXPECT_EQ(InTx(fmt::format("select item_value from app.t_session_values where id_session = {} and "
                                      "item_name = 'P_GREETING'",
                                      *(*a)->session->id)),
            "true");
}

TEST_F(AuthTest, TypeErrors) {
  struct Case {
    const char* type;
    const char* want;
  } cases[] = {
      {"FACEBOOK", "Unsuported authenticator: FACEBOOK"},
      {"LDAP", "Error authenticating: sign-in of type LDAP is not available in this server"},
  };
  for (const Case& c : cases) {
    // Without this the row of the case before would stay with the same sequence number 1 and could
    // be picked instead.
    Exec("delete from app.t_authentications");
    Add({.type = c.type});
    EXPECT_ERROR_TEXT(Run(), c.want) << c.type;
  }
}

// On Oracle the user is the value of the code's first bind, whatever the
// order of the input list.
TEST_F(AuthTest, OracleLoginNamesTheUserByTheFirstBind) {
  // The source's row is made first, then the recording pool is attached to it, so the login code
  // reaches the fake and no Oracle server is needed.
  int ora = InsertRow(ds::dstest::SourceRow("ora"));
  auto pool = std::make_shared<common::datasource::RecordingPool>();
  ASSERT_OK(sources_.AddSource(*repo_, pool, "ora", "oracle"));
  pool->txs = {std::make_shared<common::datasource::RecordingTx>()};
  pool->txs[0]->on_exec = [](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
    // The last bind carries the login code's result back; "1" stands for true and lets the sign-in
    // succeed.
    binds.back().value = "1";
    return 0;
  };
  // P_PASS comes first in the input list but second in the code. Taking the user from the list
  // would make APP_USER "pw" instead of "demo".
  Add({.code = "return :P_USER = 'demo' and :P_PASS = 'pw';", .input = "{P_PASS,P_USER}", .source = ora});
  current_->Put("P_USER", "demo");
  current_->Put("P_PASS", "pw");
  auto a = Run();
  ASSERT_OK(a);
  ASSERT_TRUE(a->has_value() && (*a)->success);
  EXPECT_EQ((*a)->session->Get("APP_USER"), "demo");
  EXPECT_FALSE(current_->Has("P_PASS"));
}

}  // namespace
}  // namespace muro::auth
