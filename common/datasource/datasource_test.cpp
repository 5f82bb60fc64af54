/*
 * Checks how Open finds drivers by name, and then how the recording fake logs statements and
 * passes output binds back. The registry belongs to the whole process, so the driver registered
 * here stays for tests that run later in it.
 */
#include "common/datasource/datasource.h"

#include <gtest/gtest.h>

#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"

namespace common::datasource {
namespace {

// The first two names have no registry entry and fail in the lookup; oracle is found and fails in
// its own opening function.
TEST(DatasourceTest, OpenRefusesDriversThisBuildDoesNotHave) {
  struct Case {
    const char* driver;
    std::string text;
  } cases[] = {
      {"mssql", "sql: unknown driver \"mssql\" (forgotten import?)"},
      {"firebird", "sql: unknown driver \"firebird\" (forgotten import?)"},
      {"oracle", ErrOracleClientMissing().text()},
  };
  for (const auto& c : cases) {
    auto pool = Open(c.driver, "user=x", PoolOptions{});
    EXPECT_ERROR_TEXT(pool, c.text) << c.driver;
  }
  EXPECT_TRUE(Open("oracle", "", {}).error().Is(ErrOracleClientMissing()));
}

TEST(DatasourceTest, RegisteredDriverOpensPools) {
  RegisterDriver("recording", [](const std::string&, const PoolOptions&) -> Result<std::unique_ptr<Pool>> {
    return std::unique_ptr<Pool>(new RecordingPool());
  });
  auto pool = Open("recording", "", {});
  ASSERT_TRUE(pool.has_value());
  EXPECT_TRUE((*pool)->Ping(Context::Background()).has_value());
}

TEST(RecordingFakeTest, RecordsStatementsAndWritesOutputBinds) {
  RecordingPool pool;
  // The test keeps its own pointer to the fake, because the Tx interface behind begun gives no
  // access to calls.
  auto tx = std::make_shared<RecordingTx>();
  tx->on_exec = [](const Call&, std::span<Bind> binds) -> Result<int64_t> {
    // The last bind is the OUT bind dorv_result, so this plays the database writing its output.
    binds.back().value = "1";
    return 0;
  };
  pool.txs.push_back(tx);

  auto begun = pool.Begin(Context::Background());
  ASSERT_TRUE(begun.has_value());
  std::vector<Bind> binds = {Bind::Named("P1_A", "x"), Bind::Out("dorv_result", Bind::Kind::kInteger, 0)};
  ASSERT_TRUE((*begun)->Exec(Context::Background(), "begin :dorv_result := 1; end;", binds).has_value());
  EXPECT_EQ(binds[1].value, "1");
  ASSERT_TRUE((*begun)->Commit(Context::Background()).has_value());
  EXPECT_FALSE((*begun)->Commit(Context::Background()).has_value()) << "a closed transaction refuses a second commit";

  // Three entries match the Exec and the two Commits above, so the refused Commit counts as well.
  ASSERT_EQ(tx->calls.size(), 3u);
  EXPECT_EQ(tx->calls[0].sql, "begin :dorv_result := 1; end;");
  EXPECT_EQ(tx->calls[0].binds[0].name, "P1_A");
  // The caller's bind holds "1" by now, so the recorded call must have its own copy of the binds.
  EXPECT_FALSE(tx->calls[0].binds[1].value.has_value()) << "recorded before the output was written";
}

}  // namespace
}  // namespace common::datasource
