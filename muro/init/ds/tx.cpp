/*
 * Begins, continues and ends the transactions that a request holds on its data sources. GetTx
 * reuses the map's entry or has NewTx begin one and run the initialisation procedure, whose
 * results reach the session through ExecuteProcessQuery. CleanupAll, CommitAll and RollbackAll
 * apply one step to the whole map through ForEach, while a process's own commit takes
 * CommitAndGoOn. Each Tx keeps its cleanup outcome, its waiting statements and kept_, which decide
 * what a later Commit or Rollback still has to do.
 */
#include "muro/init/ds/tx.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/pg/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::ds {
namespace {

using common::datasource::Bind;
using common::datasource::Text;

// The limit for rolling back a transaction that its request left open.
constexpr auto kRollbackWait = std::chrono::seconds(5);

// Arguments from session values: a missing or empty value binds as NULL.
std::vector<Text> Inputs(const session::Session& session, const std::vector<std::string>& names) {
  std::vector<Text> args;
  args.reserve(names.size());
  for (const std::string& name : names) {
    std::string v = session.Get(name);
    // An empty value still takes its place, so the placeholders keep their numbers: names {A, B}
    // with A = "7" and B unset give "7" and NULL.
    args.push_back(v.empty() ? Text() : Text(std::move(v)));
  }
  return args;
}

common::Status RunProc(const common::Context& ctx, common::datasource::Tx& tx, session::Session& session,
                       const std::optional<std::string>& code, const std::vector<std::string>& input,
                       const std::vector<std::string>& output) {
  if (!code) return common::Ok();
  std::vector<Text> args = Inputs(session, input);
  return ExecuteProcessQuery(ctx, tx, session, *code, args, output);
}

// Runs `step` on every transaction, each on a thread of its own, and joins
// the texts of the failures that count.
common::Status ForEach(const TxMap& map, const std::function<common::Status(Tx&)>& step) {
  // These shared pointers keep the transactions alive until the threads are joined.
  std::vector<std::shared_ptr<Tx>> txs = map.All();
  if (txs.empty()) return common::Ok();
  std::mutex mu;
  std::vector<std::string> texts;
  auto run = [&](Tx& tx) {
    common::Status st = step(tx);
    if (st || st.error().Is(common::pg::TxClosed())) return;
    // Only the list of texts is locked; the step itself has run outside the lock, so the
    // transactions do not wait for one another.
    std::lock_guard lock(mu);
    texts.push_back(st.error().text());
  };
  if (txs.size() == 1) {
    run(*txs[0]);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(txs.size());
    for (const auto& tx : txs) {
      try {
        // `tx` is captured by value because the loop variable moves on; `run` may be captured by
        // reference because the threads are joined before it goes. An exception escaping this loop
        // would destroy joinable threads and end the program, hence the catch.
        threads.emplace_back([&run, tx] { run(*tx); });
      } catch (const std::system_error&) {
        // No thread to be had: this one does the work, later but the same.
        run(*tx);
      }
    }
    for (std::thread& t : threads) t.join();
  }
  if (texts.empty()) return common::Ok();
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return common::Err(common::Error::New(std::move(joined)));
}

}  // namespace

Tx::Tx(std::unique_ptr<common::datasource::Tx> tx, std::shared_ptr<const DataSource> source)
    : tx_(std::move(tx)), source_(std::move(source)) {}

Tx::~Tx() {
  // The request's context may have ended by now, so the rollback gets a time limit of its own. A
  // destructor has no way to return the outcome.
  if (!tx_->Closed()) (void)Rollback(common::Context::Background().WithTimeout(kRollbackWait));
}

common::Status Tx::Rollback(const common::Context& ctx) {
  if (!kept_ || before_commit_.empty()) return tx_->Rollback(ctx);
  // The rollback undoes the current work but keeps the connection in a new transaction, where the
  // waiting statements can remove what an earlier commit made permanent. A plain rollback could
  // not undo that.
  RETURN_IF_ERROR(tx_->RollbackAndChain(ctx));
  if (common::Status st = RunBeforeCommit(ctx); !st) {
    (void)tx_->Rollback(ctx);
    return st;
  }
  return tx_->Commit(ctx);
}

// A failure is remembered as well as a success, so a Commit after a failed cleanup returns the
// same error instead of running the procedure again.
common::Status Tx::Cleanup(const common::Context& ctx, session::Session& session) {
  if (!cleanup_) {
    cleanup_ = RunProc(ctx, *tx_, session, source_->clean_proc, source_->clean_input, source_->clean_output);
  }
  return *cleanup_;
}

void Tx::BeforeCommit(std::string sql, std::vector<Bind> binds) {
  before_commit_.push_back({std::move(sql), std::move(binds)});
}

common::Status Tx::RunBeforeCommit(const common::Context& ctx) {
  // A statement that has run is dropped, so that a second Commit runs only
  // the ones not done yet.
  while (!before_commit_.empty()) {
    Statement& st = before_commit_.front();
    // A failing statement stays at the front: of A, B and C with B failing, A is gone and B and C
    // still wait.
    RETURN_IF_ERROR(tx_->Exec(ctx, st.sql, st.binds));
    before_commit_.erase(before_commit_.begin());
  }
  return common::Ok();
}

common::Status Tx::Commit(const common::Context& ctx, session::Session& session) {
  RETURN_IF_ERROR(Cleanup(ctx, session));
  RETURN_IF_ERROR(RunBeforeCommit(ctx));
  return tx_->Commit(ctx);
}

