// Two `muro` instances on one repository, as behind a load balancer that
// sends each request of a browser to either: the built binary runs twice,
// on two ports, over one repository with the demo application and one
// data-source database.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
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

class InstancesHttpTest : public muro::testing::DemoTest {
 protected:
  struct Instance {
    int port = 0;
    std::unique_ptr<muro::testing::WorkDir> dir;
    std::unique_ptr<muro::testing::ServerProcess> process;
  };

  void SetUp() override {
    DemoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    const auto pg = muro::testing::PgServer::Of(db().raw());
    for (Instance& in : instances_) {
      in.port = muro::testing::FreePort();
      in.dir = std::make_unique<muro::testing::WorkDir>("muro_instances");
      in.dir->Write("config.json", muro::testing::MuroConfig(pg, in.port, dbname(), "demo", ds_db()));
      in.process = std::make_unique<muro::testing::ServerProcess>(MURO_BINARY, *in.dir, std::vector<std::string>{});
    }
    for (Instance& in : instances_) ASSERT_TRUE(in.process->WaitListening(in.port)) << in.process->Stderr();
  }

  void TearDown() override {
    for (Instance& in : instances_) {
      if (in.process == nullptr) continue;
      in.process->Signal(SIGTERM);
      EXPECT_EQ(in.process->Wait(), 0) << in.process->Stderr();
      in.process.reset();
    }
    DemoTest::TearDown();
  }

  int Port(int instance) const { return instances_[instance].port; }

  HttpAnswer Show(int instance, const std::string& query, const std::string& cookie) {
    HttpRequest req{.method = "GET", .target = "/muro/showPage?" + query};
    if (!cookie.empty()) req.headers.push_back({"Cookie", "session=" + cookie});
    return muro::testing::Http(Port(instance), req);
  }

  HttpAnswer SignIn(int instance, const std::string& cookie, const std::string& user, const std::string& password) {
    const std::string b = "instances-boundary";
    std::string body;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PAGE", "101"}, {"REQUEST", "LOGIN"}, {"P101_USERNAME", user}, {"P101_PASSWORD", password}}) {
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    body += "--" + b + "--\r\n";
    return muro::testing::Http(Port(instance), {.method = "POST",
                                                .target = "/muro/processPage",
                                                .headers = {{"Cookie", "session=" + cookie},
                                                            {"Content-Type", "multipart/form-data; boundary=" + b}},
                                                .body = body});
  }

  HttpAnswer Logout(int instance, const std::string& cookie) {
    return muro::testing::Http(
        Port(instance), {.method = "POST", .target = "/muro/logout", .headers = {{"Cookie", "session=" + cookie}}});
  }

  std::array<Instance, 2> instances_;
};

// Sessions live in the repository, not in an instance: a session made on
// one instance is live on the other, a sign-in on one lets the other serve
// the page for signed-in users, and a logout on the other ends it on both.
TEST_F(InstancesHttpTest, SessionsAreSharedByBothInstances) {
  HttpAnswer login = Show(0, "page=101", "");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string anonymous = SessionCookieOf(login);
  ASSERT_FALSE(anonymous.empty());
  HttpAnswer elsewhere = Show(1, "page=101", anonymous);
  EXPECT_EQ(elsewhere.status, 200) << elsewhere.body;
  EXPECT_EQ(SessionCookieOf(elsewhere), "") << "the session made on the first instance is live on the second";
  EXPECT_EQ(Show(1, "page=2", anonymous).status, 401) << "not signed in yet";

  HttpAnswer signed_in = SignIn(0, anonymous, "demo", "demo");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string cookie = SessionCookieOf(signed_in);
  ASSERT_FALSE(cookie.empty());
  HttpAnswer second = Show(1, "page=2", cookie);
  EXPECT_EQ(second.status, 200) << "the sign-in on the first instance is valid on the second: " << second.body;
  EXPECT_EQ(Show(0, "page=2", cookie).status, 200);

  HttpAnswer out = Logout(1, cookie);
  EXPECT_EQ(out.status, 200) << out.body;
  for (int instance : {0, 1}) {
    HttpAnswer after = Show(instance, "page=2", cookie);
    EXPECT_EQ(after.status, 401) << "instance " << instance << " after the logout on the second: " << after.body;
  }
}

// Each instance keeps the page metadata it read until the repository's
// version counter moves: a page changed in the repository is served changed
// by both on their next request, whichever serves first.
TEST_F(InstancesHttpTest, PageChangesReachBothInstances) {
  std::array<std::string, 2> cookies;
  for (int instance : {0, 1}) {
    HttpAnswer home = Show(instance, "page=1", "");
    ASSERT_EQ(home.status, 200) << home.body;
    ASSERT_NE(home.body.find(R"("Home")"), std::string::npos) << home.body;
    cookies[instance] = SessionCookieOf(home);
    // Read again: now served from what the instance keeps.
    ASSERT_EQ(Show(instance, "page=1", cookies[instance]).status, 200);
  }
  struct Case {
    const char* name;
    const char* change;
    const char* served;
    std::array<int, 2> order;  // the instances in the order they are asked
  } cases[] = {
      {"a page's name, first instance first", "update page.t_pages set page_name = 'Start' where page_num = 1",
       R"("Start")", {0, 1}},
      {"the name again, second instance first", "update page.t_pages set page_name = 'Welcome' where page_num = 1",
       R"("Welcome")", {1, 0}},
  };
  for (const Case& c : cases) {
    Exec(c.change);
    for (int instance : c.order) {
      HttpAnswer a = Show(instance, "page=1", cookies[instance]);
      EXPECT_EQ(a.status, 200) << c.name << ": instance " << instance;
      EXPECT_NE(a.body.find(c.served), std::string::npos) << c.name << ": instance " << instance << ": " << a.body;
    }
  }
}

}  // namespace
}  // namespace muro
