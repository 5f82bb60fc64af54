/*
 * Runs sessions through their whole life against a PostgreSQL database: created, saved, reloaded,
 * opened, checked, cleared and refused. The fixture keeps one open transaction, tx_, for the
 * session calls, while Exec and Query work on a connection of their own. Rows written through tx_
 * therefore have to be committed with Begin() before Exec, Query or CheckSession, which takes the
 * pool, can see them. Tests of what is sent, rather than what is stored, swap tx_ for an executor
 * that counts and fails. Time-outs are set directly in the table, so no test has to wait for one
 * to pass.
 */
#include "muro/pkg/session/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/request/request.h"

namespace muro::session {
namespace {

using Values = std::map<std::string, std::string>;

// Owns the pool, the diagnostic and the current transaction of one simulated user's requests. Each
// call of Begin() stands for the border between two requests.
class SessionTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure or a skip in the base class only returns from the base SetUp, so it has to
    // be looked for here before a pool is opened on a database that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    // tx_ holds one connection for as long as it is open, and CheckSession needs another one from
    // the same pool at the same time, so a limit of 1 would not do.
    auto pool = common::pg::Pool::Open(rq_.ctx, "dbname=" + dbname() + " pool_max_conns=4");
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
    diag_ = std::make_unique<diag::Diagnostic>(pool_.get());
    // The request scope gets a plain pointer; diag_ stays the owner.
    rq_.diag = diag_.get();
    Begin();
  }

  void TearDown() override {
    // The order matters: the transaction uses a connection of the pool and the diagnostic points
    // at the pool, so both go before it, and the pool goes before the base class tears down.
    tx_.reset();
    diag_.reset();
    pool_.reset();
    DatabaseTest::TearDown();
  }

  // Commits the request's transaction and begins the next request's.
  void Begin() {
    // The first call, from SetUp, finds no transaction and has nothing to commit.
    if (tx_) {
      auto st = tx_->Commit(rq_.ctx);
      ASSERT_OK(st);
    }
    // A new transaction also brings a new now(), which PostgreSQL keeps fixed from a transaction's
    // start to its end.
    auto tx = pool_->Begin(rq_.ctx);
    ASSERT_OK(tx);
    tx_ = std::make_unique<common::pg::Tx>(std::move(*tx));
  }

  // Fatal assertions work only in functions that return void, so a failure is recorded with
  // EXPECT_OK and reported as a null pointer, which callers test before use. The new session is
  // not committed yet.
  std::unique_ptr<Session> Create(const std::string& user = "nobody") {
    auto s = CreateSession(rq_, user, "CUSTOM", *tx_);
    EXPECT_OK(s);
    return s ? std::move(*s) : nullptr;
  }

  // Reads with GetSession, whose statement has no condition on time-outs or on is_dev, so it also
  // loads sessions that OpenSession would refuse. Null on failure, as in Create.
  std::unique_ptr<Session> Load(const std::string& cookie) {
    auto s = GetSession(rq_, cookie, *tx_);
    EXPECT_OK(s);
    return s ? std::move(*s) : nullptr;
  }

  // A data source, pages 3 and 4, items P3_A, P3_B (page 3), P4_A (page 4)
  // and P1_SECRET (page 4, protection level "R").
  void MakePages() {
    // The ids are written out, ending in the page number, so that the items can refer to their
    // pages without reading a generated key back. In the tests of request values, level 'U' is
    // accepted and level 'R' is refused.
    Exec("insert into app.t_data_sources (id, source_name, database_type) values (1, 'main', 'postgresql');"
         "insert into page.t_pages (id, page_num, page_name, page_mode) values"
         " ('00000000-0000-0000-0000-000000000003', 3, 'three', 'SIDEBAR'),"
         " ('00000000-0000-0000-0000-000000000004', 4, 'four', 'SIDEBAR');"
         "insert into item.t_page_items (id_page, name, id_source, protection_level) values"
         " ('00000000-0000-0000-0000-000000000003', 'P3_A', 1, null),"
         " ('00000000-0000-0000-0000-000000000003', 'P3_B', 1, 'U'),"
         " ('00000000-0000-0000-0000-000000000004', 'P4_A', 1, null),"
         " ('00000000-0000-0000-0000-000000000004', 'P1_SECRET', 1, 'R');");
  }

