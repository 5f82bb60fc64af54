// End-to-end tests of the built `muro` binary under load, on a PostgreSQL
// server of the test's own (muro/testing/pg_cluster.h): the database stopped
// and started again under running requests, and a repository pool far
// smaller than the number of clients. Every request must end in bounded
// time, the server must serve again without a restart, and nothing may be
// left half-done in the repository.
//
// CTest label "pg_restart", run alone: the clients keep every core busy, and
// the shared server of scripts/test is not used.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_database.h"
#include "muro/testing/pg_cluster.h"
#include "muro/testing/muro_config.h"
#include "muro/testing/server_process.h"
#include "muro/testing/show_page_rows.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif
#ifndef MURO_SOURCE_DIR
#error "MURO_SOURCE_DIR must name the source tree (for scripts/load-repository)"
#endif

namespace muro {
namespace {

using muro::testing::Clock;
using muro::testing::HttpAnswer;
using muro::testing::PgCluster;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kTemplate = "muro_template";
// The page of muro/testing/testdata/show_page.sql that reads the repository
// only, and the one whose process writes into the data source.
const std::string kPublicPage = "/muro/showPage?page=10";
const std::string kProcessPage = "/muro/showPage?page=15";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What one request of the load came to.
struct Outcome {
  std::string target;
  Clock::time_point start;
  Clock::duration took{};
  int status = 0;
  std::string cookie;  // the new session's, of a 200 answer
  std::string body;    // of an answer other than 200
  std::string error;   // why no answer came
};

// Clients that send requests one after another, each on a connection of its
// own, until stopped; `targets` are taken in turn.
class Load {
 public:
  Load(int port, int clients, std::vector<std::string> targets) : targets_(std::move(targets)) {
    for (int i = 0; i < clients; ++i) {
      threads_.emplace_back([this, port, i] { Run(port, i); });
    }
  }
  ~Load() { (void)Stop(); }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  // True once every target has been answered 200 to a request sent after
  // `since`; false when `limit` passes first.
  bool WaitServedSince(Clock::time_point since, Clock::duration limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      return std::all_of(targets_.begin(), targets_.end(), [&](const std::string& t) {
        auto it = last_served_.find(t);
        return it != last_served_.end() && it->second > since;
      });
    });
  }

  // Waits for the requests on their way and gives every outcome.
  std::vector<Outcome> Stop() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(mu_);
    return outcomes_;
  }

 private:
  void Run(int port, int client) {
    for (size_t n = client; !stop_; ++n) {
      Outcome o;
      o.target = targets_[n % targets_.size()];
      o.start = Clock::now();
      HttpAnswer a = muro::testing::Get(port, o.target);
      o.took = Clock::now() - o.start;
      o.status = a.status;
      o.error = a.error;
      if (a.status == 200 && !a.set_cookies.empty()) {
        const std::string& c = a.set_cookies[0];
        o.cookie = c.substr(8, c.find(';') - 8);  // after "session="
      } else if (a.status != 200) {
        o.body = a.body;
      }
      std::lock_guard lock(mu_);
      if (o.status == 200) last_served_[o.target] = std::max(last_served_[o.target], o.start);
      outcomes_.push_back(std::move(o));
      cv_.notify_all();
    }
  }

  const std::vector<std::string> targets_;
  std::atomic<bool> stop_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Outcome> outcomes_;
  std::map<std::string, Clock::time_point> last_served_;  // the latest start of a request answered 200
  std::vector<std::thread> threads_;
};

