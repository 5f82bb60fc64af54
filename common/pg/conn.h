// Connections to PostgreSQL and the statements run on them.
//
// `Executor` is what every holder of a connection offers: queries, commands,
// batches and statement descriptions. A `Pool` (pool.h) runs each call on a
// connection it takes for that call only; a `Conn` runs it on itself; a `Tx`
// (tx.h) runs it inside its transaction. Code that needs a connection takes
// an `Executor&`, so a caller that already holds a connection or a
// transaction passes that one instead of asking the pool for a second.
//
// Statements:
// - Parameters are "$1", "$2"..., sent untyped in text form: the server
//   infers each type from its use ("s.page_num = $1" with "12" compares as
//   an integer). std::nullopt is a real NULL. PostgreSQL's text cannot hold
//   a NUL byte, so a parameter holding one fails the call before anything
//   is sent: "text parameter 2 holds a NUL byte" (its 1-based place); so
//   does a statement text holding one.
// - A server error's message, detail and context are cut to 1 KiB each
//   (they may quote a whole input), with a note of how much was left out.
// - Query sends one statement with the extended protocol. Exec with no
//   parameters uses the simple protocol, so its text may hold several
//   statements (they run as one implicit transaction unless one is open).
// - A statement still running when its context is done is cancelled on the
//   server and the call fails with the context's error
//   (Context::DeadlineExceeded or Context::Canceled).
// - A server error is Error::Postgres with the server's message, detail,
//   context and SQLSTATE; a failure of the connection is a plain error with
//   libpq's message, and the connection is no longer usable (Healthy()).
// - A connection that cannot be opened fails with libpq's message (which
//   names the server's host and port) wrapping ConnectionFailed().
//
// Thread-safety: a Conn (and a PooledConn, a Tx) is used by one thread at a
// time. Results are independent of their connection.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<Conn> c,
//                    Conn::Connect(ctx, {{"host", "db"}, {"dbname", "app"}}));
//   ASSIGN_OR_RETURN(Row row, c->QueryRow(ctx, "select count(*) from t where k = $1", {"12"}));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/pg/conn_string.h"
#include "common/pg/result.h"

namespace common::pg {

class Conn;
class Tx;

// The cause of every failure to open a connection (refused, unreachable, the
// login or the database refused by the server): "database connection
// failed". Recognise it with Is; the text before it is libpq's.
const Error& ConnectionFailed();

namespace internal {
struct PoolState;
}

// Statements sent together and run as one unit: outside a transaction they
// form one implicit transaction (a failing statement undoes the others);
// inside one they run in it. Results come back in queue order.
class Batch {
 public:
  void Queue(std::string sql, std::vector<Param> params = {});
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  struct Item {
    std::string sql;
    std::vector<Param> params;
  };
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs one statement and returns its rows (none for a command).
  Result<QueryResult> Query(const Context& ctx, std::string_view sql,
                            const std::vector<Param>& params = {});
  // The first row of Query, or the error NoRows().
  Result<Row> QueryRow(const Context& ctx, std::string_view sql,
                       const std::vector<Param>& params = {});
  // Runs a command and returns the number of rows it affected.
  Result<int64_t> Exec(const Context& ctx, std::string_view sql,
                       const std::vector<Param>& params = {});
  // Sends every statement of `batch` at once (pipeline mode) and returns one
  // result per statement, in queue order; the first failing statement's
  // error otherwise, its place in the queue going to `failed_at` when given
  // (the batch's size when no statement failed). An empty batch sends
  // nothing.
  Result<std::vector<QueryResult>> SendBatch(const Context& ctx, const Batch& batch, size_t* failed_at = nullptr);
  // Prepares `sql` as the unnamed statement and describes it without running
  // it: result fields with their types, and parameter types.
  Result<Description> Describe(const Context& ctx, std::string_view sql);

 protected:
  // Runs `body` with a connection held for the duration of the call.
  virtual Status WithConn(const Context& ctx, const std::function<Status(Conn&)>& body) = 0;
};

class Conn final : public Executor {
 public:
  // Opens a connection with `params` passed to libpq as they are (no pool
  // keywords). client_encoding is UTF8 unless `params` set it. Fails with
  // libpq's message wrapping ConnectionFailed(), or with the context's error
  // when it ends first.
  static Result<std::unique_ptr<Conn>> Connect(const Context& ctx, const ConnParams& params);

  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A round trip with an empty statement.
  Status Ping(const Context& ctx);
  // Begins a transaction on this connection; the Tx borrows the connection,
  // which must outlive it. Include common/pg/tx.h to use the result.
  Result<Tx> Begin(const Context& ctx);
  // The same with "begin deferrable".
  Result<Tx> BeginDeferrable(const Context& ctx);

  // Returns the connection's session to the state of a new one ("discard
  // all": settings, temporary tables, prepared statements, locks) together
  // with its statement cache, which would otherwise name statements the
  // server no longer knows. This is the only way to reset a connection:
  // code that sends "discard" or "deallocate" itself leaves the cache
  // behind. Outside a transaction only. When the reset fails the
  // connection is no longer usable (Healthy() is false) and the pool
  // closes it, so that no session state reaches its next user.
  Status ResetSession(const Context& ctx);

  // The server process serving this connection.
  int BackendPid() const;
  // False once the connection has failed or was left in a state it cannot
  // be reused from (for example a statement that did not answer its cancel).
  bool Healthy() const;

  struct Impl;
  // For the pool and the statement code of this library.
  Impl& impl() { return *impl_; }
  explicit Conn(std::unique_ptr<Impl> impl);

 protected:
  Status WithConn(const Context& ctx, const std::function<Status(Conn&)>& body) override;

 private:
  std::unique_ptr<Impl> impl_;
};

// A connection taken from a pool; it goes back when this handle is released
// or destroyed. Move-only. A connection given back inside a transaction is
// rolled back by the pool; a broken one is closed.
class PooledConn {
 public:
  PooledConn() = default;
  PooledConn(std::shared_ptr<internal::PoolState> pool, std::unique_ptr<Conn> conn);
  PooledConn(PooledConn&& other) noexcept = default;
  PooledConn& operator=(PooledConn&& other) noexcept;
  PooledConn(const PooledConn&) = delete;
  PooledConn& operator=(const PooledConn&) = delete;
  ~PooledConn();

  Conn* operator->() const { return conn_.get(); }
  Conn& operator*() const { return *conn_; }
  Conn* get() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }

  // Gives the connection back now; the handle is empty afterwards.
  void Release();

 private:
  friend class Pool;

  std::shared_ptr<internal::PoolState> pool_;
  std::unique_ptr<Conn> conn_;
  // Held for a transaction: counts against the pool's transaction limit
  // until the connection goes back.
  bool tx_slot_ = false;
};

}  // namespace common::pg