  RequestScope rq_;
  // Members are destroyed in reverse order, so even without TearDown the transaction and the
  // diagnostic go before the pool they use.
  std::unique_ptr<common::pg::Pool> pool_;
  std::unique_ptr<diag::Diagnostic> diag_;
  std::unique_ptr<common::pg::Tx> tx_;
};

// Follows one session through two saves and two loads, with a commit between them, so that each
// load reads what a former request left.
TEST_F(SessionTest, CreateCheckSaveAndReload) {
  auto s = Create();
  ASSERT_TRUE(s);
  const std::string cookie = s->Get(kSession);
  // The clear cookie is held twice, as a field and as the SESSION value; the table keeps only its
  // hash.
  EXPECT_EQ(cookie, s->cookie_value);
  EXPECT_EQ(cookie.size(), 64u);
  EXPECT_TRUE(s->id.has_value());
  EXPECT_EQ(s->user_name, "nobody");
  EXPECT_EQ(s->auth_type, "CUSTOM");
  EXPECT_EQ(s->Get(kAppUser), "nobody");
  EXPECT_EQ(s->salt.size(), 32u);
  EXPECT_TRUE(s->life_timeout.has_value());
  EXPECT_TRUE(s->idle_timeout.has_value());
  EXPECT_TRUE(s->region_data.empty());

  // The values are sent as one hstore, in whose text form quotes, backslashes, commas and => have
  // a meaning, so this value comes back whole only if it is escaped properly.
  s->Put("P1_NAME", "O'Brien \"quoted\" back\\slash =>, ünï");
  // An empty value is still a value: it must come back as an entry and not vanish as if it had
  // been removed.
  s->Put("EMPTY", "");
  ASSERT_OK(s->Commit(rq_, *tx_));
  // CheckSession runs on another connection of the pool and would not find the session while its
  // row is uncommitted.
  Begin();
  auto st = CheckSession(rq_, cookie, *pool_);
  EXPECT_OK(st);

  auto loaded = Load(cookie);
  ASSERT_TRUE(loaded);
  // Compares the whole map, so a value that was lost, added or altered on the way fails the test.
  EXPECT_EQ(loaded->Values(), s->Values());
  EXPECT_EQ(loaded->salt, s->salt);
  EXPECT_EQ(loaded->life_timeout, s->life_timeout);

  // A second save replaces the values: a removed one is gone on the next load.
  loaded->Remove("EMPTY");
  loaded->Put("P1_NAME", "changed");
  ASSERT_OK(loaded->Commit(rq_, *tx_));
  Begin();
  auto again = Load(cookie);
  ASSERT_TRUE(again);
  // SESSION is among the values although it was not saved as a row; loading fills it in from the
  // cookie.
  EXPECT_EQ(again->Values(), (Values{{"APP_USER", "nobody"}, {"P1_NAME", "changed"}, {"SESSION", cookie}}));
}

// GetSession reports a missing session as the database's no-rows error, while CheckSession and
// OpenSession turn the same cookie into Not Authorized.
TEST_F(SessionTest, UnknownCookieIsNoRows) {
  auto s = GetSession(rq_, "no-such-cookie", *tx_);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(common::pg::NoRows())) << s.error().text();
}

