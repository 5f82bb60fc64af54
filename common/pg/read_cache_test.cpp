#include "common/pg/read_cache.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <malloc.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/pg/pool.h"
#include "common/pg/test_fixture.h"
#include "common/testing/status_matchers.h"

namespace common::pg {
namespace {

using pgtest::PgTest;

inline constexpr std::string_view kSetting = "select s.value from app.t_settings s where s.key = $1";
inline constexpr std::string_view kBroken = "select 1 / (s.value::int - 7) from app.t_settings s where s.key = $1";

// The repository's metadata version table and its triggers come with the
// test database; app.t_settings is one of the tables they watch.
class ReadCacheTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("delete from app.t_settings where key in ('A', 'B')");
    Exec("insert into app.t_settings (key, value) values ('A', 'a1'), ('B', 'b1')");
    pool_ = OpenPool(PoolOptions{});
    ASSERT_NE(pool_, nullptr);
  }

  // One request: the version and its snapshot read with "begin", then the
  // view over them.
  struct Request {
    explicit Request(Tx t) : tx(std::move(t)) {}
    Tx tx;
    ReadView view;
  };
  std::unique_ptr<Request> Begin(ReadCache& cache) {
    QueryResult first;
    auto tx = pool_->Begin(ctx_, kReadMetaSnapshot, first);
    EXPECT_OK(tx);
    if (!tx) return nullptr;
    auto at = ParseMetaSnapshot(first);
    EXPECT_OK(at);
    auto r = std::make_unique<Request>(std::move(*tx));
    r->view.Start(&cache, at.value_or(MetaSnapshot{-1, ""}), pool_.get());
    return r;
  }
  std::string Read(Request& r, const char* key) {
    auto row = r.view.QueryRow(ctx_, r.tx, kSetting, {key});
    EXPECT_OK(row) << key;
    return row ? row->Get(0).value_or("NULL") : "error";
  }
  void Finish(Request& r) {
    r.view.Settle();
    ASSERT_OK(r.tx.Commit(ctx_));
  }
  std::string Version() { return Query(std::string(kReadMetaVersion)).value(0, 0); }

  std::unique_ptr<Pool> pool_;
};

TEST_F(ReadCacheTest, ServesTheVersionItRead) {
  ReadCache cache;
  auto first = Begin(cache);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Read(*first, "A"), "a1");
  EXPECT_EQ(Read(*first, "A"), "a1");
  EXPECT_EQ(first->view.misses(), 1) << "read once, then kept for the request";
  Finish(*first);

  auto second = Begin(cache);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Read(*second, "A"), "a1");
  EXPECT_EQ(second->view.hits(), 1);
  EXPECT_EQ(second->view.misses(), 0);
  Finish(*second);

  // A change as the builder makes it: the next request reads anew.
  Exec("update app.t_settings set value = 'a2' where key = 'A'");
  auto third = Begin(cache);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(Read(*third, "A"), "a2");
  EXPECT_EQ(third->view.misses(), 1);
  Finish(*third);
}

// A change committed while a request runs: the request goes on with what it
// began with, stores nothing it read after the change, and the first request
// after the change sees both new values.
TEST_F(ReadCacheTest, AChangeDuringARequestIsNeverMixedIn) {
  ReadCache cache;
  auto warm = Begin(cache);
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(Read(*warm, "A"), "a1");
  Finish(*warm);

  auto during = Begin(cache);
  ASSERT_NE(during, nullptr);
  EXPECT_EQ(Read(*during, "A"), "a1");
  Exec("update app.t_settings set value = case key when 'A' then 'a2' else 'b2' end where key in ('A', 'B')");
  EXPECT_EQ(Read(*during, "A"), "a1") << "the request's version still";
  (void)Read(*during, "B");  // read from the database after the change
  Finish(*during);

  auto after = Begin(cache);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Read(*after, "A"), "a2");
  EXPECT_EQ(Read(*after, "B"), "b2") << "not the value read across the change";
  EXPECT_EQ(after->view.hits(), 0);
  Finish(*after);
}

