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

  // A page submission of `fields` (name, value) as a browser's form sends it.
  HttpAnswer Submit(const std::string& cookie, const std::vector<std::pair<std::string, std::string>>& fields) {
    const std::string b = "demo-boundary";
    std::string body;
    for (const auto& [name, value] : fields) {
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

  HttpAnswer SignIn(const std::string& cookie, const std::string& user, const std::string& password) {
    return Submit(cookie, {{"PAGE", "101"}, {"REQUEST", "LOGIN"}, {"P101_USERNAME", user}, {"P101_PASSWORD", password}});
  }

  HttpAnswer OrdersCsv(const std::string& cookie, const std::string& query = "") {
    return muro::testing::Http(port_, {.target = "/muro/download?PAGE=3&REQUEST=ORDERS_CSV" + query,
                                       .headers = {{"Cookie", "session=" + cookie}}});
  }

  // The orders table of page 3 drawn anew, as the page's refresh asks for it.
  HttpAnswer RefreshOrders(const std::string& cookie) {
    return muro::testing::Http(port_, {.method = "POST",
                                       .target = "/muro/callAction",
                                       .headers = {{"Cookie", "session=" + cookie},
                                                   {"Content-Type", "application/json"}},
                                       .body = R"({"action":"REFRESH","data":{"page":3,"id":"orders"}})"});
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
    HttpAnswer a = OrdersCsv(cookie, c.query);
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.headers["content-type"], "text/csv") << c.name;
    EXPECT_EQ(a.headers["content-disposition"].rfind("attachment; filename=\"orders.csv\"", 0), 0u)
        << c.name << ": " << a.headers["content-disposition"];
    EXPECT_EQ(a.body, c.body) << c.name;
  }
}

// The filter's order date selects the orders of that day in the table and
// in the download. A value that is no date gets the page's own validation
// message and is not taken; one sent in a link past the validation matches
// no order instead of failing the page.
TEST_F(DemoHttpTest, OrderDateFiltersTheOrders) {
  const std::string kMessage = "Order date must be a date written YYYY-MM-DD, for example 2024-02-19.";
  const std::vector<std::string> every = {"1001", "1002", "1003", "1004", "1005", "1006", "1007"};
  struct Case {
    const char* name;
    std::string date;
    bool in_link;  // sent in the download's query instead of the filter's submission
    int status;    // of the submission
    std::vector<std::string> orders;
  } cases[] = {
      {"a day with an order", "2024-02-19", false, 200, {"1004"}},
      {"a day without orders", "2024-02-20", false, 200, {}},
      {"no date", "", false, 200, every},
      {"not a date", "notadate", false, 400, every},
      {"a day the month lacks", "2024-02-30", false, 400, every},
      {"a day without its leading zero", "2024-2-19", false, 400, every},
      {"a day in a link", "2024-02-19", true, 0, {"1004"}},
      {"not a date in a link", "notadate", true, 0, {}},
  };
  for (const Case& c : cases) {
    HttpAnswer home = Show("page=1", "");
    ASSERT_EQ(home.status, 200) << c.name << ": " << home.body;
    const std::string cookie = SessionCookieOf(home);
    ASSERT_FALSE(cookie.empty()) << c.name;

    std::string query;
    if (c.in_link) {
      query = "&P1_ORDER_DATE=" + c.date;
    } else {
      HttpAnswer search = Submit(cookie, {{"PAGE", "1"}, {"REQUEST", "SEARCH"}, {"P1_CUSTOMER", ""},
                                          {"P1_STATUS", ""}, {"P1_ORDER_DATE", c.date}});
      ASSERT_EQ(search.status, c.status) << c.name << ": " << search.body;
      if (c.status == 200) {
        EXPECT_NE(search.body.find(R"("redirect":{"link":"/content/3")"), std::string::npos)
            << c.name << ": the search leads to the orders: " << search.body;
      } else {
        EXPECT_NE(search.body.find(R"({"id":"P1_ORDER_DATE","title":")" + kMessage + R"("})"), std::string::npos)
            << c.name << ": " << search.body;
      }
    }

    HttpAnswer csv = OrdersCsv(cookie, query);
    ASSERT_EQ(csv.status, 200) << c.name << ": " << csv.body;
    std::vector<std::string> listed;
    std::istringstream lines(csv.body);
    std::string line;
    std::getline(lines, line);  // the head
    while (std::getline(lines, line)) listed.push_back(line.substr(0, line.find(',')));
    EXPECT_EQ(listed, c.orders) << c.name << ": " << csv.body;

    // The table shows five orders a page, the first five at first.
    HttpAnswer table = RefreshOrders(cookie);
    ASSERT_EQ(table.status, 200) << c.name << ": " << table.body;
    for (const std::string& order : every) {
      auto at = std::find(c.orders.begin(), c.orders.end(), order);
      const bool wanted = at != c.orders.end() && at - c.orders.begin() < 5;
      EXPECT_EQ(table.body.find(R"(")" + order + R"(")") != std::string::npos, wanted)
          << c.name << ": order " << order << " in " << table.body;
    }
  }
}

