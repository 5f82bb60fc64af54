// A cache of the results of read-only statements whose tables change only
// with a version number the database keeps, shared by every request.
//
// The database holds one counter that every change of the cached tables
// moves forward in the changing transaction (statement triggers), so a
// reader that sees counter N sees exactly the rows of version N. A request
// reads the counter when its transaction begins and then reads through a
// ReadView:
// - a result cached under that very version is taken from the cache;
// - any other is read from the database and kept aside;
// - Settle reads the counter once more; when it has not moved, nothing was
//   committed to those tables in between, so every result read aside is of
//   the request's version and goes into the cache under it. When it has
//   moved, they are dropped.
// The cache therefore never holds results of two versions under one, and a
// request's cached results all belong to its version: a request that began
// before a change keeps serving the rows it began with, the first one that
// begins after it reads them anew.
//
// Results are grouped by scope (the handlers use the page's id): a scope
// holds the results of one version only; the least recently used scopes go
// first when there are more than ReadCacheOptions::max_scopes or they hold
// more than max_bytes together, and a scope takes no more results once it
// holds max_scope_bytes.
//
// Statement texts are named by their address, so only constants qualify
// (StaticText is built at compile time). Never cache a statement that reads
// a table without the counter's trigger, calls a function that does, or
// depends on the session, the clock or settings of the connection.
//
// Thread-safety: a ReadCache may be used from any thread; a ReadView
// belongs to its request's thread.
//
//   pg::ReadView view;
//   view.Start(&cache, version);               // the counter read with "begin"
//   ASSIGN_OR_RETURN(QueryResult r, view.Query(ctx, tx, kRegionsOfPage, {page_id}));
//   view.Settle(ctx, tx);                      // before the commit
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
  size_t max_scopes = 1024;
  size_t max_scope_bytes = size_t{4} << 20;
  size_t max_bytes = size_t{128} << 20;
};

// The counter of a one-row result of kReadMetaVersion.
Result<int64_t> ParseMetaVersion(const QueryResult& r);

class ReadCache {
 public:
  explicit ReadCache(ReadCacheOptions options = {}) : options_(options) {}
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  // The results of one scope and version; immutable once published.
  struct Scope {
    int64_t version = 0;
    size_t bytes = 0;
    std::unordered_map<std::string, QueryResult> results;  // by ReadView's key
  };

  // The scope's results of `version`, or null.
  std::shared_ptr<const Scope> Find(std::string_view scope, int64_t version);
  // Adds `results` read at `version` to the scope: to its results when they
  // are of the same version, in their place when they are older; nothing
  // when the cache already holds a newer version.
  void Add(const std::string& scope, int64_t version, std::vector<std::pair<std::string, QueryResult>> results);

  size_t ScopeCount() const;
  size_t Bytes() const;

 private:
  struct Slot {
    std::shared_ptr<const Scope> scope;
    std::list<std::string>::iterator lru;  // its place in lru_, front most recent
  };
  const ReadCacheOptions options_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Slot> scopes_;
  std::list<std::string> lru_;
  size_t bytes_ = 0;  // of every scope's results
};

class ReadView {
 public:
  // Disabled until Start: every read goes to the database.
  ReadView() = default;
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;

  // Reads through `cache` (not owned, outlives the view) at `version`.
  void Start(ReadCache* cache, int64_t version);
  // The scope of the reads from now on ("" before the first call).
  void SetScope(std::string_view scope);

  // Query of `sql` on `xdb`, taken from the cache when it holds the result
  // of the view's version. Errors are never cached.
  Result<QueryResult> Query(const Context& ctx, Executor& xdb, StaticText sql, const std::vector<Param>& params = {});
  // The first row, or NoRows().
  Result<Row> QueryRow(const Context& ctx, Executor& xdb, StaticText sql, const std::vector<Param>& params = {});

  // Hands the results read from the database to the cache when the counter
  // read on `xdb` (the request's transaction) is still the view's version.
  // Costs a round trip only when there is something to hand over. A failed
  // read of the counter drops them.
  void Settle(const Context& ctx, Executor& xdb);

  bool enabled() const { return cache_ != nullptr; }
  int64_t version() const { return version_; }
  // Results taken from the cache and read from the database so far.
  int hits() const { return hits_; }
  int misses() const { return misses_; }

 private:
  struct Open {
    std::string name;
    std::shared_ptr<const ReadCache::Scope> cached;  // may be null
    std::vector<std::pair<std::string, QueryResult>> read;  // read from the database
  };
  Open& Current();

  ReadCache* cache_ = nullptr;
  int64_t version_ = 0;
  std::vector<Open> scopes_;  // few: the global one and the page's
  size_t current_ = 0;
  std::string scope_name_;
  int hits_ = 0;
  int misses_ = 0;
};

}  // namespace common::pg
