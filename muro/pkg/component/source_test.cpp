/*
 * Checks SourceStatement over a recording fake, without a database. Each case opens its own
 * transaction, whose exec callback stands in for the code block by writing a statement into the
 * last bind. The loop then compares the statement or the error text, and the number of calls the
 * fake saw.
 */
#include "muro/pkg/component/source.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/registry.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"

namespace muro::component {
namespace {

using common::datasource::Bind;
using common::datasource::Call;
using common::datasource::RecordingTx;

class SourceTest : public ::testing::Test {
 protected:
  // Replaces the transaction and its fake together, so calls recorded by an earlier case do not
  // count in the next.
  void Open(const std::string& type) {
    auto source = std::make_shared<ds::DataSource>();
    source->db_type = type;
    auto fake = std::make_unique<RecordingTx>();
    // Taken before the move below, which leaves `fake` null.
    fake_ = fake.get();
    // The block's result: the statement it builds from its bind.
    fake_->on_exec = [](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
      // The first bind is the input and the last the block's result: P1_T = "emp" gives "select *
      // from emp".
      binds.back().value = "select * from " + binds.front().value.value_or("");
      return 0;
    };
    tx_ = std::make_unique<ds::Tx>(std::move(fake), source);
  }

  RequestScope rq_;
  RecordingTx* fake_ = nullptr;  // owned by tx_
  std::unique_ptr<ds::Tx> tx_;
};

TEST_F(SourceTest, StatementByType) {
  const exec::Values values{{"P1_T", "emp"}};
  struct Case {
    const char* name;
    std::string db;
    Source source;
    std::string statement;  // or
    std::string error;
    // Database calls expected: 0 shows that the text came back, or the error arose, without
    // running anything.
    size_t calls;
  } cases[] = {
      {"SQL is the statement", "oracle", {"select 1", "SQL", {}, 1}, "select 1", "", 0},
      {"a NULL type is SQL", "postgresql", {"select 2", std::nullopt, {}, 1}, "select 2", "", 0},
      {"a type compares exactly", "oracle", {"select 3", "func_body_returning_sql", {}, 1}, "select 3", "", 0},
      {"a NULL text is empty", "postgresql", {std::nullopt, "SQL", {}, 1}, "", "", 0},
      {"an Oracle code block returns the statement",
       "oracle",
       {"return 'select * from ' || :P1_T;", kFuncBodyReturningSql, {}, 1},
       "select * from emp",
       "",
       1},
      {"PostgreSQL runs no code block",
       "postgresql",
       {"select 'x'", kFuncBodyReturningSql, {"P1_T"}, 1},
       "",
       "Not supported for postgresql database",
       0},
  };
  for (const Case& c : cases) {
    Open(c.db);
    auto got = SourceStatement(rq_, c.source, values, *tx_);
    // An empty `error` marks a case that must succeed, so the NULL text case can expect an empty
    // statement.
    if (!c.error.empty()) {
      ASSERT_ERROR_TEXT(got, c.error) << c.name;
    } else {
      ASSERT_OK(got) << c.name;
      EXPECT_EQ(*got, c.statement) << c.name;
    }
    EXPECT_EQ(fake_->calls.size(), c.calls) << c.name;
  }
}

}  // namespace
}  // namespace muro::component