// One PostgreSQL server for the suite, with the repository loaded into a
// template; each test serves a database of its own made from it.
class LoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PgCluster;
    if (!cluster_->Init() || !cluster_->Start()) return;
    cluster_->UseForLibpq();
    loaded_ = cluster_->LoadRepository(MURO_SOURCE_DIR, kTemplate);
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(loaded_) << "the test's own database server did not come up with the repository";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    repo_db_ = "repo_" + name;
    ds_db_ = "ds_" + name;
    auto admin = common::testing::PgConnection::Open("postgres");
    ASSERT_NE(admin, nullptr);
    for (const auto& sql : {fmt::format("create database \"{}\" template {}", repo_db_, kTemplate),
                            fmt::format("create database \"{}\" template template0", ds_db_)}) {
      auto res = admin->ExecScript(sql);
      ASSERT_TRUE(res.ok()) << res.error();
    }
    auto ds = common::testing::PgConnection::Open(ds_db_);
    ASSERT_NE(ds, nullptr);
    auto res = ds->ExecScript("create table t (v text)");
    ASSERT_TRUE(res.ok()) << res.error();
    repo_ = common::testing::PgConnection::Open(repo_db_);
    ASSERT_NE(repo_, nullptr);
    auto source = repo_->Query(
        "insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql') returning id");
    ASSERT_TRUE(source.ok()) << source.error();
    const std::string rows = muro::testing::ShowPageRows(source.value(0, 0));
    ASSERT_FALSE(rows.empty()) << "no testing/testdata/show_page.sql";
    res = repo_->ExecScript(rows);
    ASSERT_TRUE(res.ok()) << res.error();
  }

  void TearDown() override {
    // A graceful stop that ends with status 0 shows that no request was
    // left running and that the server (under the sanitizers) neither
    // crashed nor leaked.
    if (muro_ != nullptr) {
      muro_->Signal(SIGTERM);
      EXPECT_EQ(muro_->Wait(), 0) << muro_->Stderr();
      muro_.reset();
    }
    repo_.reset();
    if (auto admin = common::testing::PgConnection::Open("postgres")) {
      for (const std::string& db : {repo_db_, ds_db_}) {
        if (!db.empty()) admin->ExecScript("drop database if exists \"" + db + "\" with (force)");
      }
    }
  }

  // Starts muro on the test's databases with a repository pool of at most
  // `max_cons` connections.
  void StartMuro(int max_cons) {
    port_ = muro::testing::FreePort();
    const muro::testing::PgServer pg{
        .host = cluster_->host(), .port = cluster_->port(), .user = cluster_->user(), .password = ""};
    dir_ = std::make_unique<muro::testing::WorkDir>("muro_load");
    dir_->Write("config.json", muro::testing::MuroConfig(pg, port_, repo_db_, "main", ds_db_, max_cons));
    muro_ = std::make_unique<muro::testing::ServerProcess>(MURO_BINARY, *dir_, std::vector<std::string>{});
    ASSERT_TRUE(muro_->WaitListening(port_)) << muro_->Stderr();
  }

  // The number of server connections, of every database, inside a
  // transaction without a statement running.
  std::string IdleInTransaction() {
    auto r = repo_->Query("select count(*) from pg_stat_activity where state like 'idle in transaction%'");
    return r.ok() ? r.value(0, 0) : r.error();
  }

  static inline PgCluster* cluster_ = nullptr;
  static inline bool loaded_ = false;
  std::string repo_db_;
  std::string ds_db_;
  std::unique_ptr<common::testing::PgConnection> repo_;
  int port_ = 0;
  std::unique_ptr<muro::testing::WorkDir> dir_;
  std::unique_ptr<muro::testing::ServerProcess> muro_;
};

