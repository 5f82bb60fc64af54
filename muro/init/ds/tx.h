// A request's transactions on the application's data sources: at most one
// per data source, begun on first use (GetTx) and started with the data
// source's initialisation procedure, ended together when the request ends.
//
// The request record owns one TxMap. At the end of a request the handler
// runs, in this order:
//   1. CleanupAll: every transaction's cleanup procedure, inside it (its
//      outputs become session values);
//   2. saves the session values in the repository transaction;
//   3. CommitAll: commits every transaction (after the statements that the
//      request's code left for its commit, Tx::BeforeCommit);
//   4. commits the repository transaction.
// On a failure anywhere on the way it calls RollbackAll instead and rolls
// the repository transaction back. A process that commits on its own goes
// on through CommitAndGoOn, which leaves the statements of BeforeCommit to
// the request's end. The commits of several data sources are
// independent: when one fails the others have happened all the same.
// Transactions still open when the TxMap goes are rolled back.
//
// Thread-safety: a TxMap and its transactions belong to the request's
// thread. CleanupAll, CommitAll and RollbackAll run one thread per
// transaction and return when all of them are done; those threads share the
// session, whose values are guarded by its own lock.
//
//   ds::TxMap txs(runtime.sources.get());   // in the request record
//   ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(ctx, txs, id_source, session));
//   // or, inside a request: ds::GetTx(rq, id_source, session)
//   ASSIGN_OR_RETURN(auto rows, tx->Query(ctx, "select name from t where id = $1", binds));
//   ...
//   if (auto st = ds::CleanupAll(ctx, txs, session); !st) { ... RollbackAll ... }
//   ... save the session values ...
//   RETURN_IF_ERROR(ds::CommitAll(ctx, txs, session));
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "muro/init/ds/registry.h"

namespace muro {
struct RequestScope;
}
namespace muro::session {
class Session;
}

namespace muro::ds {

class TxMap;

// A request's transaction on one data source.
class Tx {
 public:
  Tx(std::unique_ptr<common::datasource::Tx> tx, std::shared_ptr<const DataSource> source);
  // Rolls back a transaction that is still open.
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  // The data source's database type, by which callers choose the SQL
  // dialect: "postgresql" or "oracle".
  const std::string& Type() const { return source_->db_type; }
  const DataSource& source() const { return *source_; }
  // The data-source transaction itself, for code that takes one.
  common::datasource::Tx& sql() { return *tx_; }

  common::Result<common::datasource::Rows> Query(const common::Context& ctx, std::string_view sql,
                                                 std::span<const common::datasource::Bind> binds) {
    return tx_->Query(ctx, sql, binds);
  }
  // The columns and the first row only (common::datasource::Tx::QueryFirstRow),
  // for code that uses one row of a developer's query.
  common::Result<common::datasource::Rows> QueryFirstRow(const common::Context& ctx, std::string_view sql,
                                                         std::span<const common::datasource::Bind> binds) {
    return tx_->QueryFirstRow(ctx, sql, binds);
  }
  common::Result<int64_t> Exec(const common::Context& ctx, std::string_view sql,
                               std::span<common::datasource::Bind> binds) {
    return tx_->Exec(ctx, sql, binds);
  }
  // Ends the transaction without running the cleanup procedure. When a
  // process's commit kept the connection for the statements of
  // BeforeCommit, they run on it after the rollback, in a transaction of
  // their own, so that what they are about leaves with the request.
  common::Status Rollback(const common::Context& ctx);
  bool Closed() const { return tx_->Closed(); }

  // Runs the cleanup procedure inside the transaction, once: a later call,
  // and Commit, get the first outcome.
  common::Status Cleanup(const common::Context& ctx, session::Session& session);
  // Leaves `sql` with its `binds` to run inside the transaction when the
  // request commits it: after the cleanup procedure, just before the commit
  // itself, in the order given. For what the request stores for its own use
  // only and must not outlive it (the uploaded files in a table of the
  // connection): a rollback drops that anyway, and the statements do not
  // run, unless a process's commit kept it (see Rollback).
  void BeforeCommit(std::string sql, std::vector<common::datasource::Bind> binds);

  // Runs the cleanup procedure unless Cleanup did already, then the
  // statements left by BeforeCommit, then commits. When the cleanup or one
  // of the statements fails its error is returned and nothing is committed
  // (the transaction stays open until it is rolled back).
  common::Status Commit(const common::Context& ctx, session::Session& session);

 private:
  struct Statement {
    std::string sql;
    std::vector<common::datasource::Bind> binds;
  };

  friend common::Status CommitAndGoOn(const common::Context& ctx, TxMap& txs, int id, session::Session& session);