// Changes committed while a request runs: every read of the request after
// them, from the cache or not, is still of the version it began with, and
// its own writes are not held back by them.
TEST_F(ReadCacheTest, ARequestReadsOneVersionWhateverCommitsMeanwhile) {
  struct Case {
    const char* name;
    bool a_cached;  // a request before has left A in the cache
    int changes;    // committed between the request's first read and the next ones
  };
  const Case cases[] = {
      {"nothing cached, one change", false, 1},
      {"nothing cached, two changes", false, 2},
      {"A cached, one change", true, 1},
  };
  for (const Case& c : cases) {
    Exec("update app.t_settings set value = lower(key) || '1' where key in ('A', 'B')");
    ReadCache cache;
    if (c.a_cached) {
      auto warm = Begin(cache);
      ASSERT_NE(warm, nullptr) << c.name;
      EXPECT_EQ(Read(*warm, "A"), "a1") << c.name;
      Finish(*warm);
    }
    auto during = Begin(cache);
    ASSERT_NE(during, nullptr) << c.name;
    EXPECT_EQ(Read(*during, "A"), "a1") << c.name;
    for (int i = 0; i < c.changes; ++i) {
      Exec(fmt::format("update app.t_settings set value = lower(key) || '{}' where key in ('A', 'B')", i + 2));
    }
    EXPECT_FALSE(during->view.moved()) << c.name << ": not seen before the next read";
    EXPECT_EQ(Read(*during, "B"), "b1") << c.name << ": changed together with A";
    EXPECT_TRUE(during->view.moved()) << c.name;
    EXPECT_EQ(Read(*during, "B"), "b1") << c.name;
    ASSERT_OK(during->tx.Exec(ctx_, "update app.t_session_values set item_value = item_value where false"))
        << c.name << ": the request's own transaction still writes";
    Finish(*during);

    auto after = Begin(cache);
    ASSERT_NE(after, nullptr) << c.name;
    const std::string last = std::to_string(c.changes + 1);
    EXPECT_EQ(Read(*after, "B"), "b" + last) << c.name;
    EXPECT_EQ(Read(*after, "A"), "a" + last) << c.name;
    Finish(*after);
  }
}

TEST_F(ReadCacheTest, WhatMovesTheVersion) {
  struct Case {
    const char* name;
    const char* sql;
    bool moves;
  };
  const Case cases[] = {
      {"a setting changed", "update app.t_settings set value = 'x' where key = 'A'", true},
      {"a statement that changes no row", "update region.t_regions set title = title where false", true},
      {"a list entry deleted", "delete from list.t_list_items where false", true},
      {"a scheme renamed", "update app.t_authorization_schemes set name = name where false", true},
      {"a truncate", "truncate da.t_actions cascade", true},
      {"a session value written", "delete from app.t_session_values where false", false},
      {"a saved report written", "update dg.t_dg_reports set name = name where false", false},
      {"a read", "select * from page.t_pages", false},
  };
  for (const Case& c : cases) {
    const std::string before = Version();
    Exec(c.sql);
    EXPECT_EQ(Version() != before, c.moves) << c.name;
  }
}

TEST_F(ReadCacheTest, ErrorsAreNotKept) {
  ReadCache cache;
  Exec("update app.t_settings set value = '7' where key = 'A'");
  for (int i = 0; i < 2; ++i) {
    auto r = Begin(cache);
    ASSERT_NE(r, nullptr);
    auto q = r->view.Query(ctx_, r->tx, kBroken, {"A"});
    ASSERT_FALSE(q);
    ASSERT_NE(q.error().pg(), nullptr);
    EXPECT_EQ(q.error().pg()->sqlstate, "22012") << "round " << i;
    EXPECT_EQ(r->view.misses(), 1) << "round " << i;
    ASSERT_OK(r->tx.Rollback(ctx_));
  }
}

TEST_F(ReadCacheTest, ScopesAreBounded) {
  // One request per page, each reading one setting under the page's scope.
  auto visit = [&](ReadCache& cache, std::initializer_list<const char*> pages) {
    for (const char* page : pages) {
      auto r = Begin(cache);
      ASSERT_NE(r, nullptr);
      r->view.SetScope(page);
      (void)Read(*r, "A");
      Finish(*r);
    }
  };
  ReadCache cache(ReadCacheOptions{.max_scopes = 2, .max_scope_bytes = 1 << 20});
  visit(cache, {"p1", "p2", "p1", "p3"});
  EXPECT_EQ(cache.ScopeCount(), 2u);
  const int64_t version = std::stoll(Version());
  EXPECT_NE(cache.Find("p1", version), nullptr) << "used again, so kept";
  EXPECT_EQ(cache.Find("p2", version), nullptr) << "the least recently used goes";
  EXPECT_NE(cache.Find("p3", version), nullptr);

  // Together the scopes hold no more than max_bytes: the older ones go.
  ReadCache small(ReadCacheOptions{.max_scopes = 10, .max_scope_bytes = 1 << 20, .max_bytes = 1});
  visit(small, {"p1", "p2", "p3"});
  EXPECT_EQ(small.ScopeCount(), 1u);
  EXPECT_NE(small.Find("p3", version), nullptr) << "the newest stays";

  ReadCache tiny(ReadCacheOptions{.max_scopes = 2, .max_scope_bytes = 1});
  visit(tiny, {""});
  auto scope = tiny.Find("", version);
  EXPECT_TRUE(scope == nullptr || scope->results.empty()) << "nothing beyond the bound";
}

