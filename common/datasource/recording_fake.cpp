/*
 * Answers data-source calls from callbacks set by a test and keeps a record of what was asked. The
 * pool gives out thin handles over shared transaction objects, while statements run on the pool
 * itself go to a separate one. Query, QueryFirstRow and Exec return the error of an ended Context
 * before recording anything; otherwise the call is recorded first and the callback is given that
 * record.
 */
#include "common/datasource/recording_fake.h"

namespace common::datasource {
namespace {

// Forwards to a shared RecordingTx so the test keeps seeing what it records
// after the code under test drops its handle.
class SharedTx : public Tx {
 public:
  explicit SharedTx(std::shared_ptr<RecordingTx> tx) : tx_(std::move(tx)) {}
  Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override {
    return tx_->Query(ctx, sql, binds);
  }
  Result<Rows> QueryFirstRow(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override {
    return tx_->QueryFirstRow(ctx, sql, binds);
  }
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) override {
    return tx_->Exec(ctx, sql, binds);
  }
  Status Commit(const Context& ctx) override { return tx_->Commit(ctx); }
  Status Rollback(const Context& ctx) override { return tx_->Rollback(ctx); }
  bool Closed() const override { return tx_->Closed(); }

 private:
  // Letting go of the handle records no rollback and leaves Closed() as it was.
  std::shared_ptr<RecordingTx> tx_;
};

}  // namespace

Result<Rows> RecordingTx::Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) {
  RETURN_IF_ERROR(ctx.Err());
  calls.push_back({Call::Kind::kQuery, std::string(sql), {binds.begin(), binds.end()}});
  // The callback gets a reference into `calls`, which holds only until the next call is recorded.
  if (on_query) return on_query(calls.back());
  return Rows{};
}

Result<Rows> RecordingTx::QueryFirstRow(const Context& ctx, std::string_view sql, std::span<const Bind> binds) {
  RETURN_IF_ERROR(ctx.Err());
  calls.push_back({Call::Kind::kQueryFirstRow, std::string(sql), {binds.begin(), binds.end()}});
  if (!on_query) return Rows{};
  ASSIGN_OR_RETURN(Rows rows, on_query(calls.back()));
  // Only ever shortens the answer; an empty one stays empty and the columns are kept.
  if (rows.rows.size() > 1) rows.rows.resize(1);
  return rows;
}

Result<int64_t> RecordingTx::Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) {
  RETURN_IF_ERROR(ctx.Err());
  // The binds are copied before on_exec writes its outputs into the caller's span, so the record
  // shows the inputs.
  calls.push_back({Call::Kind::kExec, std::string(sql), {binds.begin(), binds.end()}});
  if (on_exec) return on_exec(calls.back(), binds);
  return 0;
}

Status RecordingTx::Commit(const Context&) {
  // Recorded ahead of the closed check, so a refused second ending shows in `calls` as well.
  calls.push_back({Call::Kind::kCommit, "", {}});
  if (closed_) return Err(ErrTxDone());
  // Set before on_commit runs: a scripted commit failure still leaves the transaction closed.
  closed_ = true;
  return on_commit ? on_commit() : Ok();
}

Status RecordingTx::Rollback(const Context&) {
  calls.push_back({Call::Kind::kRollback, "", {}});
  if (closed_) return Err(ErrTxDone());
  closed_ = true;
  return Ok();
}

Status RecordingPool::Ping(const Context& ctx) {
  RETURN_IF_ERROR(ctx.Err());
  return on_ping ? on_ping() : Ok();
}

Result<std::unique_ptr<Tx>> RecordingPool::Begin(const Context& ctx) {
  RETURN_IF_ERROR(ctx.Err());
  std::shared_ptr<RecordingTx> tx = next_ < txs.size() ? txs[next_++] : std::make_shared<RecordingTx>();
  // For a transaction made here because `txs` ran out, this is the test's way to reach the record.
  begun.push_back(tx);
  return std::unique_ptr<Tx>(new SharedTx(tx));
}

Result<Rows> RecordingPool::Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) {
  return direct.Query(ctx, sql, binds);
}

Result<int64_t> RecordingPool::Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) {
  return direct.Exec(ctx, sql, binds);
}

}  // namespace common::datasource
