// Large request bodies against the built `muro` binary serving the demo
// application: what the server's resident memory does while an anonymous
// visitor sends bodies far over an action's limit, and one just under it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_database.h"
#include "muro/pkg/service/mux.h"
#include "muro/testing/demo_test.h"
#include "muro/testing/muro_config.h"
#include "muro/testing/server_process.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif

namespace muro {
namespace {

using common::testing::LargeRequest;
using muro::testing::HttpAnswer;

// A quarter of a GiB: sent whole, the server grew by four times that.
constexpr std::uint64_t kHugeBody = std::uint64_t{256} << 20;
// What the server may grow by over every body of the test: a generous
// bound, far under what one huge body read whole costs.
constexpr std::uint64_t kGrowthBoundKiB = std::uint64_t{128} << 10;

class BodiesHttpTest : public muro::testing::DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    port_ = muro::testing::FreePort();
    dir_ = std::make_unique<muro::testing::WorkDir>("muro_bodies");
    dir_->Write("config.json",
                muro::testing::MuroConfig(muro::testing::PgServer::Of(db().raw()), port_, dbname(), "demo", ds_db()));
    muro_ = std::make_unique<muro::testing::ServerProcess>(MURO_BINARY, *dir_, std::vector<std::string>{},
                                                           common::testing::WithoutQuarantine());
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

  int port_ = 0;
  std::unique_ptr<muro::testing::WorkDir> dir_;
  std::unique_ptr<muro::testing::ServerProcess> muro_;
};

TEST_F(BodiesHttpTest, HugeActionBodiesLeaveTheServerSmall) {
  HttpAnswer login = muro::testing::Get(port_, "/muro/showPage?page=101");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookie = muro::testing::SessionCookieOf(login);
  ASSERT_FALSE(cookie.empty());
  const std::vector<std::pair<std::string, std::string>> headers = {{"Cookie", "session=" + cookie},
                                                                    {"Content-Type", "application/json"}};
  const std::string action = R"({"action":"REFRESH","data":{"page":101,"id":")";
  struct Case {
    const char* name;
    LargeRequest request;
    bool refused;  // 413, else the route's own answer
  };
  const Case cases[] = {
      {"announced", {.target = "/muro/callAction", .headers = headers, .prefix = action, .length = kHugeBody,
                     .fill = 'a', .suffix = "\"}}"}, true},
      {"chunked", {.target = "/muro/callAction", .headers = headers, .prefix = action, .length = kHugeBody,
                   .fill = 'a', .suffix = "\"}}", .chunked = true}, true},
      {"just under the limit", {.target = "/muro/callAction", .headers = headers, .prefix = action,
                                .length = service::kActionBodyLimit - 1024, .fill = 'a', .suffix = "\"}}"}, false},
  };
  const std::uint64_t before = muro_->ResidentKiB();
  ASSERT_GT(before, 0u);
  for (const Case& c : cases) {
    HttpAnswer a = common::testing::HttpLarge(port_, c.request);
    ASSERT_EQ(a.error, "") << c.name;
    if (c.refused) {
      EXPECT_EQ(a.status, 413) << c.name << ": " << a.body;
    } else {
      EXPECT_NE(a.status, 413) << c.name << ": " << a.body;
      EXPECT_NE(a.status, 0) << c.name;
    }
    std::printf("muro %s body of %llu KiB: VmRSS %llu MiB before, %llu MiB after\n", c.name,
                static_cast<unsigned long long>(c.request.length >> 10),
                static_cast<unsigned long long>(before >> 10),
                static_cast<unsigned long long>(muro_->ResidentKiB() >> 10));
  }
  const std::uint64_t after = muro_->ResidentKiB();
  EXPECT_LT(after, before + kGrowthBoundKiB) << "VmRSS " << before << " KiB before, " << after << " KiB after";
}

}  // namespace
}  // namespace muro
