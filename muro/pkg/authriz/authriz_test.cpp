/*
 * Checks what IsAuthorized answers, how often it evaluates a condition and what it leaves in the
 * repository. Most conditions advance a sequence, so the difference between two readings of it
 * counts the evaluations. Begin stands for the start of a request: it gives a new page cache and
 * new transactions, while the session and the connection are shared by the whole test. An answer
 * reused by a later request must therefore have come through a committed repository row.
 */
#include "muro/pkg/authriz/authriz.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/session/session.h"

namespace muro::authriz {
namespace {

// The region and the item share this id, so separate answers for them prove that the kind is part
// of the key.
constexpr const char* kRegionId = "10000000-0000-4000-8000-000000000001";

// What one request carries: its page cache, its data-source transactions
// and its repository transaction.
struct Request {
  explicit Request(const ds::Sources* sources) : txs(sources) {}
  ds::TxMap txs;
  AuthzPageCache authz;
  std::unique_ptr<common::pg::Tx> tx;
  // Holds pointers to txs and authz of the same object, so a Request must stay where it was built.
  // Begin creates it on the heap and hands out the owner.
  RequestScope rq;
};

class AuthorizeTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = Register(ds::dstest::SourceRow("main"), Ds1());
    // Request transactions run on this connection. A failed connect becomes a null pointer, which
    // the next line reports.
    conn_ = common::pg::Conn::Connect(ctx_, {{"dbname", dbname()}}).value_or(nullptr);
    ASSERT_NE(conn_, nullptr);
    // The session needs a real id: with a NULL one the lookup of stored answers would match no
    // row, and the session modes would evaluate every time.
    auto s = Query("insert into app.t_sessions (cookie_value, auth_type) values ('c1', 'CUSTOM') returning id");
    session_.id = std::stoll(s.value(0, 0));
  }

  std::unique_ptr<Request> Begin() {
    auto r = std::make_unique<Request>(&sources_);
    auto tx = conn_->Begin(ctx_);
    EXPECT_OK(tx);
    // The ASSERT macros cannot be used in a function that returns a value, so a failure comes back
    // as null and the callers assert on it.
    if (!tx) return nullptr;
    r->tx = std::make_unique<common::pg::Tx>(std::move(*tx));
    r->rq = RequestScope{ctx_, nullptr, &r->txs, &r->authz, nullptr, &runtime_};
    return r;
  }

  // Inserts a scheme and returns its id. `caching` NULL when std::nullopt.
  int64_t Scheme(const std::optional<std::string>& type, const std::optional<std::string>& code,
                 const std::optional<std::string>& caching, int source, const std::string& input = "{}") {
    // The error message is full of percent signs, so a use of it as a format would show up in the
    // comparisons. A failed insert gives the id -1.
    auto r = Query("insert into app.t_authorization_schemes (name, source, input, error_message, id_source, caching, "
                   "schema_type) values ('s', $1, $2, 'Denied: 100% %s %v', $3, $4, $5) returning id",
                   {code, input, std::to_string(source), caching, type});
    return r.ok() ? std::stoll(r.value(0, 0)) : -1;
  }

  // Evaluations of the counting conditions so far.
  int Evaluations() {
    // A new sequence already has last_value 1 while is_called is false, so last_value alone would
    // read 1 both before and after the first evaluation. With the case it reads 0 and then 1.
    // nextval is not undone by a rollback, so evaluations of rolled back requests count too.
    return std::stoi(ValueIn(Ds1(), "select case when is_called then last_value else 0 end from init_seq"));
  }

  // Cache keys the repository holds for the scheme.
  std::string StoredKeys(int64_t scheme) {
    // string_agg gives NULL when there are no rows, and coalesce makes that an empty text. An
    // entry reads like "g/0=t", and the ordering makes the text comparable when there are several.
    return Query("select coalesce(string_agg(concat(cmp_type, '/', cmp_id, '=', result), ',' "
                 "order by cmp_type, cmp_id), '') from app.t_session_authz where id_authz = $1",
                 {std::to_string(scheme)})
        .value(0, 0);
  }

  int source_ = 0;
  session::Session session_;
  std::unique_ptr<common::pg::Conn> conn_;
};