// The database stops (its sessions ended, or all at once) and starts again
// while clients keep asking for pages: muro answers errors meanwhile and
// serves again within seconds of the start, through the same pools.
TEST_F(LoadTest, ServesAgainSoonAfterTheDatabaseRestarts) {
  ASSERT_NO_FATAL_FAILURE(StartMuro(4));
  Load load(port_, 8, {kPublicPage, kProcessPage});
  ASSERT_TRUE(load.WaitServedSince(Clock::now(), muro::testing::kLimit)) << muro_->Stderr();
  struct Case {
    const char* name;
    PgCluster::StopMode mode;
  } cases[] = {
      {"fast stop", PgCluster::StopMode::kFast},
      {"immediate stop", PgCluster::StopMode::kImmediate},
  };
  for (const Case& c : cases) {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(cluster_->Stop(c.mode)) << c.name;
    // Requests meet a database that is not there.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(cluster_->Start()) << c.name;
    const auto up = Clock::now();
    EXPECT_TRUE(load.WaitServedSince(up, 10s)) << c.name << ": not served again within 10 s\n" << muro_->Stderr();
    std::printf("%s: served again %.2f s after the database started\n", c.name, Seconds(Clock::now() - up));
  }
  std::vector<Outcome> outcomes = load.Stop();

  int served = 0;
  Clock::duration longest{};
  std::vector<std::string> cookies;
  // How libpq names the server in its messages.
  const std::string db_port = "port " + std::to_string(cluster_->port());
  for (const Outcome& o : outcomes) {
    longest = std::max(longest, o.took);
    ASSERT_EQ(o.error, "") << o.target;
    if (o.status == 200) {
      ++served;
      if (!o.cookie.empty()) cookies.push_back(o.cookie);
      continue;
    }
    // An error answer while the database is away: an envelope that does
    // not tell where the database is. A failed page lookup answers 404
    // "Page not found", whatever the failure.
    json body = json::parse(o.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << o.body;
    const std::string title = body.value("/errors/0/title"_json_pointer, "");
    EXPECT_TRUE(o.status == 500 || (o.status == 404 && title == "Page not found")) << o.target << ": " << o.body;
    EXPECT_NE(title, "") << o.body;
    EXPECT_EQ(o.body.find(db_port), std::string::npos) << o.body;
  }
  std::printf("%zu requests, %d answered 200, the longest took %.2f s\n", outcomes.size(), served,
              Seconds(longest));
  EXPECT_LT(longest, 10s);

  // The test's own connection went with the database.
  repo_ = common::testing::PgConnection::Open(repo_db_);
  ASSERT_NE(repo_, nullptr);
  // Every page view answered 200 has its session committed whole, and no
  // session lacks what a page view writes: the failed ones left nothing.
  std::string list;
  for (const std::string& c : cookies) list += (list.empty() ? "" : ",") + c;
  auto missing = repo_->Query(
      "select count(*) from unnest(string_to_array($1, ',')) c"
      " where not exists (select 1 from app.t_sessions s where s.cookie_value = app.f_cookie_hash(c))",
      {list});
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing.value(0, 0), "0") << "sessions answered 200 but not committed";
  auto half = repo_->Query(
      "select count(*) from app.t_sessions s where not exists"
      " (select 1 from app.t_session_values v where v.id_session = s.id and v.item_name = 'PAGE_ID')");
  ASSERT_TRUE(half.ok()) << half.error();
  EXPECT_EQ(half.value(0, 0), "0") << "sessions without the values of their page view";
  EXPECT_EQ(IdleInTransaction(), "0");
}

// A repository pool of two under 128 clients at once: each request gets a
// connection in turn or gives up at the pool's time-out, none hangs, and
// the server serves as before once the crowd is gone.
TEST_F(LoadTest, SmallPoolEndsEveryRequestInTime) {
  ASSERT_NO_FATAL_FAILURE(StartMuro(2));
  std::vector<Outcome> outcomes;
  {
    Load load(port_, 128, {kPublicPage});
    std::this_thread::sleep_for(3s);
    outcomes = load.Stop();
  }
  int served = 0;
  int timed_out = 0;
  Clock::duration longest{};
  for (const Outcome& o : outcomes) {
    longest = std::max(longest, o.took);
    ASSERT_EQ(o.error, "");
    if (o.status == 200) {
      ++served;
      continue;
    }
    EXPECT_EQ(o.status, 500) << o.body;
    EXPECT_NE(o.body.find("timeout acquiring connection"), std::string::npos) << o.body;
    ++timed_out;
  }
  std::printf("%zu requests, %d answered 200, %d timed out, the longest took %.2f s\n", outcomes.size(), served,
              timed_out, Seconds(longest));
  EXPECT_GT(served, 0);
  // The pool gives up after 30 s.
  EXPECT_LT(longest, 40s);

  const auto start = Clock::now();
  HttpAnswer a = muro::testing::Get(port_, kPublicPage);
  EXPECT_EQ(a.status, 200) << a.error << a.body;
  EXPECT_LT(Clock::now() - start, 2s);
  auto conns = repo_->Query("select count(*) from pg_stat_activity where datname = $1 and pid <> pg_backend_pid()",
                            {repo_db_});
  ASSERT_TRUE(conns.ok()) << conns.error();
  EXPECT_LE(std::stoi(conns.value(0, 0)), 2);
  EXPECT_EQ(IdleInTransaction(), "0");
}