TEST_F(SessionTest, DeadCookiesAreNotAuthorized) {
  auto s = Create();
  ASSERT_TRUE(s);
  // Commits the live session, so that the query in the case list and the checks on the pool can
  // see it.
  Begin();
  // One second in the past is enough, as the time-outs must lie after the current time. Each row
  // has just one time-out set and the other null, so that only the one under test can refuse it.
  Exec("insert into app.t_sessions (cookie_value, idle_timeout_on, life_timeout_on, user_name, auth_type) values"
       " (app.f_cookie_hash('idle'), now() at time zone 'utc' - interval '1 second', null, 'nobody', 'CUSTOM'),"
       " (app.f_cookie_hash('old'), null, now() at time zone 'utc' - interval '1 second', 'nobody', 'CUSTOM')");
  Exec("insert into app.t_sessions (cookie_value, user_name, auth_type, is_dev) values"
       " (app.f_cookie_hash('dev'), 'DEV', 'CUSTOM', true)");
  // The last case offers the text stored in the table. It is hashed once more on lookup and so
  // matches no row: reading the table does not give a usable cookie.
  struct Case {
    const char* name;
    std::string cookie;
  } cases[] = {
      {"unknown cookie", "dead"},
      {"empty cookie", ""},
      {"idle time-out passed", "idle"},
      {"life time-out passed", "old"},
      {"builder session", "dev"},
      {"cookie hash instead of the cookie", Query("select app.f_cookie_hash($1)", {s->cookie_value}).value(0, 0)},
  };
  for (const auto& c : cases) {
    auto st = CheckSession(rq_, c.cookie, *pool_);
    ASSERT_ERROR_TEXT(st, "Not Authorized") << c.name;
    EXPECT_TRUE(IsNotAuthorized(st.error())) << c.name;
  }
  // The live cookie still passes after all the refusals, so these came from the cookies and not
  // from a check that refuses everything.
  EXPECT_OK(CheckSession(rq_, s->cookie_value, *pool_));
  // An error made elsewhere with the same words is not taken for the refusal, so callers have to
  // ask IsNotAuthorized rather than compare texts.
  EXPECT_FALSE(IsNotAuthorized(common::Error::New("Not Authorized"))) << "identity, not text";
}

// OpenSession checks like CheckSession: every dead cookie is refused, and
// the refusal leaves the request's transaction usable.
TEST_F(SessionTest, OpenSessionRefusesWhatTheCheckRefuses) {
  auto s = Create();
  ASSERT_TRUE(s);
  s->Put("P1_NAME", "Ann");
  ASSERT_OK(s->Commit(rq_, *tx_));
  Begin();
  Exec("insert into app.t_sessions (cookie_value, idle_timeout_on, life_timeout_on, user_name, auth_type) values"
       " (app.f_cookie_hash('idle'), now() at time zone 'utc' - interval '1 second', null, 'nobody', 'CUSTOM'),"
       " (app.f_cookie_hash('old'), null, now() at time zone 'utc' - interval '1 second', 'nobody', 'CUSTOM')");
  Exec("insert into app.t_sessions (cookie_value, user_name, auth_type, is_dev) values"
       " (app.f_cookie_hash('dev'), 'DEV', 'CUSTOM', true)");
  // The same dead cookies as for CheckSession, so that the two ways to check a session cannot
  // drift apart unnoticed.
  struct Case {
    const char* name;
    std::string cookie;
  } cases[] = {
      {"unknown cookie", "dead"},
      {"empty cookie", ""},
      {"idle time-out passed", "idle"},
      {"life time-out passed", "old"},
      {"builder session", "dev"},
      {"cookie hash instead of the cookie", Query("select app.f_cookie_hash($1)", {s->cookie_value}).value(0, 0)},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so a call that leaves the flag untouched fails
    // the test.
    bool read_failed = true;
    auto opened = OpenSession(rq_, c.cookie, *tx_, &read_failed);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_TRUE(IsNotAuthorized(opened.error())) << c.name << ": " << opened.error().text();
    // False means that the check itself refused the cookie; the flag is true when the check passed
    // and reading the session failed.
    EXPECT_FALSE(read_failed) << c.name;
  }
  bool read_failed = true;
  // Runs in the transaction that has just seen six refusals. Had one of them been an SQL error,
  // PostgreSQL would reject every later statement here.
  auto live = OpenSession(rq_, s->cookie_value, *tx_, &read_failed);
  ASSERT_OK(live);
  EXPECT_FALSE(read_failed);
  EXPECT_EQ((*live)->id, s->id);
  EXPECT_EQ((*live)->salt, s->salt);
  EXPECT_EQ((*live)->user_name, "nobody");
  EXPECT_EQ((*live)->Values(), s->Values());
}

