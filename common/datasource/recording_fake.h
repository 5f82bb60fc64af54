// A recording fake of the data-source interface, for testing dialect code
// whose database cannot run here (Oracle). Every statement is recorded with
// its binds; answers come from a script the test sets.
//
// Not thread-safe: one test thread.
//
//   auto tx = std::make_shared<RecordingTx>();
//   tx->on_exec = [](const Call&, std::span<Bind> binds) -> Result<int64_t> {
//     binds.back().value = "1";   // the block's output bind
//     return 0;
//   };
//   ... code under test ...
//   EXPECT_EQ(tx->calls[0].sql, "begin ... end;");
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/datasource/datasource.h"

namespace common::datasource {

struct Call {
  enum class Kind { kQuery, kExec, kCommit, kRollback, kQueryFirstRow };
  Kind kind;
  std::string sql;
  std::vector<Bind> binds;  // as passed in (before any output was written)
};

class RecordingTx : public Tx {
 public:
  std::vector<Call> calls;
  // Answers of Query and Exec; without a script, Query returns no rows and
  // Exec affects none. QueryFirstRow is answered by on_query too, and keeps
  // the answer's first row.
  std::function<Result<Rows>(const Call&)> on_query;
  std::function<Result<int64_t>(const Call&, std::span<Bind>)> on_exec;
  std::function<Status()> on_commit;

  Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override;
  Result<Rows> QueryFirstRow(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override;
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) override;
  Status Commit(const Context& ctx) override;
  Status Rollback(const Context& ctx) override;
  bool Closed() const override { return closed_; }

 private:
  bool closed_ = false;
};

// A pool whose Begin hands out the transactions of `txs` in turn (a new
// RecordingTx when they run out).
class RecordingPool : public Pool {
 public:
  std::vector<std::shared_ptr<RecordingTx>> txs;
  std::vector<std::shared_ptr<RecordingTx>> begun;
  std::function<Status()> on_ping;
  RecordingTx direct;  // statements run on the pool outside a transaction

  Status Ping(const Context& ctx) override;
  Result<std::unique_ptr<Tx>> Begin(const Context& ctx) override;
  Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override;
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) override;

 private:
  size_t next_ = 0;
};

}  // namespace common::datasource
