#include "common/pg/read_cache.h"

#include <charconv>
#include <utility>

#include "common/pg/internal/result_data.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"

namespace common::pg {
namespace {

// The statement by its address and length, then each parameter with its
// length (NULL apart from the empty text).
std::string Key(StaticText sql, const std::vector<Param>& params) {
  std::string k;
  size_t size = 2 * sizeof(uintptr_t);
  for (const Param& p : params) size += 1 + sizeof(uint32_t) + (p ? p->size() : 0);
  k.reserve(size);
  const uintptr_t head[2] = {reinterpret_cast<uintptr_t>(sql.text().data()), sql.text().size()};
  k.append(reinterpret_cast<const char*>(head), sizeof head);
  for (const Param& p : params) {
    if (!p) {
      k.push_back('\0');
      continue;
    }
    k.push_back('\1');
    const auto n = static_cast<uint32_t>(p->size());
    k.append(reinterpret_cast<const char*>(&n), sizeof n);
    k.append(*p);
  }
  return k;
}

using internal::HeapBytes;
using internal::kAllocOverhead;

// A hash node holds the next pointer and the cached hash beside the value.
template <typename Value>
constexpr size_t kNodeBytes = sizeof(Value) + 2 * sizeof(void*) + kAllocOverhead;

size_t EntryBytes(const std::string& key, const QueryResult& r) {
  return kNodeBytes<std::pair<const std::string, QueryResult>> + HeapBytes(key) + r.MemorySize();
}

// A shared vector of columns, made by make_shared.
size_t ColumnsBytes(const std::vector<Column>& columns) {
  return sizeof(columns) + 2 * sizeof(void*) + kAllocOverhead + internal::ColumnsHeapBytes(columns);
}

// The statement part of a key (see Key).
std::string StatementOf(const std::string& key) { return key.substr(0, 2 * sizeof(uintptr_t)); }

}  // namespace

Result<int64_t> ParseMetaVersion(const QueryResult& r) {
  if (r.RowCount() != 1 || r.ColumnCount() != 1) return Err("the metadata version table holds no single row");
  std::optional<std::string> text = r.At(0).Get(0);
  int64_t v = 0;
  if (!text) return Err("the metadata version is NULL");
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size()) {
    return Errf("invalid metadata version \"{}\"", *text);
  }
  return v;
}

Result<MetaSnapshot> ParseMetaSnapshot(const QueryResult& r) {
  if (r.RowCount() != 1 || r.ColumnCount() != 2) return Err("the metadata version table holds no single row");
  std::optional<std::string> version = r.At(0).Get(0);
  std::optional<std::string> name = r.At(0).Get(1);
  if (!version) return Err("the metadata version is NULL");
  MetaSnapshot at;
  auto [end, ec] = std::from_chars(version->data(), version->data() + version->size(), at.version);
  if (ec != std::errc() || end != version->data() + version->size()) {
    return Errf("invalid metadata version \"{}\"", *version);
  }
  // The name goes into a statement's text: the server writes hex digits and
  // dashes.
  const bool plain = name && !name->empty() && name->find_first_not_of("0123456789ABCDEFabcdef-") == std::string::npos;
  if (!plain) return Errf("invalid snapshot name \"{}\"", name.value_or("NULL"));
  at.name = std::move(*name);
  return at;
}

size_t ReadCache::SlotBytes(const std::string& name) {
  return 2 * HeapBytes(name) + kNodeBytes<std::pair<const std::string, Slot>> +
         sizeof(std::string) + 2 * sizeof(void*) + kAllocOverhead +  // the list's node
         sizeof(Scope) + 2 * sizeof(void*) + kAllocOverhead;         // make_shared's block
}

uint32_t ReadCache::Visits(const std::string& scope) const {
  auto it = visits_.find(scope);
  return it == visits_.end() ? 0 : it->second;
}

void ReadCache::CountVisit(const std::string& scope) {
  ++visits_[scope];
  // Halved regularly, so that pages visited often once give way to those
  // visited often now; which also bounds the table.
  if (++visits_since_halving_ < 8 * (scopes_.size() + 64)) return;
  visits_since_halving_ = 0;
  for (auto it = visits_.begin(); it != visits_.end();) {
    it->second /= 2;
    it = it->second == 0 ? visits_.erase(it) : std::next(it);
  }
}

bool ReadCache::ProtectedHasRoom(size_t more_bytes) const {
  return (protected_.size() + 1) * 100 <= options_.max_scopes * kProtectedShare &&
         (protected_bytes_ + more_bytes) * 100 <= options_.max_bytes * kProtectedShare;
}