// The idle time-out moves forward only when it is more than a minute behind
// (never past the life time-out); within the margin the row is not written.
TEST_F(SessionTest, OpenSessionRefreshesTheIdleTimeoutOutsideTheMargin) {
  // The cases count on an idle interval of one hour. The target is the earlier of now + 60 minutes
  // and the life time-out, and the row moves if it is more than a minute behind. Stored 59:30 is
  // not behind 59:00, so it stays; 58:00 is, so it moves to 60:00. With a life time-out at 10
  // minutes the target is 10: a stored 5 is less than 9 and moves to 10, a stored 10 stays.
  struct Case {
    const char* name;
    const char* idle;  // SQL for idle_timeout_on; "now" is the UTC time of the check
    const char* life;
    bool written;
    const char* want;  // SQL the stored and read idle time-out equals afterwards
  } cases[] = {
      {"within the margin", "now + interval '1 hour' - interval '30 seconds'", "null", false,
       "now + interval '1 hour' - interval '30 seconds'"},
      {"beyond the margin", "now + interval '1 hour' - interval '2 minutes'", "null", true, "now + interval '1 hour'"},
      {"near its end", "now + interval '1 second'", "null", true, "now + interval '1 hour'"},
      {"capped by the life time-out", "now + interval '5 minutes'", "now + interval '10 minutes'", true,
       "now + interval '10 minutes'"},
      {"at the life time-out", "now + interval '10 minutes'", "now + interval '10 minutes'", false,
       "now + interval '10 minutes'"},
      {"no idle time-out", "null", "now + interval '10 minutes'", false, "null"},
  };
  for (const auto& c : cases) {
    // Leaves a single row per case, so the queries below need no condition. The case before was
    // committed by Begin(), so no lock is left to wait for.
    Exec("delete from app.t_sessions");
    // One instant for the set-up and the check: the transaction's now().
    const std::string now = tx_->QueryRow(rq_.ctx, "select (now() at time zone 'UTC')::text")->Get(0).value();
    // Puts the fixed instant in place of each "now", so "now + interval '1 hour'" becomes a quoted
    // timestamp plus the interval. The loop ends because the inserted text does not contain "now"
    // itself.
    auto sql = [&](std::string_view e) {
      std::string out(e);
      for (size_t at; (at = out.find("now")) != std::string::npos;) {
        out.replace(at, 3, "'" + now + "'::timestamp");
      }
      return out;
    };
    Exec("insert into app.t_sessions (cookie_value, idle_timeout_on, life_timeout_on, user_name, auth_type) values"
         " (app.f_cookie_hash('c'), " + sql(c.idle) + ", " + sql(c.life) + ", 'nobody', 'CUSTOM')");
    // PostgreSQL gives a row a new xmin whenever a transaction updates it, so comparing xmin shows
    // a write even if the time-out came out the same.
    const std::string before = Query("select xmin::text from app.t_sessions").value(0, 0);
    auto opened = OpenSession(rq_, "c", *tx_);
    ASSERT_OK(opened) << c.name;
    // Commits the move, if there was one, so that Query can see it from its own connection.
    Begin();
    auto want = Query("select (" + sql(c.want) + ")::text, idle_timeout_on::text, xmin::text from app.t_sessions");
    ASSERT_EQ(want.rows(), 1) << c.name;
    EXPECT_EQ(want.value(0, 1), want.value(0, 0)) << c.name << ": stored";
    EXPECT_EQ(want.value(0, 2) != before, c.written) << c.name << ": written";
    // A null time-out is never less than the target, so the row is left alone and the session
    // reports no idle time-out.
    if (want.is_null(0, 0)) {
      EXPECT_FALSE((*opened)->idle_timeout.has_value()) << c.name;
    } else {
      // The session's times count whole seconds, so the fraction of the expected time is dropped
      // before comparing.
      auto read = Query("select floor(extract(epoch from (" + sql(c.want) + ")))::bigint::text");
      EXPECT_EQ((*opened)->idle_timeout->time_since_epoch().count(), std::stoll(read.value(0, 0))) << c.name;
    }
  }
}