std::shared_ptr<Tx> TxMap::Find(int id) const {
  auto it = txs_.find(id);
  return it == txs_.end() ? nullptr : it->second;
}

// If nobody else holds the replaced Tx, its destructor runs here and rolls it back when it is
// still open.
void TxMap::Put(int id, std::shared_ptr<Tx> tx) { txs_[id] = std::move(tx); }

std::vector<std::shared_ptr<Tx>> TxMap::All() const {
  std::vector<std::shared_ptr<Tx>> out;
  out.reserve(txs_.size());
  for (const auto& [id, tx] : txs_) out.push_back(tx);
  return out;
}

common::Result<std::shared_ptr<Tx>> GetTx(const common::Context& ctx, TxMap& txs, int id,
                                          session::Session& session) {
  if (std::shared_ptr<Tx> tx = txs.Find(id)) return tx;
  return NewTx(ctx, txs, id, session);
}

common::Result<std::shared_ptr<Tx>> GetTx(const RequestScope& rq, int id, session::Session& session) {
  if (rq.txs == nullptr) return common::Err("the request carries no data-source transactions");
  return GetTx(rq.ctx, *rq.txs, id, session);
}

common::Result<std::shared_ptr<Tx>> NewTx(const common::Context& ctx, TxMap& txs, int id,
                                          session::Session& session) {
  std::shared_ptr<const DataSource> source = txs.FindSource(id);
  if (source == nullptr) return common::Errf("Datasource with internal id {} doesn't exists in app cache", id);
  ASSIGN_OR_RETURN(std::unique_ptr<common::datasource::Tx> begun, source->pool->Begin(ctx));
  auto tx = std::make_shared<Tx>(std::move(begun), source);
  // On failure `tx` goes out of scope here and rolls back.
  RETURN_IF_ERROR(RunProc(ctx, tx->sql(), session, source->init_proc, source->init_input, source->init_output));
  // Stored only after the initialisation has succeeded, so GetTx cannot find a transaction whose
  // procedure failed.
  txs.Put(id, tx);
  return tx;
}

common::Status CommitAndGoOn(const common::Context& ctx, TxMap& txs, int id, session::Session& session) {
  std::shared_ptr<Tx> tx = txs.Find(id);
  if (tx == nullptr) return common::Errf("no transaction on data source {} to commit", id);
  // With nothing waiting, the connection need not be kept: the old Tx is committed and a new one
  // takes its place in the map. Callers must then fetch the transaction again, since a pointer
  // they hold still names the committed one.
  if (tx->before_commit_.empty()) {
    RETURN_IF_ERROR(tx->Commit(ctx, session));
    RETURN_IF_ERROR(NewTx(ctx, txs, id, session));
    return common::Ok();
  }
  RETURN_IF_ERROR(tx->Cleanup(ctx, session));
  RETURN_IF_ERROR(tx->tx_->CommitAndChain(ctx));
  // Set only once the commit has succeeded; from here on Rollback has to run the waiting
  // statements too.
  tx->kept_ = true;
  // The next transaction has a cleanup and an initialisation of its own, as
  // a new Tx would.
  tx->cleanup_.reset();
  const DataSource& source = *tx->source_;
  if (common::Status st = RunProc(ctx, tx->sql(), session, source.init_proc, source.init_input, source.init_output);
      !st) {
    (void)tx->Rollback(ctx);
    return st;
  }
  return common::Ok();
}

common::Status CleanupAll(const common::Context& ctx, const TxMap& txs, session::Session& session) {
  return ForEach(txs, [&](Tx& tx) { return tx.Cleanup(ctx, session); });
}

common::Status CommitAll(const common::Context& ctx, const TxMap& txs, session::Session& session) {
  return ForEach(txs, [&](Tx& tx) { return tx.Commit(ctx, session); });
}

// Takes no session because a rollback runs no cleanup procedure.
common::Status RollbackAll(const common::Context& ctx, const TxMap& txs) {
  return ForEach(txs, [&](Tx& tx) { return tx.Rollback(ctx); });
}

common::Status ExecuteProcessQuery(const common::Context& ctx, common::datasource::Tx& tx,
                                   session::Session& session, std::string_view code,
                                   std::span<const Text> args, std::span<const std::string> outputs) {
  std::vector<Bind> binds;
  binds.reserve(args.size());
  for (const Text& a : args) binds.push_back(Bind::In(a));
  // The query runs even when no outputs are named, for the sake of what the code does in the
  // transaction.
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.Query(ctx, code, binds));
  if (outputs.empty()) return common::Ok();
  // Checked before looking for rows, so too few columns is an error even for an empty result.
  // Surplus columns are ignored: outputs {A, B} with rows (1, 2, 3) and (4, 5, 6) give A = 4 and B
  // = 5.
  if (rows.columns.size() < outputs.size()) {
    return common::Errf("Query returned {} arguments, while expecting {}", rows.columns.size(), outputs.size());
  }
  // Each row overwrites the values of the one before, so the last row's remain.
  if (rows.rows.empty()) return common::Ok();
  const std::vector<Text>& last = rows.rows.back();
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The list of type names may be shorter than the columns; such a column is converted with an
    // empty type name.
    const std::string type_name = i < rows.type_names.size() ? rows.type_names[i] : std::string();
    session.Put(outputs[i], i < last.size() ? utils::ToString(last[i], type_name) : std::string());
  }
  return common::Ok();
}

}  // namespace muro::ds
