// The demo application end to end: the built `muro` binary serves the
// repository with the demo loaded (repository/demo) and its data source
// (repository/demo/datasource), and a visitor signs in on the login page
// with the demo's user, as a browser would.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_database.h"
#include "muro/testing/demo_test.h"
#include "muro/testing/muro_config.h"
#include "muro/testing/server_process.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif

namespace muro {
namespace {

using muro::testing::HttpAnswer;
using muro::testing::HttpRequest;
using muro::testing::SessionCookieOf;

class DemoHttpTest : public muro::testing::DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    port_ = muro::testing::FreePort();
    dir_ = std::make_unique<muro::testing::WorkDir>("muro_demo");
    dir_->Write("config.json",
                muro::testing::MuroConfig(muro::testing::PgServer::Of(db().raw()), port_, dbname(), "demo", ds_db()));
    muro_ = std::make_unique<muro::testing::ServerProcess>(MURO_BINARY, *dir_, std::vector<std::string>{});
    ASSERT_TRUE(muro_->WaitListening(port_)) << muro_->Stderr();
  }

  void TearDown() override {
    if (muro_ != nullptr) {
      muro_->Signal(SIGTERM);
      EXPECT_EQ(muro_->Wait(), 0) << muro_->Stderr();
      muro_.reset();
    }
    DemoTest::TearDown();
  }

  HttpAnswer Show(const std::string& query, const std::string& cookie) {
    HttpRequest req{.method = "GET", .target = "/muro/showPage?" + query};
    if (!cookie.empty()) req.headers.push_back({"Cookie", "session=" + cookie});
    return muro::testing::Http(port_, req);
  }

  HttpAnswer SignIn(const std::string& cookie, const std::string& user, const std::string& password) {
    const std::string b = "demo-boundary";
    std::string body;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PAGE", "101"}, {"REQUEST", "LOGIN"}, {"P101_USERNAME", user}, {"P101_PASSWORD", password}}) {
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    body += "--" + b + "--\r\n";
    HttpRequest req{.method = "POST",
                    .target = "/muro/processPage",
                    .headers = {{"Cookie", "session=" + cookie},
                                {"Content-Type", "multipart/form-data; boundary=" + b}},
                    .body = body};
    return muro::testing::Http(port_, req);
  }

  int port_ = 0;
  std::unique_ptr<muro::testing::WorkDir> dir_;
  std::unique_ptr<muro::testing::ServerProcess> muro_;
};

// The second page is for signed-in users: the anonymous visitor is sent to
// the login page, signs in as demo/demo and is sent back to it.
TEST_F(DemoHttpTest, SignInAsDemo) {
  HttpAnswer login = Show("page=101", "");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string anonymous = SessionCookieOf(login);
  ASSERT_FALSE(anonymous.empty());

  HttpAnswer refused = Show("page=2", anonymous);
  EXPECT_EQ(refused.status, 401) << refused.body;

  HttpAnswer wrong = SignIn(anonymous, "demo", "nope");
  EXPECT_EQ(wrong.status, 401) << wrong.body;
  EXPECT_NE(wrong.body.find("Invalid user name or password."), std::string::npos) << wrong.body;
  EXPECT_EQ(SessionCookieOf(wrong), "");

  HttpAnswer signed_in = SignIn(anonymous, "demo", "demo");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_NE(signed_in.body.find(R"("redirect":{"link":"/content/2")"), std::string::npos) << signed_in.body;
  const std::string cookie = SessionCookieOf(signed_in);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(Query("select count(*) from app.t_session_values where item_value = 'demo' and "
                  "item_name = 'P101_PASSWORD'")
                .value(0, 0),
            "0");

  EXPECT_EQ(Query("select user_name from app.t_sessions where cookie_value = app.f_cookie_hash($1)", {cookie})
                .value(0, 0),
            "demo");
  HttpAnswer again = Show("page=101", cookie);
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(SessionCookieOf(again), "") << "the signed-in session is live";
}

// The login page's title names the application, as the demo's setting
// APP_NAME does.
TEST_F(DemoHttpTest, LoginPageNamesTheApplication) {
  const std::string app = Query("select value from app.t_settings where key = 'APP_NAME'").value(0, 0);
  ASSERT_EQ(app, "Demo");
  HttpAnswer login = Show("page=101", "");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_NE(login.body.find(R"("title":"Sign in to )" + app + R"(")"), std::string::npos) << login.body;
}

// The orders of page 3 as a CSV file, filtered by the session's values as
// the orders table is.
TEST_F(DemoHttpTest, OrdersDownloadAsCsv) {
  HttpAnswer orders = Show("page=3", "");
  ASSERT_EQ(orders.status, 200) << orders.body;
  const std::string cookie = SessionCookieOf(orders);
  ASSERT_FALSE(cookie.empty());
  const std::string head = "order_no,customer,status,order_date,amount\n";
  struct Case {
    const char* name;
    std::string query;
    std::string body;
  } cases[] = {
      {"every order", "",
       head + "1001,Alder & Sons,OPEN,2024-01-08,1250.00\n1002,Birchwood Ltd,SHIPPED,2024-01-15,310.50\n"
              "1003,Cedar Works,OPEN,2024-02-02,87.90\n1004,Dogwood Trading,CLOSED,2024-02-19,4020.00\n"
              "1005,Elm Street Bakery,SHIPPED,2024-03-04,56.25\n1006,Fir Hill Farm,OPEN,2024-03-21,990.00\n"
              "1007,Ginkgo Books,CLOSED,2024-04-10,145.75\n"},
      {"closed orders only", "&P1_STATUS=CLOSED",
       head + "1004,Dogwood Trading,CLOSED,2024-02-19,4020.00\n1007,Ginkgo Books,CLOSED,2024-04-10,145.75\n"},
      {"none matching", "&P1_CUSTOMER=nobody", head},
  };
  for (const Case& c : cases) {
    HttpAnswer a = muro::testing::Http(port_, {.target = "/muro/download?PAGE=3&REQUEST=ORDERS_CSV" + c.query,
                                               .headers = {{"Cookie", "session=" + cookie}}});
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.headers["content-type"], "text/csv") << c.name;
    EXPECT_EQ(a.headers["content-disposition"].rfind("attachment; filename=\"orders.csv\"", 0), 0u)
        << c.name << ": " << a.headers["content-disposition"];
    EXPECT_EQ(a.body, c.body) << c.name;
  }
}

}  // namespace
}  // namespace muro
