#include "common/datasource/pg_driver.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "common/datasource/batches.h"
#include "common/pg/batches.h"
#include "common/pg/first_row.h"
#include "common/pg/pool.h"
#include "common/strings/strings.h"

namespace common::datasource {
namespace {

Result<std::vector<pg::Param>> Params(std::span<const Bind> binds) {
  std::vector<pg::Param> params;
  params.reserve(binds.size());
  for (const Bind& b : binds) {
    if (!b.name.empty()) {
      return Errf("postgres: named bind \"{}\": PostgreSQL takes positional parameters ($1, $2, ...)", b.name);
    }
    if (b.dir != Bind::Dir::kIn) return Err("postgres: OUT and IN OUT binds are not supported");
    params.push_back(b.value);
  }
  return params;
}

// The columns of `r` and at most `max_rows` of its rows.
Rows ToRows(const pg::QueryResult& r, int max_rows = std::numeric_limits<int>::max()) {
  Rows out;
  const int ncols = r.ColumnCount();
  out.columns.reserve(ncols);
  out.type_names.reserve(ncols);
  for (const pg::Column& c : r.Columns()) {
    out.columns.push_back(c.name);
    out.type_names.push_back(strings::AsciiUpper(c.type_name));
  }
  const int nrows = std::min(r.RowCount(), max_rows);
  out.rows.reserve(nrows);
  for (int at = 0; at < nrows; ++at) {
    const pg::Row row = r.At(at);
    std::vector<Text> values;
    values.reserve(ncols);
    for (int i = 0; i < ncols; ++i) values.push_back(row.Get(i));
    out.rows.push_back(std::move(values));
  }
  return out;
}

Result<Rows> RunQuery(pg::Executor& on, const Context& ctx, std::string_view sql, std::span<const Bind> binds) {
  ASSIGN_OR_RETURN(std::vector<pg::Param> params, Params(binds));
  ASSIGN_OR_RETURN(pg::QueryResult r, on.Query(ctx, sql, params));
  return ToRows(r);
}

// A statement a cursor cannot run ("insert ... returning", "call", a WITH
// that modifies) is read whole and keeps its first row: such statements are
// not how a large result is shown.
Result<Rows> RunFirstRow(pg::Tx& on, const Context& ctx, std::string_view sql, std::span<const Bind> binds) {
  ASSIGN_OR_RETURN(std::vector<pg::Param> params, Params(binds));
  if (!pg::CursorQuery(sql)) {
    ASSIGN_OR_RETURN(pg::QueryResult all, on.Query(ctx, sql, params));
    return ToRows(all, 1);
  }
  ASSIGN_OR_RETURN(pg::QueryResult first, pg::QueryFirstRow(on, ctx, sql, params));
  return ToRows(first, 1);
}

Status RunInBatches(pg::Executor& on, const Context& ctx, std::string_view sql, std::span<const Bind> binds,
                    size_t batch_rows, const std::function<Status(const Rows&)>& each) {
  ASSIGN_OR_RETURN(std::vector<pg::Param> params, Params(binds));
  return pg::QueryInBatches(on, ctx, sql, params, batch_rows,
                            [&](const pg::QueryResult& batch) { return each(ToRows(batch)); });
}

Result<int64_t> RunExec(pg::Executor& on, const Context& ctx, std::string_view sql, std::span<const Bind> binds) {
  ASSIGN_OR_RETURN(std::vector<pg::Param> params, Params(binds));
  return on.Exec(ctx, sql, params);
}

class PgTx final : public Tx, public BatchReader {
 public:
  explicit PgTx(pg::Tx tx) : tx_(std::move(tx)) {}

  Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override {
    if (done_) return Err(ErrTxDone());
    return RunQuery(tx_, ctx, sql, binds);
  }
  Result<Rows> QueryFirstRow(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override {
    if (done_) return Err(ErrTxDone());
    return RunFirstRow(tx_, ctx, sql, binds);
  }
  Status QueryInBatches(const Context& ctx, std::string_view sql, std::span<const Bind> binds, size_t batch_rows,
                        const std::function<Status(const Rows&)>& each) override {
    if (done_) return Err(ErrTxDone());
    return RunInBatches(tx_, ctx, sql, binds, batch_rows, each);
  }
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) override {
    if (done_) return Err(ErrTxDone());
    return RunExec(tx_, ctx, sql, binds);
  }
  // The client's transaction ends with its first Commit or Rollback whatever
  // the outcome, so this one is done from then on too.
  Status Commit(const Context& ctx) override {
    if (std::exchange(done_, true)) return Err(ErrTxDone());
    return tx_.Commit(ctx);
  }
  Status Rollback(const Context& ctx) override {
    if (std::exchange(done_, true)) return Err(ErrTxDone());
    return tx_.Rollback(ctx);
  }
  Status CommitAndChain(const Context& ctx) override { return Chain(ctx, &pg::Tx::CommitAndChain); }
  Status RollbackAndChain(const Context& ctx) override { return Chain(ctx, &pg::Tx::RollbackAndChain); }
  bool Closed() const override { return done_; }