  // Runs the statements left by BeforeCommit that have not run yet.
  common::Status RunBeforeCommit(const common::Context& ctx);

  std::unique_ptr<common::datasource::Tx> tx_;
  std::shared_ptr<const DataSource> source_;
  std::optional<common::Status> cleanup_;  // set once the cleanup has run
  std::vector<Statement> before_commit_;
  // A process's commit has made what the statements of BeforeCommit are
  // about permanent on the connection.
  bool kept_ = false;
};

// The transactions of one request, by data-source id, begun on the pools of
// a registry of data sources. Not emptied by CommitAll or RollbackAll: a
// later RollbackAll meets the committed transactions again.
class TxMap {
 public:
  // Without a registry no transaction can begin (NewTx finds no source).
  TxMap() = default;
  // `sources` (may be null) must outlive the map.
  explicit TxMap(const Sources* sources) : sources_(sources) {}
  TxMap(const TxMap&) = delete;
  TxMap& operator=(const TxMap&) = delete;

  // The transaction on data source `id`, or null.
  std::shared_ptr<Tx> Find(int id) const;
  // Stores `tx` under `id`, replacing (and so dropping) an earlier one.
  void Put(int id, std::shared_ptr<Tx> tx);
  // Every transaction, in order of data-source id.
  std::vector<std::shared_ptr<Tx>> All() const;
  bool empty() const { return txs_.empty(); }
  // The registered data source with this id, or null.
  std::shared_ptr<const DataSource> FindSource(int id) const {
    return sources_ == nullptr ? nullptr : sources_->FindSource(id);
  }

 private:
  const Sources* sources_ = nullptr;
  std::map<int, std::shared_ptr<Tx>> txs_;
};

// The request's transaction on data source `id`: the one in `txs`, else a
// new one from NewTx.
common::Result<std::shared_ptr<Tx>> GetTx(const common::Context& ctx, TxMap& txs, int id,
                                          session::Session& session);
// The same for the request `rq` (its context and transactions); a request
// that carries no transactions (rq.txs null) gets an error.
common::Result<std::shared_ptr<Tx>> GetTx(const RequestScope& rq, int id, session::Session& session);

// Begins a transaction on data source `id` of the map's registry ("Datasource with
// internal id ID doesn't exists in app cache" when there is none), runs its
// initialisation procedure and stores it in `txs` under `id`, replacing an
// earlier one. When the procedure fails the transaction is rolled back and
// not stored.
common::Result<std::shared_ptr<Tx>> NewTx(const common::Context& ctx, TxMap& txs, int id,
                                          session::Session& session);

// The commit of a process that asks for one: commits the request's
// transaction on data source `id` (the cleanup procedure first, as
// Tx::Commit) and goes on in the next one, begun with the initialisation
// procedure. The statements left by BeforeCommit do not run: what they are
// about (the uploaded files) serves the request's later processes, and they
// run once, at the request's own commit or after its rollback. While they
// wait the next transaction is the same Tx on the same connection (the
// driver's CommitAndChain), else a new Tx from NewTx under `id`. When the
// initialisation procedure fails the next transaction is rolled back.
common::Status CommitAndGoOn(const common::Context& ctx, TxMap& txs, int id, session::Session& session);

// Run their step on every transaction of `txs` at once, one thread each, and
// wait for all. Their error, if any, holds the texts of the failures one per
// line, in the order they happened; a failure because the PostgreSQL client
// had already closed the transaction ("tx is closed") is not counted. With
// no transactions they return at once.
//
// CleanupAll runs the cleanup procedures (Tx::Cleanup).
common::Status CleanupAll(const common::Context& ctx, const TxMap& txs, session::Session& session);
// CommitAll commits (Tx::Commit: the cleanup first where it has not run).
common::Status CommitAll(const common::Context& ctx, const TxMap& txs, session::Session& session);
// RollbackAll rolls back; an already committed or rolled back transaction
// counts as a failure (common::datasource::ErrTxDone()).
common::Status RollbackAll(const common::Context& ctx, const TxMap& txs);

// Runs `code` as a query in `tx` with `args` as its positional binds (the
// placeholders are the data source's dialect). With output names, the result
// must have at least as many columns ("Query returned N arguments, while
// expecting M"), and the i-th name's session value becomes the text form of
// the i-th column (empty text for NULL) of the last row; no row leaves the
// values as they were.
common::Status ExecuteProcessQuery(const common::Context& ctx, common::datasource::Tx& tx,
                                   session::Session& session, std::string_view code,
                                   std::span<const common::datasource::Text> args,
                                   std::span<const std::string> outputs);

}  // namespace muro::ds