// Each request asks for a region twice and for an item with the same id
// once; the second request comes after the first committed.
TEST_F(AuthorizeTest, CachingModesAcrossRequestsAndComponents) {
  struct Case {
    const char* name;
    std::optional<std::string> caching;
    // Out of three calls. ONCE_PER_PAGE has one key for all three, so it evaluates once in either
    // request. ONCE_PER_COMP has one key for the region and one for the item: two evaluations at
    // first, then none, as both rows are stored.
    int first_request;   // evaluations
    int second_request;
    std::string stored;  // per result placeholder R
  } cases[] = {
      {"never", "NEVER", 3, 3, ""},
      {"null mode", std::nullopt, 3, 3, ""},
      {"lower-case mode is not recognised", "once_per_session", 3, 3, ""},
      {"once per session", "ONCE_PER_SESSION", 1, 0, "g/0=R"},
      {"once per page", "ONCE_PER_PAGE", 1, 1, ""},
      {"once per component: kind and id form the key", "ONCE_PER_COMP", 2, 0, "ITEM/" + std::string(kRegionId) +
                                                                                 "=R,REGION/" + kRegionId + "=R"},
  };
  const Component region{kRegionId, "REGION"};
  const Component item{kRegionId, "ITEM"};
  for (bool result : {true, false}) {
    for (const Case& c : cases) {
      std::string name = std::string(c.name) + (result ? " (yes)" : " (no)");
      // An ascending sequence that starts at 1 is above 0 and not below it, so the two conditions
      // give a fixed yes and no while both advance the counter.
      int64_t scheme = Scheme("SQL_EXPRESSION", result ? "nextval('init_seq') > 0" : "nextval('init_seq') < 0",
                              c.caching, source_);
      for (int request : {1, 2}) {
        auto r = Begin();
        ASSERT_NE(r, nullptr);
        int before = Evaluations();
        for (const Component* comp : {&region, &region, &item}) {
          auto a = IsAuthorized(r->rq, scheme, *comp, session_, *r->tx);
          ASSERT_OK(a) << name;
          EXPECT_EQ(a->authorized, result) << name;
          EXPECT_EQ(a->message, std::optional<std::string>("Denied: 100% %s %v")) << name;
        }
        EXPECT_EQ(Evaluations() - before, request == 1 ? c.first_request : c.second_request)
            << name << ", request " << request;
        // The answers were written in this transaction, so the second request can find them only
        // after the commit.
        ASSERT_OK(r->tx->Commit(ctx_));
      }
      std::string stored = c.stored;
      // Ends because a replaced "=R" does not come back. Searching with the equals sign leaves the
      // R of "REGION" alone.
      for (size_t at; (at = stored.find("=R")) != std::string::npos;) stored.replace(at, 2, result ? "=t" : "=f");
      EXPECT_EQ(StoredKeys(scheme), stored) << name;
    }
  }
}

TEST_F(AuthorizeTest, AnswersStoredByARolledBackRequestAreForgotten) {
  int64_t scheme = Scheme("SQL_EXPRESSION", "nextval('init_seq') > 0", "ONCE_PER_SESSION", source_);
  int before = Evaluations();
  for (int i = 0; i < 2; ++i) {
    auto r = Begin();
    ASSERT_NE(r, nullptr);
    auto a = IsAuthorized(r->rq, scheme, std::nullopt, session_, *r->tx);
    ASSERT_OK(a);
    ASSERT_OK(r->tx->Rollback(ctx_));
  }
  // The rollback takes the stored row with it, so the second request misses and evaluates again:
  // 2, where the same mode with commits needs 1.
  EXPECT_EQ(Evaluations() - before, 2);
}

// Without a component the key falls back to "g" and "0", the same as for ONCE_PER_SESSION, so the
// second request finds the row of the first.
TEST_F(AuthorizeTest, PerComponentWithoutComponentIsSessionWide) {
  int64_t scheme = Scheme("SQL_EXPRESSION", "nextval('init_seq') > 0", "ONCE_PER_COMP", source_);
  int before = Evaluations();
  for (int i = 0; i < 2; ++i) {
    auto r = Begin();
    ASSERT_NE(r, nullptr);
    ASSERT_OK(IsAuthorized(r->rq, scheme, std::nullopt, session_, *r->tx));
    ASSERT_OK(r->tx->Commit(ctx_));
  }
  EXPECT_EQ(Evaluations() - before, 1);
  EXPECT_EQ(StoredKeys(scheme), "g/0=t");
}

TEST_F(AuthorizeTest, NoSchemeTouchesNothing) {
  auto r = Begin();
  ASSERT_NE(r, nullptr);
  ASSERT_OK(r->tx->Commit(ctx_));  // any statement would now fail
  // Carries neither data-source transactions nor a page cache, so the call has to answer without
  // them.
  RequestScope bare{ctx_};
  auto a = IsAuthorized(bare, std::nullopt, Component{"x", "BUTTON"}, session_, *r->tx);
  ASSERT_OK(a);
  EXPECT_TRUE(a->authorized);
  EXPECT_EQ(a->message, std::nullopt);
}

TEST_F(AuthorizeTest, SchemeWithoutConditionTypeAuthorizes) {
  // With the condition type NULL the check holds, whatever the code, and the scheme's message
  // still comes along with the yes.
  int64_t scheme = Scheme(std::nullopt, std::nullopt, "NEVER", source_);
  auto r = Begin();
  ASSERT_NE(r, nullptr);
  auto a = IsAuthorized(r->rq, scheme, Component{"x", "BUTTON"}, session_, *r->tx);
  ASSERT_OK(a);
  EXPECT_TRUE(a->authorized);
  EXPECT_EQ(a->message, std::optional<std::string>("Denied: 100% %s %v"));
}

