// Keyword/value connection strings for the PostgreSQL client.
//
// The strings are libpq's keyword/value form ("host='db' user='muro' ...").
// The pool reads its own keywords out of the string and removes them before
// the rest goes to libpq, which refuses keywords it does not know:
//
//   pool_min_conns           integer, connections kept open (default 0)
//   pool_max_conns           integer >= 1, most connections open (default 4)
//   pool_max_conn_lifetime   duration, a connection is closed after it (default 1h)
//   pool_max_conn_idle_time  duration, an idle connection is closed after it (default 30m)
//
// Durations are written as decimal numbers with units, as "10m", "1h30m",
// "90s", "1.5h" or "250ms" (units ns, us, ms, s, m, h); "0" means no limit.
//
// Thread-safe: plain functions over values.
//
//   std::string s = "host=" + QuoteConnValue(host) + " pool_max_conns=10";
//   ASSIGN_OR_RETURN(PoolConfig cfg, ParsePoolConfig(s));
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace common::pg {

// Keyword/value pairs in the order written; when a keyword repeats, the last
// pair wins (as in libpq).
using ConnParams = std::vector<std::pair<std::string, std::string>>;

// How a pool treats its connections. Durations of zero mean "no limit".
struct PoolOptions {
  // Connections the pool opens at start and keeps open.
  int min_conns = 0;
  // Most connections open at once, handed out or idle; 0 means no limit.
  int max_conns = 4;
  // Most idle connections kept; a connection given back beyond it is
  // closed. nullopt keeps every one (up to max_conns).
  std::optional<int> max_idle_conns;
  std::chrono::nanoseconds max_conn_lifetime = std::chrono::hours(1);
  std::chrono::nanoseconds max_conn_idle_time = std::chrono::minutes(30);
  // A connection idle for longer than this is pinged before it is handed
  // out; one that fails the ping is closed and another is taken.
  std::chrono::nanoseconds health_check_after = std::chrono::seconds(1);
  // The longest wait for that ping.
  std::chrono::nanoseconds ping_timeout = std::chrono::seconds(4);
  // The longest an acquisition may take (waiting for a free connection and
  // opening a new one), whatever the caller's context allows.
  std::chrono::nanoseconds acquire_timeout = std::chrono::seconds(30);
  // How often the pool closes expired idle connections and tops up to
  // min_conns in the background.
  std::chrono::nanoseconds maintenance_period = std::chrono::minutes(1);
  // Statement texts each connection keeps prepared (parsed and planned once,
  // then executed by name); 0 sends every statement unnamed. Suits a pool
  // whose statements are a fixed set of texts.
  int statement_cache_capacity = 0;
  // Connections kept for statements outside a transaction: transactions
  // hold at most max_conns minus this many connections at once, so that a
  // caller holding a transaction always gets one more connection for a
  // statement of its own on the pool, however many others wait to begin
  // (without it, as many callers as connections, each holding a transaction
  // and waiting for a second connection, wait on each other until their
  // time runs out). 0: transactions may take every connection.
  int reserved_outside_tx = 0;
};

// A parsed pool connection string: what goes to libpq, and the pool's own
// settings.
struct PoolConfig {
  ConnParams conn_params;  // without the pool_* keywords
  PoolOptions options;
};

// The libpq form of a value: in single quotes, each backslash and single
// quote preceded by a backslash. Any text, the empty one included, reaches
// the server unchanged.
std::string QuoteConnValue(std::string_view value);

// Splits a keyword/value string as libpq does: blanks separate pairs, blanks
// may surround "=", a value is either a word or '...' text; in both a
// backslash takes the next character literally.
Result<ConnParams> ParseConnString(std::string_view text);

// A duration such as "10m", "1h30m", "90s", "1.5h", "-2s" or "0".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Parses a pool connection string: reads and removes the pool_* keywords
// (values checked: pool_max_conns at least 1, pool_min_conns not above it,
// durations not negative) and keeps every other pair, in order, for libpq.
Result<PoolConfig> ParsePoolConfig(std::string_view text);

}  // namespace common::pg