// What the cache counts for a result against what it holds: close to the
// result's own texts, where libpq's result spends kilobytes on any row.
TEST_F(ReadCacheTest, AResultCostsAboutItsTexts) {
  struct Case {
    const char* name;
    std::string sql;
    size_t texts;   // the bytes of its values
    size_t values;  // each has its end (4 bytes)
  };
  const Case cases[] = {
      {"one short value", "select 'x'::text", 1, 1},
      {"no rows", "select 'x'::text where false", 0, 0},
      {"twenty rows of 100 bytes", "select repeat('v', 98) || lpad(g::text, 2, '0') from generate_series(1, 20) g",
       2000, 20},
      {"five columns, a NULL among them", "select 'a', 'b', null::text, 'c', 'd' from generate_series(1, 10)", 40,
       50},
  };
  for (const Case& c : cases) {
    auto r = pool_->Query(ctx_, c.sql);
    ASSERT_OK(r) << c.name;
    ReadCache cache;
    cache.Add("p", 1, {{"key", *r}});
    const size_t empty_scope = [] {
      ReadCache none;
      none.Add("p", 1, {{"key", QueryResult()}});
      return none.Bytes();
    }();
    const size_t counted = cache.Bytes() - empty_scope;
    EXPECT_GE(counted, c.texts) << c.name;
    EXPECT_LE(counted, c.texts + 4 * c.values + 512) << c.name;
    // The copy reads as the result did.
    auto scope = cache.Find("p", 1);
    ASSERT_NE(scope, nullptr) << c.name;
    const QueryResult& kept = scope->results.at("key");
    ASSERT_EQ(kept.RowCount(), r->RowCount()) << c.name;
    ASSERT_EQ(kept.Columns(), r->Columns()) << c.name;
    for (int row = 0; row < r->RowCount(); ++row) {
      for (int col = 0; col < r->ColumnCount(); ++col) {
        EXPECT_EQ(kept.At(row).Get(col), r->At(row).Get(col)) << c.name << " " << row << "," << col;
        EXPECT_EQ(kept.At(row).IsNull(col), r->At(row).IsNull(col)) << c.name;
      }
    }
  }
}

// The count is what the heap really grew by, so that max_bytes bounds the
// memory it says it does.
TEST_F(ReadCacheTest, BytesAreWhatTheHeapHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#endif
  const std::string sql =
      "select g, 'region ' || g, repeat('t', (g * 37) % 300), null::text from generate_series(1, $1::int) g";
  ASSERT_OK(pool_->Query(ctx_, sql, {"3"}));  // the connection's buffers and types, before counting
  ReadCache cache;
  const size_t before = mallinfo2().uordblks;
  for (int page = 0; page < 300; ++page) {
    std::vector<std::pair<std::string, QueryResult>> results;
    for (int statement = 0; statement < 8; ++statement) {
      auto r = pool_->Query(ctx_, sql, {std::to_string(1 + (page + statement) % 12)});
      ASSERT_OK(r);
      results.emplace_back(fmt::format("statement {:8} with a long key", statement), std::move(*r));
    }
    cache.Add(fmt::format("page {}", page), 1, std::move(results));
  }
  const double grown = static_cast<double>(mallinfo2().uordblks - before);
  const double counted = static_cast<double>(cache.Bytes());
  EXPECT_GT(counted, grown * 0.85) << "counted " << counted << ", the heap grew by " << grown;
  EXPECT_LT(counted, grown * 1.15) << "counted " << counted << ", the heap grew by " << grown;
}

// Which scopes stay when the pages visited do not all fit: visits that go
// round more pages than the bound holds keep hitting those it holds, and a
// new set of pages visited again and again takes their place.
TEST(ReadCacheEvictionTest, VisitsKeepAResidentSet) {
  struct Case {
    const char* name;
    int old_pages;  // visited in turn for old_rounds
    int old_rounds;
    int new_pages;  // then these, for new_rounds
    int new_rounds;
    int hits;  // in the last round
  };
  // 10 scopes at most, 8 of them protected.
  const Case cases[] = {
      {"a round over 25 pages", 25, 5, 0, 0, 8},
      {"a round over 8 pages", 8, 5, 0, 0, 8},
      {"a round over 10 pages", 10, 5, 0, 0, 10},
      {"8 new pages after a round over 25", 25, 5, 8, 20, 8},
  };
  for (const Case& c : cases) {
    ReadCache cache(ReadCacheOptions{.max_scopes = 10});
    int hits = 0;
    auto round = [&](int first, int pages) {
      hits = 0;
      for (int p = first; p < first + pages; ++p) {
        const std::string page = "p" + std::to_string(p);
        if (cache.Find(page, 1) != nullptr) {
          ++hits;
        } else {
          cache.Add(page, 1, {{"k", QueryResult()}});
        }
      }
    };
    for (int i = 0; i < c.old_rounds; ++i) round(0, c.old_pages);
    for (int i = 0; i < c.new_rounds; ++i) round(1000, c.new_pages);
    EXPECT_EQ(hits, c.hits) << c.name;
    EXPECT_LE(cache.ScopeCount(), 10u) << c.name;
  }
}

TEST_F(ReadCacheTest, WithoutACacheEveryReadGoesToTheDatabase) {
  auto tx = pool_->Begin(ctx_);
  ASSERT_OK(tx);
  ReadView view;
  auto row = view.QueryRow(ctx_, *tx, kSetting, {"B"});
  ASSERT_OK(row);
  EXPECT_EQ(row->Get(0), "b1");
  EXPECT_FALSE(view.enabled());
  view.Settle();
}

}  // namespace
}  // namespace common::pg
