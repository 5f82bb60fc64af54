// A cache of the results of read-only statements whose tables change only
// with a version number the database keeps, shared by every request.
//
// The database holds one counter that every change of the cached tables
// moves forward in the changing transaction (statement triggers), so a
// reader that sees counter N sees exactly the rows of version N. A request
// reads the counter when its transaction begins, exporting the snapshot it
// read it under, and then reads through a ReadView:
// - a result cached under that very version is taken from the cache;
// - any other is read from the database together with the counter, in one
//   round trip; when the counter has not moved, the result is of the
//   request's version. When it has moved (a change committed since the
//   begin), the result is dropped and read again under the exported
//   snapshot, in a read-only transaction of its own on a connection taken
//   from the pool for that read, as are the request's later reads;
// - Settle hands what was read to the cache under the request's version.
// A request's metadata is therefore of one version, whatever commits while
// it runs, and the cache never holds results of two versions under one: a
// request that began before a change keeps serving the rows it began with,
// the first one that begins after it reads them anew. The request's own
// transaction stays at read committed, so its writes meet concurrent ones
// as before.
//
// Results are grouped by scope (the handlers use the page's id): a scope
// holds the results of one version only, each result copied compactly
// (QueryResult::Compact) with the columns of a statement shared by all its
// results. Scopes go when there are more than ReadCacheOptions::max_scopes
// or they hold more than max_bytes together, and a scope takes no more
// results once it holds max_scope_bytes. Bytes() counts what the results
// really take, the allocator's bookkeeping included.
//
// Which scopes go (a segmented LRU with a frequency filter): a new scope
// enters on probation; a scope found again moves to the protected part
// (at most kProtectedShare of the bounds), whose least recently used scopes
// fall back to probation when it is full. Scopes on probation go first,
// least recently used first. A scope that was seen before but is not held
// (or no longer) enters the protected part directly while it has room, and
// once it is full only when it was asked for more often than the protected
// scope it would push out. So visits that go round more pages than the
// bound holds keep hitting a resident set instead of evicting every page
// before its next visit (as plain LRU does), and a new set of pages that
// are visited again and again still displaces the old one: the counts of
// visits halve regularly.
//
// Statement texts are named by their address, so only constants qualify
// (StaticText is built at compile time). Never cache a statement that reads
// a table without the counter's trigger, calls a function that does, or
// depends on the session, the clock or settings of the connection.
//
// Thread-safety: a ReadCache may be used from any thread; a ReadView
// belongs to its request's thread.
//
//   QueryResult first;
//   ASSIGN_OR_RETURN(Tx tx, pool.Begin(ctx, kReadMetaSnapshot, first));
//   ASSIGN_OR_RETURN(MetaSnapshot at, ParseMetaSnapshot(first));
//   pg::ReadView view;
//   view.Start(&cache, at, &pool);
//   ASSIGN_OR_RETURN(QueryResult r, view.Query(ctx, tx, kRegionsOfPage, {page_id}));
//   view.Settle();                             // before the commit
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/pg/conn.h"
#include "common/pg/result.h"

namespace common::pg {

// The statement that reads the counter, alone or after "begin; ".
inline constexpr std::string_view kReadMetaVersion = "select version from app.t_meta_version";
// The counter and the snapshot it was read under, exported for the
// request's reads after a change; sent after "begin; " (a read committed
// transaction exports the snapshot of the statement).
inline constexpr std::string_view kReadMetaSnapshot =
    "select version, pg_export_snapshot() from app.t_meta_version";

class Pool;

// A statement text known at compile time; its address names it for as long
// as the program runs.
class StaticText {
 public:
  consteval StaticText(std::string_view text) : text_(text) {}  // NOLINT: converts constants
  // A text built at run time that is never changed or freed (a function's
  // static), for statements put together from fixed parts.
  static StaticText Pinned(const std::string& text) { return StaticText(text, 0); }
  std::string_view text() const { return text_; }

 private:
  StaticText(std::string_view text, int) : text_(text) {}
  std::string_view text_;
};

struct ReadCacheOptions {
  size_t max_scopes = 16384;
  size_t max_scope_bytes = size_t{4} << 20;
  size_t max_bytes = size_t{128} << 20;
};

// The counter of a one-row result of kReadMetaVersion.
Result<int64_t> ParseMetaVersion(const QueryResult& r);

// A request's metadata version and the name of the exported snapshot that
// shows it; valid while the transaction that exported it is open.
struct MetaSnapshot {
  int64_t version = 0;
  std::string name;
};
// The one row of kReadMetaSnapshot.
Result<MetaSnapshot> ParseMetaSnapshot(const QueryResult& r);

class ReadCache {
 public:
  explicit ReadCache(ReadCacheOptions options = {}) : options_(options) {}
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  // The results of one scope and version; immutable once published.
  struct Scope {
    int64_t version = 0;
    size_t bytes = 0;          // all it takes
    size_t results_bytes = 0;  // of its results, against max_scope_bytes
    std::unordered_map<std::string, QueryResult> results;  // by ReadView's key
  };