void ReadCache::MoveTo(Slot& slot, bool is_protected) {
  if (slot.is_protected == is_protected) {
    ListOf(slot).splice(ListOf(slot).begin(), ListOf(slot), slot.lru);
    return;
  }
  Lru& from = ListOf(slot);
  slot.is_protected = is_protected;
  ListOf(slot).splice(ListOf(slot).begin(), from, slot.lru);
  const size_t bytes = slot.scope->bytes;
  if (is_protected) {
    protected_bytes_ += bytes;
  } else {
    protected_bytes_ -= bytes;
  }
}

std::shared_ptr<const ReadCache::Scope> ReadCache::Find(std::string_view scope, int64_t version) {
  std::lock_guard lock(mu_);
  std::string name(scope);
  CountVisit(name);
  auto it = scopes_.find(name);
  if (it == scopes_.end() || it->second.scope->version != version) return nullptr;
  Slot& slot = it->second;
  if (!slot.is_protected && slot.scope->bytes * 100 <= options_.max_bytes * kProtectedShare) {
    // Found again: protected, the protected part's least recently used
    // going back on probation to make room.
    while (!ProtectedHasRoom(slot.scope->bytes) && !protected_.empty()) {
      MoveTo(scopes_.find(protected_.back())->second, false);
    }
  }
  MoveTo(slot, slot.is_protected || ProtectedHasRoom(slot.scope->bytes));
  return slot.scope;
}

std::vector<std::pair<std::string, QueryResult>> ReadCache::Compacted(
    std::vector<std::pair<std::string, QueryResult>> results) {
  for (auto& [key, result] : results) {
    std::shared_ptr<const std::vector<Column>> columns;
    {
      std::lock_guard lock(columns_mu_);
      auto& shared = columns_[StatementOf(key)];
      if (!shared || *shared != result.Columns()) {
        // A statement's columns change only with the schema; the old ones
        // stay with the results that hold them until those go, uncounted.
        if (shared) columns_bytes_ -= ColumnsBytes(*shared);
        shared = std::make_shared<const std::vector<Column>>(result.Columns());
        columns_bytes_ += ColumnsBytes(*shared);
      }
      columns = shared;
    }
    result = result.Compact(std::move(columns));
  }
  return results;
}

void ReadCache::Add(const std::string& scope, int64_t version,
                    std::vector<std::pair<std::string, QueryResult>> results) {
  if (results.empty()) return;
  results = Compacted(std::move(results));
  std::lock_guard lock(mu_);
  auto it = scopes_.find(scope);
  if (it != scopes_.end() && it->second.scope->version > version) return;
  auto next = std::make_shared<Scope>();
  next->version = version;
  // Copied rather than changed: requests may be reading the published one.
  if (it != scopes_.end() && it->second.scope->version == version) *next = *it->second.scope;
  for (auto& [key, result] : results) {
    const size_t bytes = EntryBytes(key, result);
    if (next->results_bytes + bytes > options_.max_scope_bytes) break;
    if (next->results.emplace(std::move(key), std::move(result)).second) next->results_bytes += bytes;
  }
  next->bytes = SlotBytes(scope) + next->results.bucket_count() * sizeof(void*) + kAllocOverhead + next->results_bytes;
  bytes_ += next->bytes;
  if (it != scopes_.end()) {
    Slot& slot = it->second;
    bytes_ -= slot.scope->bytes;
    if (slot.is_protected) protected_bytes_ = protected_bytes_ - slot.scope->bytes + next->bytes;
    slot.scope = std::move(next);
    MoveTo(slot, slot.is_protected);
  } else {
    // Seen before but not held: asked for again, so protected while there
    // is room, and then only in place of a scope asked for less often (this
    // visit, counted by Find, aside).
    const uint32_t before = Visits(scope) > 0 ? Visits(scope) - 1 : 0;
    bool is_protected = false;
    if (before > 0) {
      while (!ProtectedHasRoom(next->bytes) && !protected_.empty() && Visits(protected_.back()) < before) {
        MoveTo(scopes_.find(protected_.back())->second, false);
      }
      is_protected = ProtectedHasRoom(next->bytes);
    }
    Lru& list = is_protected ? protected_ : probation_;
    list.push_front(scope);
    if (is_protected) protected_bytes_ += next->bytes;
    scopes_.emplace(scope, Slot{std::move(next), is_protected, list.begin()});
  }
  EvictBeyondBounds(scope);
}

void ReadCache::EvictBeyondBounds(const std::string& kept) {
  // The scope just added stays, being the most recent.
  while (scopes_.size() > 1 && (scopes_.size() > options_.max_scopes || bytes_ > options_.max_bytes)) {
    // Probation first; `kept`, at the front of its list, is the last of it
    // only when alone there.
    Lru& from = !probation_.empty() && probation_.back() != kept ? probation_ : protected_;
    auto last = scopes_.find(from.back());
    bytes_ -= last->second.scope->bytes;
    if (last->second.is_protected) protected_bytes_ -= last->second.scope->bytes;
    scopes_.erase(last);
    from.pop_back();
  }
}