// A repository pool of two with a table lock held: the one page view that
// holds the transactions' connection waits on the lock, more page views
// than there are workers for them wait behind it. Each of those ends at the
// pool's acquire deadline, counted from its arrival whatever it waited for
// a worker, and a request that begins no transaction (the page script, a
// path of no route) is answered as before meanwhile.
TEST_F(LoadTest, ExhaustedPoolKeepsTheDeadlineAndServesOtherRequests) {
  ASSERT_NO_FATAL_FAILURE(StartMuro(2));
  // The pool's acquire deadline, and what an answer may take beyond it.
  constexpr auto kDeadline = 30s;
  constexpr auto kMargin = 5s;
  struct Case {
    const char* name;
    std::string target;
    HttpAnswer before;  // without the crowd
  } cases[] = {
      {"page script", "/muro/content-scripts/10.js", {}},
      {"no route", "/muro/nothing", {}},
  };
  for (Case& c : cases) {
    c.before = muro::testing::Get(port_, c.target);
    ASSERT_EQ(c.before.error, "") << c.name;
  }

  // Asked on a connection of its own: one inside a transaction sees the
  // activity as it was at the transaction's first look.
  auto watch = common::testing::PgConnection::Open(repo_db_);
  ASSERT_NE(watch, nullptr);
  // Every new visitor's page view writes a session.
  auto locked = repo_->ExecScript("begin; lock table app.t_sessions in access exclusive mode");
  ASSERT_TRUE(locked.ok()) << locked.error();
  // muro keeps as many workers for page views as the pool has connections
  // and one per core more: twice as many page views leave some queued.
  const int crowd = 2 * static_cast<int>(2 + std::max(1u, std::thread::hardware_concurrency()));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Outcome> outcomes;
  std::vector<std::thread> clients;
  for (int i = 0; i < crowd; ++i) {
    clients.emplace_back([&] {
      Outcome o;
      o.start = Clock::now();
      HttpAnswer a = muro::testing::Get(port_, kPublicPage);
      o.took = Clock::now() - o.start;
      o.status = a.status;
      o.error = a.error;
      o.body = a.body;
      std::lock_guard lock(mu);
      outcomes.push_back(std::move(o));
      cv.notify_all();
    });
  }
  // The page view that got the connection waits on the lock.
  const auto lock_waits = [&] {
    auto r = watch->Query("select count(*) from pg_stat_activity where datname = $1 and wait_event_type = 'Lock'",
                          {repo_db_});
    return r.ok() && r.value(0, 0) != "0";
  };
  const auto crowd_start = Clock::now();
  while (!lock_waits() && Clock::now() - crowd_start < kMargin) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(lock_waits()) << "no page view waits on the lock";

  for (const Case& c : cases) {
    HttpAnswer a = muro::testing::Get(port_, c.target);
    EXPECT_EQ(a.error, "") << c.name;
    EXPECT_EQ(a.status, c.before.status) << c.name;
    EXPECT_EQ(a.body, c.before.body) << c.name;
    // The first page views end at the deadline: none has ended yet.
    std::lock_guard lock(mu);
    EXPECT_TRUE(outcomes.empty()) << c.name << ": answered only after a page view ended";
  }

  // All but the lock's waiter end by the deadline (plus the margin); then
  // the lock goes and the waiter ends too.
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kDeadline + kMargin + 10s, [&] { return static_cast<int>(outcomes.size()) >= crowd - 1; });
  }
  auto unlocked = repo_->ExecScript("rollback");
  EXPECT_TRUE(unlocked.ok()) << unlocked.error();
  for (std::thread& t : clients) t.join();

  ASSERT_EQ(static_cast<int>(outcomes.size()), crowd);
  std::sort(outcomes.begin(), outcomes.end(), [](const Outcome& a, const Outcome& b) { return a.took < b.took; });
  int timed_out = 0;
  for (size_t i = 0; i + 1 < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    EXPECT_EQ(o.error, "");
    EXPECT_LT(o.took, kDeadline + kMargin) << "a page view took " << Seconds(o.took) << " s";
    if (o.status == 500 && o.body.find("timeout acquiring connection") != std::string::npos) ++timed_out;
  }
  EXPECT_EQ(timed_out, crowd - 1) << "every page view but the lock's waiter ends at the deadline";
  EXPECT_EQ(outcomes.back().status, 200) << outcomes.back().body;
  EXPECT_EQ(IdleInTransaction(), "0");
}

}  // namespace
}  // namespace muro