  // The scope's results of `version`, or null.
  std::shared_ptr<const Scope> Find(std::string_view scope, int64_t version);
  // Adds `results` read at `version` to the scope: to its results when they
  // are of the same version, in their place when they are older; nothing
  // when the cache already holds a newer version.
  void Add(const std::string& scope, int64_t version, std::vector<std::pair<std::string, QueryResult>> results);

  size_t ScopeCount() const;
  // What the scopes and the shared columns take (the table of visit counts
  // aside: a few dozen bytes per scope asked for).
  size_t Bytes() const;

  // The protected part's share of max_scopes and max_bytes, in percent.
  static constexpr size_t kProtectedShare = 80;

 private:
  using Lru = std::list<std::string>;  // front most recent
  struct Slot {
    std::shared_ptr<const Scope> scope;
    bool is_protected = false;
    Lru::iterator lru;  // its place in probation_ or protected_
  };
  // What one scope takes beside its results: its name (twice: the map's
  // key and the list's), the map's node and the list's.
  static size_t SlotBytes(const std::string& name);
  Lru& ListOf(const Slot& slot) { return slot.is_protected ? protected_ : probation_; }
  void MoveTo(Slot& slot, bool is_protected);
  bool ProtectedHasRoom(size_t more_bytes) const;
  // How often `scope` was asked for since the counts last halved (about).
  uint32_t Visits(const std::string& scope) const;
  void CountVisit(const std::string& scope);
  // The scope's results compacted, with the columns shared per statement.
  std::vector<std::pair<std::string, QueryResult>> Compacted(std::vector<std::pair<std::string, QueryResult>> results);
  void EvictBeyondBounds(const std::string& kept);

  const ReadCacheOptions options_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Slot> scopes_;
  Lru probation_;
  Lru protected_;
  size_t bytes_ = 0;            // of every scope: SlotBytes and its results
  size_t protected_bytes_ = 0;  // of those in protected_
  std::unordered_map<std::string, uint32_t> visits_;
  size_t visits_since_halving_ = 0;
  // The columns of each statement (by the first bytes of its keys), shared
  // by its results; few, as statements are constants.
  mutable std::mutex columns_mu_;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Column>>> columns_;
  size_t columns_bytes_ = 0;
};

class ReadView {
 public:
  // Disabled until Start: every read goes to the database.
  ReadView() = default;
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;

  // Reads through `cache` at the snapshot `at`, exported by the request's
  // transaction; reads after a change take a connection of `pool` for a
  // moment each. Neither is owned; both outlive the view.
  void Start(ReadCache* cache, MetaSnapshot at, Pool* pool);
  // The scope of the reads from now on ("" before the first call).
  void SetScope(std::string_view scope);

  // Query of `sql` on `xdb` (the request's transaction), taken from the
  // cache when it holds the result of the view's version, else read of that
  // version (see above). Errors are never cached.
  Result<QueryResult> Query(const Context& ctx, Executor& xdb, StaticText sql, const std::vector<Param>& params = {});
  // The first row, or NoRows().
  Result<Row> QueryRow(const Context& ctx, Executor& xdb, StaticText sql, const std::vector<Param>& params = {});

  // Hands the results read from the database, all of the view's version,
  // to the cache.
  void Settle();

  bool enabled() const { return cache_ != nullptr; }
  int64_t version() const { return version_; }
  // Results taken from the cache and read from the database so far.
  int hits() const { return hits_; }
  int misses() const { return misses_; }
  // Whether the counter moved after the begin and reads went to the
  // exported snapshot.
  bool moved() const { return moved_; }

 private:
  struct Open {
    std::string name;
    std::shared_ptr<const ReadCache::Scope> cached;  // may be null
    std::vector<std::pair<std::string, QueryResult>> read;  // read from the database
  };
  Open& Current();
  // `sql` read from the database at the view's version.
  Result<QueryResult> Read(const Context& ctx, Executor& xdb, StaticText sql, const std::vector<Param>& params);
  Result<QueryResult> ReadAtSnapshot(const Context& ctx, StaticText sql, const std::vector<Param>& params);

  ReadCache* cache_ = nullptr;
  int64_t version_ = 0;
  std::string begin_at_snapshot_;  // begins a read-only transaction at the request's snapshot
  Pool* pool_ = nullptr;
  bool moved_ = false;
  std::vector<Open> scopes_;  // few: the global one and the page's
  size_t current_ = 0;
  std::string scope_name_;
  int hits_ = 0;
  int misses_ = 0;
};

}  // namespace common::pg