// A session row that another transaction is moving is not waited for: the
// check goes on with the time-out as it stands.
TEST_F(SessionTest, OpenSessionDoesNotWaitForAnotherRefresh) {
  // Ten minutes is far behind the target of one hour, so without the lock this row would be moved;
  // an unchanged time-out can then only come from the skipped lock.
  Exec("insert into app.t_sessions (cookie_value, idle_timeout_on, life_timeout_on, user_name, auth_type) values"
       " (app.f_cookie_hash('c'), now() at time zone 'UTC' + interval '10 minutes', null, 'nobody', 'CUSTOM')");
  const std::string stored = Query("select idle_timeout_on::text from app.t_sessions").value(0, 0);
  // The transaction stays open on the fixture's own connection and keeps the row locked while
  // OpenSession runs. If OpenSession waited for the lock, the test would hang, since the rollback
  // comes after it.
  Exec("begin; select 1 from app.t_sessions for no key update");
  auto opened = OpenSession(rq_, "c", *tx_);
  // Comes before the assertion, so that a failure does not leave the lock held during tear-down.
  Exec("rollback");
  ASSERT_OK(opened);
  Begin();
  EXPECT_EQ(Query("select idle_timeout_on::text from app.t_sessions").value(0, 0), stored);
}

TEST_F(SessionTest, SessionWithoutSaltIsNotAuthorized) {
  // The table normally rules out both rows, so its constraint and its not-null rule have to go
  // before they can be inserted.
  Exec("alter table app.t_sessions drop constraint t_sessions_salt_ck;"
       "alter table app.t_sessions alter column salt drop not null;"
       "insert into app.t_sessions (cookie_value, user_name, salt, auth_type) values"
       " (app.f_cookie_hash('empty'), 'nobody', ''::bytea, 'CUSTOM'),"
       " (app.f_cookie_hash('null'), 'nobody', null, 'CUSTOM')");
  for (const char* cookie : {"empty", "null"}) {
    auto s = GetSession(rq_, cookie, *tx_);
    ASSERT_FALSE(s.has_value()) << cookie;
    EXPECT_TRUE(IsNotAuthorized(s.error())) << cookie << ": " << s.error().text();
    // The check passes; the read refuses.
    bool read_failed = false;
    // Here the flag must turn true: the row meets all conditions of kOpenSession, and the refusal
    // comes from the salt found while reading it.
    auto opened = OpenSession(rq_, cookie, *tx_, &read_failed);
    ASSERT_FALSE(opened.has_value()) << cookie;
    EXPECT_TRUE(IsNotAuthorized(opened.error())) << cookie << ": " << opened.error().text();
    EXPECT_TRUE(read_failed) << cookie;
  }
}

TEST_F(SessionTest, ClearPageState) {
  MakePages();
  auto s = Create();
  ASSERT_TRUE(s);
  // Two values belong to items of page 3, one to an item of page 4 and one to no item, so the test
  // shows both what is cleared and what is kept.
  s->Put("P3_A", "a");
  s->Put("P3_B", "b");
  s->Put("P4_A", "other page");
  s->Put("FREE", "no item");
  ASSERT_OK(s->Commit(rq_, *tx_));
  const Values saved = s->Values();

  // Not a page number: nothing happens, no error.
  for (const char* num : {"abc", "", "3x", " 3", "3.0", "0x3", "99999999999", "+-3"}) {
    auto st = s->ClearPageState(rq_, num, *tx_);
    EXPECT_OK(st) << num;
    EXPECT_EQ(s->Values(), saved) << num;
  }
  // A valid number without a page matches no items and clears nothing.
  EXPECT_OK(s->ClearPageState(rq_, "5", *tx_)) << "a page that does not exist";
  EXPECT_EQ(s->Values(), saved);

  auto st = s->ClearPageState(rq_, "3", *tx_);
  ASSERT_OK(st);
  // Get gives an empty text for a missing name, so only Has can tell a cleared value from an empty
  // one.
  EXPECT_EQ(s->Get("P3_A"), "");
  EXPECT_FALSE(s->Has("P3_A"));
  EXPECT_FALSE(s->Has("P3_B"));
  EXPECT_EQ(s->Get("P4_A"), "other page");
  EXPECT_EQ(s->Get("FREE"), "no item");

  Begin();
  // The session was not saved after the clearing, so the rows can only have been deleted by
  // ClearPageState itself, in the transaction that Begin() has committed.
  auto loaded = Load(s->cookie_value);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Values(), s->Values()) << "the rows are gone in the repository too";
}