 private:
  Status Chain(const Context& ctx, Status (pg::Tx::*step)(const Context&)) {
    if (done_) return Err(ErrTxDone());
    Status st = (tx_.*step)(ctx);
    // A failure that ended the client's transaction ends this one.
    done_ = tx_.Closed();
    return st;
  }

  pg::Tx tx_;  // rolls back on destruction when still open
  bool done_ = false;
};

class PgPool final : public Pool {
 public:
  explicit PgPool(std::unique_ptr<pg::Pool> pool) : pool_(std::move(pool)) {}

  Status Ping(const Context& ctx) override { return pool_->Ping(ctx); }
  Result<std::unique_ptr<Tx>> Begin(const Context& ctx) override {
    // The begin travels with the transaction's first statement.
    ASSIGN_OR_RETURN(pg::Tx tx, pool_->BeginOnFirstUse(ctx));
    return std::unique_ptr<Tx>(new PgTx(std::move(tx)));
  }
  Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Bind> binds) override {
    return RunQuery(*pool_, ctx, sql, binds);
  }
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<Bind> binds) override {
    return RunExec(*pool_, ctx, sql, binds);
  }

 private:
  std::unique_ptr<pg::Pool> pool_;
};

}  // namespace

Result<std::unique_ptr<Pool>> OpenPostgres(const std::string& conn_string, const PoolOptions& options) {
  if (!options.session_setup.empty()) {
    return Err("postgres: session setup statements are not supported; put settings in the connection string");
  }
  ASSIGN_OR_RETURN(pg::ConnParams params, pg::ParseConnString(conn_string));
  // The client pool's own defaults stay for what the options do not say
  // (ping before handing out a connection idle for a while, the bound on
  // waiting for a free connection).
  pg::PoolOptions o;
  o.min_conns = 0;
  o.max_conns = std::max(options.max_open, 0);
  int max_idle = std::max(options.max_idle, 0);
  if (o.max_conns > 0) max_idle = std::min(max_idle, o.max_conns);
  o.max_idle_conns = max_idle;
  o.max_conn_lifetime = std::max(options.max_lifetime, std::chrono::seconds(0));
  o.max_conn_idle_time = std::max(options.max_idle_time, std::chrono::seconds(0));
  // min_conns is 0, so opening connects to nothing and cannot wait.
  ASSIGN_OR_RETURN(std::unique_ptr<pg::Pool> pool,
                   pg::Pool::Open(Context::Background(), pg::PoolConfig{std::move(params), o}));
  return std::unique_ptr<Pool>(new PgPool(std::move(pool)));
}

void RegisterPostgresDriver() { RegisterDriver(kPostgresDriver, OpenPostgres); }

}  // namespace common::datasource