// Page 3's text fits who reads it: a visitor is asked to sign in, a
// signed-in user is not; both find the filter where it is, on the home page.
TEST_F(DemoHttpTest, OrdersPageTextFitsTheUser) {
  HttpAnswer visitor = Show("page=3", "");
  ASSERT_EQ(visitor.status, 200) << visitor.body;
  HttpAnswer signed_in = SignIn(SessionCookieOf(visitor), "demo", "demo");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  HttpAnswer user = Show("page=3", SessionCookieOf(signed_in));
  ASSERT_EQ(user.status, 200) << user.body;
  struct Case {
    const char* name;
    const HttpAnswer& page;
    std::string says;
    std::string not_says;
  } cases[] = {
      {"visitor", visitor, "Sign in to see the second page.", "Hello"},
      {"signed-in user", user, "Hello demo! These are the orders that the filter on the home page selects",
       "Sign in"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(c.page.body.find(c.says), std::string::npos) << c.name << ": " << c.page.body;
    EXPECT_EQ(c.page.body.find(c.not_says), std::string::npos) << c.name << ": " << c.page.body;
    EXPECT_EQ(c.page.body.find("below"), std::string::npos) << c.name << ": " << c.page.body;
  }
}

// Loading the demo again brings a demo loaded before up to date: the rows
// as they were shipped before take the new texts and queries, and a row
// changed in the builder keeps its own.
TEST_F(DemoHttpTest, LoadingAgainUpdatesAnEarlierDemo) {
  const std::string kNow =
      "select r.source_text, r.source_input::text, r.condition_type, d.source, d.source_input::text,"
      "       i.placeholder, (select count(*) from page.t_page_validations where id_page = i.id_page),"
      "       (select count(*) from page.t_page_branches where id_page = i.id_page)"
      "  from region.t_regions r, page.t_page_downloads d, item.t_page_items i"
      " where r.id = $1 and d.id = 'dede0003-0006-4000-8000-000000000001'"
      "   and i.id = 'dede0001-0002-4000-8000-000000000003'";
  auto now = [&](const std::string& region) {
    common::testing::PgResult r = Query(kNow, {region});
    std::vector<std::string> row;
    for (int col = 0; col < 8; ++col) row.push_back(r.value(0, col));
    return row;
  };
  const std::string kWelcome = "dede0001-0001-4000-8000-000000000002";
  const std::string kOrders = "dede0001-0001-4000-8000-000000000005";
  const auto welcome_fresh = now(kWelcome);
  const auto orders_fresh = now(kOrders);
  // The demo as loaded before: one welcome text for everybody, the order
  // date in neither query, no validation and no branch.
  const std::string kBefore =
      "update region.t_regions set source_text = 'Hello &APP_USER.! Filter the orders below by status or customer, "
      "or sign in to see the second page.', condition_type = null where id = '" + kWelcome + "';"
      "update region.t_regions set source_text = 'select 1', source_input = '{P1_STATUS,P1_CUSTOMER}'"
      " where id = '" + kOrders + "';"
      "update page.t_page_downloads set source = 'select 1', source_input = '{P1_STATUS,P1_CUSTOMER}';"
      "update item.t_page_items set placeholder = null where name = 'P1_ORDER_DATE';"
      "delete from region.t_regions where static_id = 'welcome_signed_in';"
      "delete from page.t_page_validations; delete from page.t_page_branches;";
  struct Case {
    const char* name;
    std::string before;  // the rows as they are when the demo is loaded again
    std::string own;     // the welcome text a developer wrote; empty: none
  } cases[] = {
      {"as shipped before", kBefore, ""},
      {"welcome text of the developer's", kBefore + "update region.t_regions set source_text = 'Our orders.' where id = '" +
                                              kWelcome + "'",
       "Our orders."},
  };
  for (const Case& c : cases) {
    Exec(c.before);
    for (const std::string& script : muro::testing::SqlScripts("../repository/demo")) Exec(script);
    EXPECT_EQ(now(kOrders), orders_fresh) << c.name;
    auto welcome = now(kWelcome);
    if (c.own.empty()) {
      EXPECT_EQ(welcome, welcome_fresh) << c.name;
    } else {
      EXPECT_EQ(welcome[0], c.own) << c.name;
      EXPECT_EQ(welcome[2], "") << c.name << ": the developer's text stays for everybody";
    }
    EXPECT_EQ(Query("select count(*) from region.t_regions where static_id = 'welcome_signed_in'").value(0, 0), "1")
        << c.name;
  }
}

}  // namespace
}  // namespace muro