// Sets up one session to keep, one to end, and two that must survive for different reasons:
// another user's, and a developer session of the same user.
TEST_F(SessionTest, AcquireExclusiveEndsTheUsersOtherRuntimeSessions) {
  auto mine = Create("ALICE");
  auto other = Create("ALICE");
  auto bob = Create("BOB");
  ASSERT_TRUE(mine && other && bob);
  std::string dev = Query("select app.f_create_session('ALICE', 'CUSTOM', true)").value(0, 0);
  Begin();

  auto st = mine->AcquireExclusive(rq_, *tx_);
  ASSERT_OK(st);
  Begin();
  // Booleans arrive as t or f and false sorts first, so "ALICEft" reads: not a developer session,
  // and the one that asked. "ALICEtf" is the developer session.
  auto left = Query("select user_name, is_dev, cookie_value = app.f_cookie_hash($1) as mine"
                    " from app.t_sessions order by user_name, is_dev",
                    {mine->cookie_value});
  ASSERT_EQ(left.rows(), 3);
  EXPECT_EQ(left.value(0, "user_name") + left.value(0, "is_dev") + left.value(0, "mine"), "ALICEft");
  EXPECT_EQ(left.value(1, "user_name") + left.value(1, "is_dev") + left.value(1, "mine"), "ALICEtf");
  EXPECT_EQ(left.value(2, "user_name"), "BOB");
}

TEST_F(SessionTest, RefusedRequestValues) {
  MakePages();
  struct Case {
    const char* name;
  } cases[] = {
      {"SESSION"},           {"session"},           {"APP_USER"},          {"app_user"},
      {"App_User_Groups"},   {"oidc_state"},        {"OIDC_AUTH_ID"},      {"oidc_pkce"},
      {"after_login_url"},   {"PAGE_ID"},           {"page_id"},           {"cgi_forwarded_for"},
      {"CGI_FORWARDED_IP"},  {"cgi_real_ip"},
      {"P1_SECRET"},  // protection level "R"
      {"p1_secret"},
  };
  for (const auto& c : cases) {
    // A session built in memory is enough, as only the protection levels are read from the
    // database. APP_USER is set beforehand to show that a refused request cannot overwrite it.
    Session s;
    s.Put(kAppUser, "ALICE");
    auto st = s.SetRequestValues(rq_, {{c.name, "MALLORY"}}, *tx_);
    ASSERT_ERROR_TEXT(st, "Session state protection violation") << c.name;
    EXPECT_EQ(s.Values(), (Values{{"APP_USER", "ALICE"}})) << c.name;
    // The same refusal for a name offered without a value (a file field).
    EXPECT_ERROR_TEXT(CheckRequestNames(rq_, {"P1_NAME", c.name}, *tx_), "Session state protection violation")
        << c.name;
  }
  // Names without an item pass, as does an item of level "U". "page" passes although PAGE_ID is
  // refused, so reserved names are matched whole and not by their beginning.
  EXPECT_OK(CheckRequestNames(rq_, {"p1_name", "P3_B", "page"}, *tx_));
}

TEST_F(SessionTest, AcceptedRequestValuesAreStoredUnderUpperCaseNames) {
  MakePages();
  Session s;
  // Only names change; values keep their case and outer spaces, and an empty value is stored.
  // Upper-casing covers letters beyond ASCII, and the last name shows that a letter with a
  // separate title-case form takes that form.
  auto st = s.SetRequestValues(rq_,
                               {{"p1_name", "  Mixed Case  "},
                                {"page", "3"},
                                {"P3_B", "level U"},
                                {"request", ""},
                                {"p1_ñame", "n"},
                                {"ǆ", "title case"}},
                               *tx_);
  ASSERT_OK(st);
  EXPECT_EQ(s.Values(), (Values{{"P1_NAME", "  Mixed Case  "},
                                {"PAGE", "3"},
                                {"P3_B", "level U"},
                                {"REQUEST", ""},
                                {"P1_ÑAME", "n"},
                                {"ǅ", "title case"}}));
}