size_t ReadCache::ScopeCount() const {
  std::lock_guard lock(mu_);
  return scopes_.size();
}

size_t ReadCache::Bytes() const {
  size_t columns = 0;
  {
    std::lock_guard lock(columns_mu_);
    columns = columns_bytes_;
  }
  std::lock_guard lock(mu_);
  return bytes_ + columns;
}

void ReadView::Start(ReadCache* cache, MetaSnapshot at, Pool* pool) {
  cache_ = cache;
  version_ = at.version;
  begin_at_snapshot_ = "begin isolation level repeatable read read only; set transaction snapshot '" + at.name + "'";
  pool_ = pool;
  moved_ = false;
  scopes_.clear();
  current_ = 0;
  scope_name_.clear();
}

void ReadView::SetScope(std::string_view scope) {
  scope_name_ = std::string(scope);
  for (size_t i = 0; i < scopes_.size(); ++i) {
    if (scopes_[i].name == scope_name_) {
      current_ = i;
      return;
    }
  }
  current_ = scopes_.size();
}

ReadView::Open& ReadView::Current() {
  if (current_ == scopes_.size()) {
    // Looked up once per request and scope: later reads of the request use
    // the same published results, whatever other requests add meanwhile.
    scopes_.push_back(Open{scope_name_, cache_->Find(scope_name_, version_), {}});
  }
  return scopes_[current_];
}

Result<QueryResult> ReadView::Query(const Context& ctx, Executor& xdb, StaticText sql,
                                    const std::vector<Param>& params) {
  if (cache_ == nullptr) return xdb.Query(ctx, sql.text(), params);
  Open& open = Current();
  std::string key = Key(sql, params);
  if (open.cached) {
    if (auto it = open.cached->results.find(key); it != open.cached->results.end()) {
      ++hits_;
      return it->second;
    }
  }
  for (const auto& [k, r] : open.read) {
    if (k == key) {
      ++hits_;
      return r;
    }
  }
  ++misses_;
  ASSIGN_OR_RETURN(QueryResult r, Read(ctx, xdb, sql, params));
  open.read.emplace_back(std::move(key), r);
  return r;
}

Result<QueryResult> ReadView::Read(const Context& ctx, Executor& xdb, StaticText sql,
                                   const std::vector<Param>& params) {
  if (moved_) return ReadAtSnapshot(ctx, sql, params);
  // The counter is read after the statement: when it still shows the view's
  // version, nothing the statement could have seen was committed after it.
  Batch batch;
  batch.Queue(std::string(sql.text()), params);
  batch.Queue(std::string(kReadMetaVersion));
  ASSIGN_OR_RETURN(std::vector<QueryResult> results, xdb.SendBatch(ctx, batch));
  ASSIGN_OR_RETURN(int64_t now, ParseMetaVersion(results[1]));
  if (now == version_) return std::move(results[0]);
  moved_ = true;
  return ReadAtSnapshot(ctx, sql, params);
}

Result<QueryResult> ReadView::ReadAtSnapshot(const Context& ctx, StaticText sql,
                                             const std::vector<Param>& params) {
  // A connection outside the request's transaction, held for this read only
  // (as the debug log's writes are), so that requests holding theirs never
  // wait on each other for a second one.
  if (pool_ == nullptr) return Err("no pool to read metadata of an earlier version with");
  ASSIGN_OR_RETURN(PooledConn conn, pool_->Acquire(ctx));
  auto tx = Tx::Start(ctx, *conn, begin_at_snapshot_);
  if (!tx) return Wrapf(tx.error(), "reading metadata of version {}", version_);
  ASSIGN_OR_RETURN(QueryResult r, tx->Query(ctx, sql.text(), params));
  RETURN_IF_ERROR(tx->Rollback(ctx));
  return r;
}

Result<Row> ReadView::QueryRow(const Context& ctx, Executor& xdb, StaticText sql,
                               const std::vector<Param>& params) {
  ASSIGN_OR_RETURN(QueryResult r, Query(ctx, xdb, sql, params));
  if (r.RowCount() == 0) return Err(NoRows());
  return r.At(0);
}

void ReadView::Settle() {
  if (cache_ == nullptr) return;
  for (Open& open : scopes_) cache_->Add(open.name, version_, std::move(open.read));
  scopes_.clear();
  current_ = 0;
}

}  // namespace common::pg
