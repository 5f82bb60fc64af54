/*
 * Tests the level names with their gates, and the writing of messages against a test database. The
 * database tests write through a pool of their own while the fixture's connection plays the
 * request's transaction, which shows that a rollback there leaves the messages in place.
 */
#include "muro/pkg/diag/diag.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"

namespace muro::diag {
namespace {

// Each name is checked together with the four gates it opens, because the gates compare numbers
// and a changed level would shift them. No executor is needed: setting and testing the level never
// touches it.
TEST(LevelTest, NamesAndGates) {
  struct Case {
    const char* name;
    int level;
    bool errors, warnings, progress, details;
  } cases[] = {
      {"info", 8, true, true, true, false},      // any letter case
      {"DEBUG", 16, true, true, true, true},
      {"CRITICAL", 1, false, false, false, false},  // writes nothing
      {"VERBOSE", 0, false, false, false, false},   // no such level
      {"Warning", 4, true, true, false, false},
      {"ERROR", 2, true, false, false, false},
  };
  for (const auto& c : cases) {
    Diagnostic d(nullptr);
    d.SetDebug(c.name);
    EXPECT_EQ(d.level(), c.level) << c.name;
    EXPECT_EQ(d.Errors(), c.errors) << c.name;
    EXPECT_EQ(d.Warnings(), c.warnings) << c.name;
    EXPECT_EQ(d.Progress(), c.progress) << c.name;
    EXPECT_EQ(d.Details(), c.details) << c.name;
  }
  Diagnostic d(nullptr);
  d.SetDebug("INFO");
  d.SetDebug("");
  EXPECT_EQ(d.level(), 8) << "an empty name leaves the level";
}

class DiagnosticTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A pool separate from the connection behind Exec and Query, so that its writes fall outside a
    // transaction begun there.
    auto pool = common::pg::Pool::Open(common::Context::Background(),
                                       "dbname=" + dbname() + " pool_max_conns=2");
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
  }
  void TearDown() override {
    // Released before the base class's teardown, so the pool holds no connection to the test
    // database while that runs.
    pool_.reset();
    DatabaseTest::TearDown();
  }
  std::unique_ptr<common::pg::Pool> pool_;
};

TEST_F(DiagnosticTest, MessagesOfOneRequestShareAViewIdAndSurviveItsRollback) {
  auto ctx = common::Context::Background();
  Diagnostic first(pool_.get());
  first.page_num = 12;
  first.session_id = 77;
  // Stands for a second request: it must draw a different view id although it uses the same pool.
  Diagnostic second(pool_.get());

  Exec("begin");  // the request's own transaction, rolled back below
  first.Write(ctx, "> Branches");
  first.Write(ctx, "< Branches");
  second.Write(ctx, "other request");
  Exec("rollback");

  EXPECT_NE(first.view_id(), 0);
  EXPECT_NE(first.view_id(), second.view_id());
  // The elapsed time varies from run to run, so only its sign is compared. Filtering by the first
  // view id also shows that the other request's message is not in the group.
  auto rows = Query("select message, page_num, id_session, elapsed_seconds >= 0 from debug.t_log "
                    "where view_id = $1 order by id",
                    {std::to_string(first.view_id())});
  ASSERT_EQ(rows.rows(), 2);
  EXPECT_EQ(rows.value(0, 0), "> Branches");
  EXPECT_EQ(rows.value(1, 0), "< Branches");
  EXPECT_EQ(rows.value(0, 1), "12");
  EXPECT_EQ(rows.value(0, 2), "77");
  EXPECT_EQ(rows.value(0, 3), "t");
}

TEST_F(DiagnosticTest, RefusedWriteReportsOnStandardErrorAndGoesOn) {
  // The rename makes the call fail even for a role that the revoke does not stop, such as a
  // superuser. The sequence stays usable, so drawing the view id succeeds and only the write is
  // refused.
  Exec("revoke all on procedure debug.write(bigint, timestamptz, text, double precision, integer, text) from public;"
       "alter procedure debug.write(bigint, timestamptz, text, double precision, integer, text) rename to write_off");
  Diagnostic d(pool_.get());
  ::testing::internal::CaptureStderr();
  d.Write(common::Context::Background(), "lost");
  std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(err.rfind("Failed to write log: ", 0), 0u) << err;
  EXPECT_NE(d.view_id(), 0) << "the view id was drawn before the write failed";
}

}  // namespace
}  // namespace muro::diag