// Fails every statement, counting them.
class CountingExecutor : public common::pg::Executor {
 public:
  int calls = 0;

 protected:
  // The callback is not run, so nothing reaches a database. A caller that stops at the first error
  // counts 1 however many statements it had in mind; the count tells whether it sent something,
  // not how much.
  common::Status WithConn(const common::Context&, const std::function<common::Status(common::pg::Conn&)>&) override {
    ++calls;
    return common::Err("no statement expected");
  }
};

TEST(SessionRequestValuesTest, NoValuesRunNoQuery) {
  CountingExecutor db;
  RequestScope rq;
  Session s;
  EXPECT_OK(s.SetRequestValues(rq, {}, db));
  EXPECT_EQ(db.calls, 0);
  // The counterpart of the check above: with one value the protection levels have to be looked up,
  // which shows that the 0 was not due to an executor that is never asked.
  EXPECT_FALSE(s.SetRequestValues(rq, {{"A", "1"}}, db)) << "the executor is in use otherwise";
  EXPECT_EQ(db.calls, 1);
}

// A session whose values are those the repository holds saves with no
// statement; any change saves them all.
TEST_F(SessionTest, UnchangedValuesSendNoStatement) {
  MakePages();
  auto created = Create();
  ASSERT_TRUE(created);
  {
    // The executor makes this save fail, so nothing is stored and the values still count as
    // unsaved for the real Commit below.
    CountingExecutor db;
    (void)created->Commit(rq_, db);
    EXPECT_EQ(db.calls, 1) << "a new session's APP_USER is not stored yet";
  }
  created->Put("P3_A", "a");
  ASSERT_OK(created->Commit(rq_, *tx_));
  {
    CountingExecutor db;
    EXPECT_OK(created->Commit(rq_, db)) << "saved just now";
    EXPECT_EQ(db.calls, 0);
  }
  Begin();
  const std::string cookie = created->cookie_value;

  // The comparison is between contents, not a flag set by Put or Remove: changes that cancel out
  // send nothing, while an emptied value differs from the stored one and does.
  const struct {
    const char* name;
    std::function<void(Session&)> change;
    bool writes;
  } cases[] = {
      {"nothing", [](Session&) {}, false},
      {"a value put again", [](Session& s) { s.Put("P3_A", "a"); }, false},
      {"put and taken back",
       [](Session& s) {
         s.Put("NEW", "n");
         s.Remove("NEW");
       },
       false},
      {"SESSION put again", [&](Session& s) { s.Put(kSession, cookie); }, false},
      {"a value changed", [](Session& s) { s.Put("P3_A", "b"); }, true},
      {"a value emptied", [](Session& s) { s.Put("P3_A", ""); }, true},
      {"a value added", [](Session& s) { s.Put("FREE", "x"); }, true},
      {"a value removed", [](Session& s) { s.Remove("P3_A"); }, true},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh load. The failing executor keeps the stored rows as they are,
    // so no case affects the next.
    auto loaded = Load(cookie);
    ASSERT_TRUE(loaded) << c.name;
    c.change(*loaded);
    CountingExecutor db;
    (void)loaded->Commit(rq_, db);
    EXPECT_EQ(db.calls, c.writes ? 1 : 0) << c.name;
  }

  // A row named SESSION, which older runtimes stored, goes with the next
  // save.
  Exec(fmt::format("insert into app.t_session_values (id_session, item_name, item_value) values ({}, 'SESSION', 'x')",
                   created->id.value_or(0)));
  {
    auto stale = Load(cookie);
    ASSERT_TRUE(stale);
    CountingExecutor db;
    (void)stale->Commit(rq_, db);
    EXPECT_EQ(db.calls, 1) << "a stale SESSION row";
  }
  // Takes the stale row away again, since it would make the next save send a statement and spoil
  // the count of 0 below.
  Exec("delete from app.t_session_values where item_name = 'SESSION'");

  // The rows a page's clearing deleted are gone from both sides: nothing
  // is left to save, and the next load agrees.
  auto loaded = Load(cookie);
  ASSERT_TRUE(loaded);
  ASSERT_OK(loaded->ClearPageState(rq_, "3", *tx_));
  CountingExecutor db;
  EXPECT_OK(loaded->Commit(rq_, db));
  EXPECT_EQ(db.calls, 0);
  Begin();
  auto again = Load(cookie);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Values(), (Values{{"APP_USER", "nobody"}, {"SESSION", cookie}}));
}

