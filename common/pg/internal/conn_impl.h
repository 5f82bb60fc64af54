// The state behind a Conn and the libpq exchanges that every Executor call
// is made of. Used by conn.cpp, tx.cpp and pool.cpp only.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/context.h"
#include "common/pg/conn.h"
#include "common/pg/internal/type_cache.h"

namespace common::pg {

struct Conn::Impl {
  using Clock = std::chrono::steady_clock;

  Impl(PGconn* conn, std::shared_ptr<internal::TypeCache> type_cache)
      : pg(conn), types(std::move(type_cache)), created_at(Clock::now()), idle_since(created_at) {}
  ~Impl() { PQfinish(pg); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool Healthy() const { return !broken && PQstatus(pg) == CONNECTION_OK; }

  PGconn* pg;
  std::shared_ptr<internal::TypeCache> types;
  Clock::time_point created_at;
  Clock::time_point idle_since;  // when the pool last got it back
  // Set when an exchange was abandoned halfway: the connection's protocol
  // state is unknown and it must not be used again.
  bool broken = false;
  // Statements of the extended protocol are prepared once under a name of
  // their own and then only executed, so that the server parses and plans
  // each text once per connection instead of on every call. At most this
  // many texts are kept; 0 sends every statement unnamed.
  size_t statement_cache_capacity = 0;
  // Looked up by the caller's text as it is, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Statements = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
  Statements statements;  // text -> name
  uint64_t statement_seq = 0;
  // A "begin" not sent yet: it goes out with the next statement, in the
  // same round trip (Tx::Deferred).
  std::string pending_begin;
};

namespace internal {

// Opens a connection; the pool passes its shared type cache and how many
// prepared statements the connection keeps.
Result<std::unique_ptr<Conn>> Connect(const Context& ctx, const ConnParams& params,
                                      std::shared_ptr<TypeCache> types, size_t statement_cache_capacity = 0);

// One statement. `simple` uses the simple protocol (no parameters, several
// statements allowed; the last statement's result is returned).
Result<QueryResult> RunStatement(Conn::Impl& c, const Context& ctx, std::string_view sql,
                                 const std::vector<Param>& params, bool simple);
// A failing statement's place in `batch` goes to `failed_at` when given.
Result<std::vector<QueryResult>> RunBatch(Conn::Impl& c, const Context& ctx, const Batch& batch,
                                          size_t* failed_at = nullptr);
Result<Description> RunDescribe(Conn::Impl& c, const Context& ctx, std::string_view sql);
// QueryInBatches (batches.h) on `c`.
Status RunInBatches(Conn::Impl& c, const Context& ctx, std::string_view sql, const std::vector<Param>& params,
                    size_t batch_rows, const std::function<Status(const QueryResult&)>& each);
Status RunPing(Conn::Impl& c, const Context& ctx);

}  // namespace internal
}  // namespace common::pg