TEST_F(AuthorizeTest, ConditionSeesTheSessionValues) {
  // The input names the session value bound to $1. The mode is NEVER, so each case is evaluated
  // with its own value and not answered from the one before.
  int64_t scheme = Scheme("EXISTS", "select 1 where $1 = 'yes'", "NEVER", source_, "{P1_X}");
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool want;
  } cases[] = {
      {"matching value", "yes", true},
      {"other value", "no", false},
      {"no value", std::nullopt, false},
  };
  for (const Case& c : cases) {
    if (c.value) {
      session_.Put("P1_X", *c.value);
    } else {
      // The session is shared by the cases, so the "no" left by the case before has to be taken
      // out.
      session_.Remove("P1_X");
    }
    auto r = Begin();
    ASSERT_NE(r, nullptr);
    auto a = IsAuthorized(r->rq, scheme, std::nullopt, session_, *r->tx);
    ASSERT_OK(a) << c.name;
    EXPECT_EQ(a->authorized, c.want) << c.name;
  }
}

// Errors come back unchanged with nothing cached, and leave the repository
// transaction usable.
TEST_F(AuthorizeTest, FailuresAreNotCached) {
  // The row is inserted but not registered with the sources, so the scheme refers to an id that
  // the table knows and the running application does not.
  int unregistered = InsertRow(ds::dstest::SourceRow("unregistered"));
  struct Case {
    const char* name;
    std::string type;
    std::optional<std::string> code;
    int source;
    std::string error;
  } cases[] = {
      {"data source not reachable", "ALWAYS", std::nullopt, unregistered,
       fmt::format("Datasource with internal id {} doesn't exists in app cache", unregistered)},
      {"condition fails", "SQL_EXPRESSION", "fail('boom') = 'x'", source_, "boom"},
  };
  for (const Case& c : cases) {
    // These are the three modes that keep answers, and so the ones in which a failure could leave
    // one behind.
    for (const char* mode : {kOncePerSession, kOncePerPage, kOncePerComp}) {
      std::string name = std::string(c.name) + ", " + mode;
      int64_t scheme = Scheme(c.type, c.code, mode, c.source);
      auto r = Begin();
      ASSERT_NE(r, nullptr);
      auto a = IsAuthorized(r->rq, scheme, Component{"7", "LIST_ITEM"}, session_, *r->tx);
      ASSERT_ERROR_TEXT(a, c.error) << name;
      EXPECT_TRUE(r->authz.empty()) << name;
      // Committed before the repository is looked at, so a row stored despite the error would be
      // kept and found by StoredKeys.
      ASSERT_OK(r->tx->Commit(ctx_)) << name;
      EXPECT_EQ(StoredKeys(scheme), "") << name;
    }
  }
  auto r = Begin();
  ASSERT_NE(r, nullptr);
  // No scheme has this id. The error is compared by identity, which shows that the repository's
  // own error comes through.
  auto missing = IsAuthorized(r->rq, 12345, std::nullopt, session_, *r->tx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(common::pg::NoRows())) << missing.error().text();
}

// On an Oracle data source (the recording fake) the scheme runs through the
// Oracle dialect of the condition, once per component.
TEST_F(AuthorizeTest, OracleSchemeRunsOncePerComponent) {
  auto pool = std::make_shared<common::datasource::RecordingPool>();
  auto fake = std::make_shared<common::datasource::RecordingTx>();
  // Answers each query with a count of 1, which the condition takes as a yes.
  fake->on_query = [](const common::datasource::Call&) -> common::Result<common::datasource::Rows> {
    common::datasource::Rows rows;
    rows.columns = {"COUNT(*)"};
    rows.type_names = {"NUMBER"};
    rows.rows = {{std::optional<std::string>("1")}};
    return rows;
  };
  // One transaction is enough for two requests, since the second finds its answer in the
  // repository and does not open the data source.
  pool->txs.push_back(fake);
  int oracle = InsertRow(ds::dstest::SourceRow("ora"));
  ASSERT_OK(sources_.AddSource(*repo_, pool, "ora", "oracle"));
  int64_t scheme = Scheme("EXISTS", "select 1 from dual where x = :P1_X", "ONCE_PER_COMP", oracle);
  session_.Put("P1_X", "a");
  for (int i = 0; i < 2; ++i) {
    auto r = Begin();
    ASSERT_NE(r, nullptr);
    auto a = IsAuthorized(r->rq, scheme, Component{"U", "GRID_OPER"}, session_, *r->tx);
    ASSERT_OK(a);
    EXPECT_TRUE(a->authorized);
    ASSERT_OK(r->tx->Commit(ctx_));
  }
  ASSERT_EQ(fake->calls.size(), 2u);  // the query, and the rollback as the first request ended
  EXPECT_EQ(fake->calls[0].sql, "SELECT count(*) from dual where EXISTS(select 1 from dual where x = :P1_X)");
  ASSERT_EQ(fake->calls[0].binds.size(), 1u);
  EXPECT_EQ(fake->calls[0].binds[0].name, "P1_X");
  EXPECT_EQ(fake->calls[0].binds[0].value, std::optional<std::string>("a"));
  EXPECT_EQ(StoredKeys(scheme), "GRID_OPER/U=t");
}

}  // namespace
}  // namespace muro::authriz