TEST_F(SessionTest, DebugLinesNameItemsButNeverValues) {
  // Debug lines have to be switched on first, otherwise the search for leaked values would pass on
  // an empty log.
  rq_.diag->SetDebug("DEBUG");
  Session s;
  // In map order: A_PASSWORD is taken, then APP_USER refused.
  auto st = s.SetRequestValues(rq_, {{"a_password", "hunter2"}, {"app_user", "s3cret"}}, *tx_);
  ASSERT_FALSE(st);
  // Joins all lines of this view into one text, so that a value is found in whichever line it
  // might appear.
  auto log = Query("select string_agg(message, '|' order by id) from debug.t_log where view_id = $1",
                   {std::to_string(rq_.diag->view_id())});
  const std::string text = log.value(0, 0);
  EXPECT_NE(text.find("Session state violation: APP_USER"), std::string::npos) << text;
  EXPECT_NE(text.find("A_PASSWORD"), std::string::npos) << text;
  // A refusal does not take back what was accepted before it: names are handled in map order, and
  // A_PASSWORD sorts before APP_USER.
  EXPECT_EQ(s.Get("A_PASSWORD"), "hunter2");
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST(SessionCookieTest, Attributes) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    std::optional<Timestamp> life;
    bool secure;
    std::string want;
  } cases[] = {
      {"life time-out as UTC", sys_days(2026y / February / 1) + 10h, false,
       "session=abc; Path=/muro; Expires=Sun, 01 Feb 2026 10:00:00 GMT; HttpOnly; SameSite=Lax"},
      {"no life time-out: a browser-session cookie", std::nullopt, false,
       "session=abc; Path=/muro; HttpOnly; SameSite=Lax"},
      {"served over HTTPS", std::nullopt, true, "session=abc; Path=/muro; HttpOnly; Secure; SameSite=Lax"},
  };
  for (const auto& c : cases) {
    // Whether cookies are marked Secure is a setting outside the session, so each case sets it
    // anew.
    SetCookieSecure(c.secure);
    Session s;
    s.cookie_value = "abc";
    s.life_timeout = c.life;
    common::http::Response resp;
    s.WriteCookie(resp, "/muro");
    // Compares the full list of headers, so a second Set-Cookie would fail as well as a wrong one.
    EXPECT_EQ(resp.headers.Values("Set-Cookie"), std::vector<std::string>{c.want}) << c.name;
  }
  // Puts the setting back to false, so that it does not carry over to later tests in the same
  // process.
  SetCookieSecure(false);
}

TEST_F(SessionTest, CookieExpiresAtTheStoredLifeTimeout) {
  auto s = Create();
  ASSERT_TRUE(s);
  // The update comes from another connection and would match no row while the session is
  // uncommitted.
  Begin();
  // The fraction of a second must not show in the header, which has whole seconds only. The date
  // may lie in the past, because Load does not check time-outs.
  Exec("update app.t_sessions set life_timeout_on = '2026-02-01 10:00:00.654321'");
  auto loaded = Load(s->cookie_value);
  ASSERT_TRUE(loaded);
  common::http::Response resp;
  loaded->WriteCookie(resp, "/muro");
  EXPECT_NE(resp.headers.Get("Set-Cookie").find("; Path=/muro; Expires=Sun, 01 Feb 2026 10:00:00 GMT;"),
            std::string::npos)
      << resp.headers.Get("Set-Cookie");
}

}  // namespace
}  // namespace muro::session
