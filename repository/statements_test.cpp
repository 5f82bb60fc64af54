// Runs every statement that the servers send to the metadata
// repository against a freshly loaded repository with a small fixture, so that
// a missing column, a misspelt parameter name, a function where a procedure is
// called (or the reverse) and a parameter type that the untyped text values
// cannot reach all fail here rather than in a request. The fixed statements
// that the server sends to PostgreSQL data sources around the developer's SQL
// run here as well.
//
// Each case is one statement text exactly as the server sends it: the
// constant of the statements.h of the package that sends it (or built from
// the constants as that package builds it), with its parameters as the
// untyped texts the server binds. Cases written out as text are statements
// the runtime does not send yet. Statements of a request run
// in a transaction that is rolled back afterwards; those that the server sends
// on the pool outside any transaction run that way here too. Where a caller
// relies on more than the statement running (rows the fixture must yield,
// values read as plain non-null values, the types the reader parses, an answer
// that a later statement must find) the case says so.
//
// The fixture rows are in testdata/fixture.sql, split into blocks; each block
// loads in its own transaction so that one missing table leaves the others in
// place. The fixture creates the sessions through app.f_create_session and
// refers to their ids as ${S} and ${S2}; case parameters may use ${S}, ${S2}
// and ${COOKIE} (the clear cookie of ${S}).

#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/oidc/statements.h"
#include "common/pg/statements.h"
#include "common/testing/test_database.h"
#include "dorv/init/ds/statements.h"
#include "dorv/pkg/app/export_statements.h"
#include "dorv/pkg/services/statements.h"
#include "dorv/pkg/settings/statements.h"
#include "dorv/pkg/user/statements.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/list/statements.h"
#include "dorv/pkg/folder/statements.h"
#include "dorv/pkg/page/statements.h"
#include "dorv/pkg/report/statements.h"
#include "muro/init/ds/statements.h"
#include "muro/pkg/action/statements.h"
#include "muro/pkg/app/statements.h"
#include "muro/pkg/auth/statements.h"
#include "muro/pkg/authriz/statements.h"
#include "muro/pkg/branch/statements.h"
#include "muro/pkg/button/statements.h"
#include "muro/pkg/condition/statements.h"
#include "muro/pkg/da/statements.h"
#include "muro/pkg/diag/statements.h"
#include "muro/pkg/download/statements.h"
#include "muro/pkg/item/statements.h"
#include "muro/pkg/list/statements.h"
#include "muro/pkg/page/comp/statements.h"
#include "muro/pkg/page/statements.h"
#include "muro/pkg/process/rest/statements.h"
#include "muro/pkg/process/statements.h"
#include "muro/pkg/region/breadcrumb/statements.h"
#include "muro/pkg/region/calendar/statements.h"
#include "muro/pkg/region/cards/statements.h"
#include "muro/pkg/region/chart/statements.h"
#include "muro/pkg/region/chat/statements.h"
#include "muro/pkg/region/colstat/statements.h"
#include "muro/pkg/region/grid/statements.h"
#include "muro/pkg/region/htmltext/statements.h"
#include "muro/pkg/region/navigation/statements.h"
#include "muro/pkg/region/report/statements.h"
#include "muro/pkg/region/statements.h"
#include "muro/pkg/region/tiles/statements.h"
#include "muro/pkg/region/tree/statements.h"
#include "muro/pkg/region/wizard/statements.h"
#include "muro/pkg/service/statements.h"
#include "muro/pkg/session/statements.h"
#include "muro/pkg/sql/exec/statements.h"
#include "muro/pkg/validation/statements.h"
#include "muro/pkg/validator/statements.h"

namespace {

using common::testing::Param;

// Fixed ids of the fixture rows (testdata/fixture.sql).
constexpr const char* kPage1 = "00000000-0000-4000-8000-000000000001";
constexpr const char* kPage2 = "00000000-0000-4000-8000-000000000002";
constexpr const char* kFormRegion = "10000000-0000-4000-8000-000000000001";
constexpr const char* kTableRegion = "10000000-0000-4000-8000-000000000002";
constexpr const char* kReportRegion = "10000000-0000-4000-8000-000000000003";
constexpr const char* kGridRegion = "10000000-0000-4000-8000-000000000004";
constexpr const char* kChartRegion = "10000000-0000-4000-8000-000000000005";
constexpr const char* kCalendarRegion = "10000000-0000-4000-8000-000000000006";
constexpr const char* kCardsRegion = "10000000-0000-4000-8000-000000000007";
constexpr const char* kChatRegion = "10000000-0000-4000-8000-000000000008";
constexpr const char* kTilesRegion = "10000000-0000-4000-8000-000000000009";
constexpr const char* kTreeRegion = "10000000-0000-4000-8000-000000000010";
constexpr const char* kWizardRegion = "10000000-0000-4000-8000-000000000011";
constexpr const char* kNavRegion = "10000000-0000-4000-8000-000000000012";
constexpr const char* kCrumbsRegion = "10000000-0000-4000-8000-000000000013";
constexpr const char* kHtmlRegion = "10000000-0000-4000-8000-000000000014";
constexpr const char* kColstatRegion = "10000000-0000-4000-8000-000000000015";
constexpr const char* kDefaultTemplate = "40000000-0000-4000-8000-000000000001";
constexpr const char* kPrivateTemplate = "40000000-0000-4000-8000-000000000002";
constexpr const char* kWorkingCopy = "40000000-0000-4000-8000-000000000004";
constexpr const char* kCondition = "41000000-0000-4000-8000-000000000001";
constexpr const char* kPrimaryGridReport = "60000000-0000-4000-8000-000000000001";
constexpr const char* kGridWorkingCopy = "60000000-0000-4000-8000-000000000003";
constexpr const char* kGridColumn = "61000000-0000-4000-8000-000000000001";
constexpr const char* kGridReportColumn = "62000000-0000-4000-8000-000000000001";
constexpr const char* kGridFilter = "63000000-0000-4000-8000-000000000001";
constexpr const char* kGridHighlight = "64000000-0000-4000-8000-000000000001";
constexpr const char* kOidcAuthentication = "50000000-0000-4000-8000-000000000001";

// What a case expects beyond the statement running without error.
struct Expect {
  // Rows returned, or rows changed by a statement without a result; -1: any.
  int rows = -1;
  // The first row's first value, compared exactly.
  const char* value = nullptr;
  // Values of the first row by position, for readers that read by position.
  std::vector<std::pair<int, const char*>> at = {};
  // Columns the server reads as plain values: non-null in every row.
  std::vector<const char*> not_null = {};
  // Column name to the type the server parses it as (format_type's name;
  // "json|jsonb" accepts either).
  std::vector<std::pair<const char*, const char*>> types = {};
  // The failure the server relies on, as SQLSTATE; the statement must fail.
  const char* sqlstate = nullptr;
  // Sent on the pool, outside a transaction.
  bool on_pool = false;
  // Statements sent first in the same transaction, whatever their outcome:
  // a failing one leaves the transaction aborted, as a failing statement of
  // the developer's would.
  std::vector<std::string_view> before = {};
  // A read that must afterwards, in the same transaction, find the effect:
  // its first value must contain `then_contains`.
  const char* then_sql = nullptr;
  std::vector<Param> then_params = {};
  const char* then_contains = nullptr;
};

struct Case {
  const char* name;
  std::string_view sql;
  std::vector<Param> params;
  Expect expect = {};
};

// One statement's outcome, with the column types the reader would see.
struct Outcome {
  bool ok = false;
  std::string error;
  std::string sqlstate;
  std::vector<std::string> names;
  std::vector<Oid> types;
  std::vector<std::vector<std::optional<std::string>>> rows;
  int changed = 0;

  int Column(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
};

Outcome Send(pg_conn* conn, std::string_view sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  std::string text(sql);
  PGresult* res = PQexecParams(conn, text.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
  Outcome out;
  auto status = PQresultStatus(res);
  out.ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  if (!out.ok) {
    out.error = PQresultErrorMessage(res);
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    out.sqlstate = state == nullptr ? "" : state;
  }
  for (int c = 0; c < PQnfields(res); ++c) {
    out.names.emplace_back(PQfname(res, c));
    out.types.push_back(PQftype(res, c));
  }
  for (int r = 0; r < PQntuples(res); ++r) {
    auto& row = out.rows.emplace_back();
    for (int c = 0; c < PQnfields(res); ++c) {
      if (PQgetisnull(res, r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(PQgetvalue(res, r, c));
      }
    }
  }
  out.changed = std::atoi(PQcmdTuples(res));
  PQclear(res);
  return out;
}

std::string Replace(std::string text, const std::map<std::string, std::string>& tokens) {
  for (const auto& [token, value] : tokens) {
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

struct FixtureBlock {
  std::string name;
  std::string sql;
};

// testdata/fixture.sql beside this file, cut at its "-- block: NAME" lines.
// __FILE__ is relative to the build directory when the compiler is given
// relative paths (ccache's base_dir); CTest runs the test in this folder.
std::vector<FixtureBlock> ReadFixture() {
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "testdata" /
                               "fixture.sql";
  if (!std::filesystem::exists(path)) path = "testdata/fixture.sql";
  if (!std::filesystem::exists(path)) path = "repository/testdata/fixture.sql";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<FixtureBlock> blocks;
  std::string line;
  constexpr std::string_view kMark = "-- block: ";
  while (std::getline(in, line)) {
    if (line.starts_with(kMark)) {
      blocks.push_back({line.substr(kMark.size()), ""});
    } else if (!blocks.empty()) {
      blocks.back().sql += line + "\n";
    }
  }
  return blocks;
}

class RepositoryFixture : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Two sessions of one user, made the way the runtime makes them; the
    // first one's clear cookie is what the browser would send back.
    auto first = Send(db().raw(), "select app.f_create_session($1, $2)", {"ALICE", "CUSTOM"});
    if (first.ok && !first.rows.empty() && first.rows[0][0]) {
      tokens_["${COOKIE}"] = *first.rows[0][0];
      auto id = Send(db().raw(), "select max(id)::text from app.t_sessions", {});
      if (id.ok && id.rows[0][0]) tokens_["${S}"] = *id.rows[0][0];
    } else {
      fixture_errors_.push_back("sessions: " + first.error);
    }
    auto second = Send(db().raw(), "select app.f_create_session($1, $2)", {"ALICE", "CUSTOM"});
    if (second.ok) {
      auto id = Send(db().raw(), "select max(id)::text from app.t_sessions", {});
      if (id.ok && id.rows[0][0]) tokens_["${S2}"] = *id.rows[0][0];
    }
    for (const auto& block : ReadFixture()) {
      auto res = db().ExecScript(Replace(block.sql, tokens_));
      if (!res.ok()) fixture_errors_.push_back(block.name + ": " + res.error());
    }
  }

  std::vector<Param> Bind(const std::vector<Param>& params) const {
    std::vector<Param> out;
    for (const auto& p : params) out.push_back(p ? Param(Replace(*p, tokens_)) : std::nullopt);
    return out;
  }

  std::string TypeName(Oid oid) {
    auto res = Send(db().raw(), "select format_type($1, null)", {std::to_string(oid)});
    return res.ok && !res.rows.empty() && res.rows[0][0] ? *res.rows[0][0] : "?";
  }

  // The fixture blocks that failed to load, as a hint beside a failure.
  std::string FixtureNote() const {
    if (fixture_errors_.empty()) return "";
    std::string note = "\n(fixture blocks that did not load:";
    for (const auto& e : fixture_errors_) note += "\n  " + e;
    return note + ")";
  }

  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    const Expect& e = c.expect;
    if (!e.on_pool) Send(db().raw(), "begin", {});
    for (std::string_view sql : e.before) Send(db().raw(), sql, {});
    Outcome out = Send(db().raw(), c.sql, Bind(c.params));
    if (e.sqlstate != nullptr) {
      EXPECT_FALSE(out.ok) << c.name << ": expected SQLSTATE " << e.sqlstate << "\nin: " << c.sql;
      EXPECT_EQ(out.sqlstate, e.sqlstate) << c.name << ": " << out.error;
    } else {
      ASSERT_TRUE(out.ok) << c.name << ": " << out.error << "in: " << c.sql << FixtureNote();
      int count = out.names.empty() ? out.changed : static_cast<int>(out.rows.size());
      if (e.rows >= 0) {
        EXPECT_EQ(count, e.rows) << c.name << ": rows\nin: " << c.sql << FixtureNote();
      }
      if (e.value != nullptr) {
        ASSERT_FALSE(out.rows.empty()) << c.name << ": no row" << FixtureNote();
        EXPECT_EQ(out.rows[0][0].value_or("<null>"), Replace(e.value, tokens_)) << c.name;
      }
      for (const auto& [col, want] : e.at) {
        ASSERT_FALSE(out.rows.empty()) << c.name << ": no row" << FixtureNote();
        ASSERT_LT(col, static_cast<int>(out.names.size())) << c.name << ": no column " << col;
        EXPECT_EQ(out.rows[0][col].value_or("<null>"), Replace(want, tokens_))
            << c.name << ": column " << col << " (" << out.names[col] << ")";
      }
      for (const char* column : e.not_null) {
        int col = out.Column(column);
        ASSERT_GE(col, 0) << c.name << ": no column " << column;
        for (size_t r = 0; r < out.rows.size(); ++r) {
          EXPECT_TRUE(out.rows[r][col].has_value())
              << c.name << ": " << column << " is null in row " << r;
        }
      }
      for (const auto& [column, want] : e.types) {
        int col = out.Column(column);
        ASSERT_GE(col, 0) << c.name << ": no column " << column;
        std::string got = TypeName(out.types[col]);
        std::string accepted = std::string("|") + want + "|";
        EXPECT_NE(accepted.find("|" + got + "|"), std::string::npos)
            << c.name << ": column " << column << " is " << got << ", the reader wants " << want;
      }
      if (e.then_sql != nullptr) {
        Outcome then = Send(db().raw(), e.then_sql, Bind(e.then_params));
        ASSERT_TRUE(then.ok) << c.name << " (check): " << then.error << "in: " << e.then_sql;
        ASSERT_FALSE(then.rows.empty()) << c.name << " (check): no row\nin: " << e.then_sql;
        std::string got = then.rows[0][0].value_or("<null>");
        EXPECT_NE(got.find(Replace(e.then_contains, tokens_)), std::string::npos)
            << c.name << " (check): " << got << " lacks " << e.then_contains;
      }
    }
    if (!e.on_pool) Send(db().raw(), "rollback", {});
  }

  std::map<std::string, std::string> tokens_;
  std::vector<std::string> fixture_errors_;
};

// Every fixture block loads; a block that does not names the object missing.
TEST_F(RepositoryFixture, Loads) {
  for (const auto& e : fixture_errors_) ADD_FAILURE() << e;
}

class StatementTest : public RepositoryFixture, public ::testing::WithParamInterface<Case> {};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------------------
// Sessions, session values and the session's table state (schema app).

const Case kSessionCases[] = {
    // Session load: the row of the browser's cookie. The lookup goes by the
    // cookie's hash; the clear cookie is what the server binds.
    {"SessionLoad", muro::session::kGetSession,
     {"${COOKIE}"},
     {.rows = 1,
      .not_null = {"id", "auth_type"},
      .types = {{"id", "bigint"},
                {"life_timeout_on", "timestamp without time zone"},
                {"salt", "bytea"}}}},
    // Session load: the session's values.
    {"SessionValuesLoad", muro::session::kGetSessionValues,
     {"${S}"},
     {.rows = 2}},
    // Anonymous session creation on the first visit of a page.
    {"SessionCreate", muro::session::kCreateSession, {"nobody", "CUSTOM"},
     {.rows = 1, .not_null = {"f_create_session"}}},
    // Session creation after an OpenID Connect login.
    {"SessionCreateOidc", muro::session::kCreateSession, {"alice@example.org", "OIDC"},
     {.rows = 1, .not_null = {"f_create_session"}}},
    // Session check of every handler, on the pool.
    {"SessionCheck", muro::session::kCheckSession, {"${COOKIE}"},
     {.rows = 1, .value = "t", .on_pool = true}},
    // Session check with a cookie that has no session.
    {"SessionCheckUnknownCookie", muro::session::kCheckSession, {"no-such-cookie"},
     {.rows = 1, .value = "f", .on_pool = true}},
    // Session check and load of every handler in one statement of the
    // request's transaction.
    {"SessionOpen", muro::session::kOpenSession,
     {"${COOKIE}"},
     {.rows = 1,
      .not_null = {"id", "coalesce", "auth_type"},
      .types = {{"id", "bigint"},
                {"coalesce", "timestamp without time zone"},
                {"life_timeout_on", "timestamp without time zone"},
                {"salt", "bytea"}}}},
    // The same with a cookie that has no session.
    {"SessionOpenUnknownCookie", muro::session::kOpenSession, {"no-such-cookie"}, {.rows = 0}},
    // The values read in the same round trip as the check, by the cookie.
    {"SessionOpenValues", muro::session::kOpenSessionValues, {"${COOKIE}"}, {.rows = 2}},
    {"SessionOpenValuesUnknownCookie", muro::session::kOpenSessionValues, {"no-such-cookie"}, {.rows = 0}},
    // Session save at the end of a request: the values it set as one hstore
    // and the names it cleared; the values it did not change stay.
    {"SessionSave", muro::session::kWriteSessionItems,
     {"${S}", "\"PAGE\"=>\"1\", \"P1_NAME\"=>\"Ann\"", "{}"},
     {.then_sql = "select string_agg(item_name || '=' || coalesce(item_value, ''), ',' order by "
                  "item_name) from app.t_session_values where id_session = $1 and item_name is not "
                  "null",
      .then_params = {"${S}"},
      .then_contains = "APP_USER=ALICE,P1_NAME=Ann,PAGE=1"}},
    {"SessionSaveClears", muro::session::kWriteSessionItems,
     {"${S}", "\"PAGE\"=>\"1\"", "{P1_NAME}"},
     {.then_sql = "select string_agg(item_name || '=' || coalesce(item_value, ''), ',' order by "
                  "item_name) from app.t_session_values where id_session = $1 and item_name is not "
                  "null",
      .then_params = {"${S}"},
      .then_contains = "APP_USER=ALICE,PAGE=1"}},
    // Session save must keep the table state that the table region stored.
    {"SessionSaveKeepsTableState", muro::session::kWriteSessionItems,
     {"${S}", "\"PAGE\"=>\"1\"", "{APP_USER}"},
     {.then_sql = "select v.item_value from app.t_session_values v where v.id_session = $1 and "
                  "v.id_item = $2",
      .then_params = {"${S}", kTableRegion},
      .then_contains = "\"pagination\"=>\"20\""}},
    // Page state clearing when a page is shown with its own number in
    // `clear`: deletes the session's values of the page's items, and only
    // those, and names them for the session in memory. The lookup goes by the
    // cookie's hash.
    {"PageStateClear", muro::session::kClearPageState, {"1", "${COOKIE}"},
     {.rows = 1,
      .value = "P1_NAME",
      .then_sql = "select string_agg(coalesce(item_name, 'state of ' || id_item), ',' order by "
                  "item_name) from app.t_session_values where id_session = $1",
      .then_params = {"${S}"},
      .then_contains = "APP_USER,state of 10000000-0000-4000-8000-000000000002"}},
    // Page state clearing of a page without items of the session.
    {"PageStateClearOtherPage", muro::session::kClearPageState, {"2", "${COOKIE}"},
     {.rows = 0}},
    // Exclusive login: the user's other sessions that are not a developer's,
    // by the session's user name and id.
    {"ExclusiveLoginOthers", muro::session::kOtherSessions, {"ALICE", "${S}"},
     {.rows = 1, .value = "${S2}"}},
    // Exclusive login and logout: the session is deleted.
    {"SessionDelete", muro::session::kDeleteSession, {"${S2}"},
     {.then_sql = "select count(*)::text from app.t_sessions where id = $1",
      .then_params = {"${S2}"},
      .then_contains = "0"}},
    // Session expiry task, every minute on the pool.
    {"SessionExpiryTask", muro::session::kDeleteExpiredSessions, {}, {.on_pool = true}},
    // Submission and page view: the protected items among request values.
    {"ProtectedRequestValues", muro::item::kProtectedItems,
     {"{P1_NAME,P1_ID,NOSUCH}"},
     {.not_null = {"upper"}}},
    // Request values intake: protection levels of the named items.
    {"RequestValuesProtection", muro::session::kItemProtection,
     {"{P1_NAME,P1_ID}"},
     {.types = {{"item_name", "text"}, {"protection_level", "text"}}}},
    // Show page with `clear` holding RP: table regions of the page start at
    // the first row again.
    {"ShowPageResetsTablePaging", muro::service::kResetTablePagination,
     {"${S}", kPage1},
     {.rows = 1}},
    // Table region render: the session's table state.
    {"TableStateRead",
     "select v.item_value from app.t_session_values v where v.id_session = $1 and v.id_item = $2",
     {"${S}", kTableRegion},
     {.rows = 1}},
};
class SessionStatements : public StatementTest {};
TEST_P(SessionStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(App, SessionStatements, ::testing::ValuesIn(kSessionCases), CaseName);

// ---------------------------------------------------------------------------
// Authorization, data sources, settings, token rows, authentications and
// application processes (schema app).

const Case kAppCases[] = {
    // Authorization check: the scheme.
    {"AuthorizationScheme", muro::authriz::kReadScheme,
     {"1"},
     {.rows = 1,
      .not_null = {"id_source"},
      .types = {{"input", "text[]"}, {"id_source", "integer"}}}},
    // Authorization check: the session's cached answers; the key must equal
    // the one the server forms in memory (scheme id, kind, component id).
    {"AuthorizationCacheLoad", muro::authriz::kLoadSessionAnswers,
     {"${S}"},
     {.rows = 1, .value = "1g0", .types = {{"result", "boolean"}}}},
    // Authorization check: storing a fresh answer for a component.
    {"AuthorizationCacheStore", muro::authriz::kStoreAnswer,
     {"${S}", "1", "true", "REGION", kTableRegion},
     {.then_sql = "select string_agg(concat(a.id_authz, a.cmp_type, a.cmp_id) || '=' || "
                  "a.result::text, ',') from app.t_session_authz a where a.id_session = $1",
      .then_params = {"${S}"},
      .then_contains = "1REGION10000000-0000-4000-8000-000000000002=true"}},
    // Authorization check: an empty kind and id are stored as NULL.
    {"AuthorizationCacheStoreNulls", muro::authriz::kStoreAnswer,
     {"${S}", "1", "false", std::nullopt, std::nullopt},
     {.then_sql = "select string_agg(concat(a.id_authz, a.cmp_type, a.cmp_id) || '=' || "
                  "a.result::text, ',') from app.t_session_authz a where a.id_session = $1",
      .then_params = {"${S}"},
      .then_contains = "1=false"}},
    // Authorization check: storing an answer under a key already cached.
    {"AuthorizationCacheStoreAgain", muro::authriz::kStoreAnswer,
     {"${S}", "1", "false", "g", "0"},
     {.then_sql = "select string_agg(concat(a.id_authz, a.cmp_type, a.cmp_id) || '=' || "
                  "a.result::text, ',') from app.t_session_authz a where a.id_session = $1",
      .then_params = {"${S}"},
      .then_contains = "1g0=false"}},
    // Start-up: the data source named in the configuration.
    {"DataSourceRegistration", muro::ds::kSelectSource,
     {"main"},
     {.rows = 1,
      .types = {{"id", "integer"},
                {"init_input", "text[]"},
                {"init_output", "text[]"},
                {"cleanup_input", "text[]"},
                {"cleanup_output", "text[]"}}}},
    // Application settings of every request.
    {"SettingsAll", muro::app::kGetAppSettings, {},
     {.not_null = {"key"}}},
    // One application setting (report server, navigation lists).
    {"SettingOne", muro::app::kGetAppSetting,
     {"APP_NAME"},
     {.rows = 1, .value = "Orders"}},
    // OpenID Connect callback: the token row; it starts active.
    {"OidcTokenRowCreate", common::oidc::kCreateOidcSession,
     {"${S2}", "access", "2030-01-01T10:00:00Z", "2030-01-01T09:00:00+01:00", "refresh",
      "{admin,user}", "{staff}", "keycloak", "300 seconds"},
     {.rows = 1,
      .then_sql = "select is_active::text from app.t_oidc_sessions where session_id = $1",
      .then_params = {"${S2}"},
      .then_contains = "true"}},
    // Logout of an OpenID Connect session: its token row. The logout reads
    // the refresh token and the provider by position.
    {"OidcTokenRowRead", common::oidc::kReadTokenRow, {"${S}"},
     {.rows = 1,
      .at = {{3, "refresh"}, {6, "keycloak"}},
      .types = {{"roles", "text[]"}, {"groups", "text[]"}}}},
    // Show page of an OpenID Connect session: the token's status, on the
    // pool. The fixture's token expired a minute ago, so the upkeep due (read
    // by position) is a refresh.
    {"OidcTokenStatus", common::oidc::kCheckTokenStatus, {"${S}"},
     {.rows = 1,
      .value = "t",
      .at = {{1, "access"}, {2, "refresh"}, {3, "keycloak"}, {5, "refresh"}},
      .types = {{"is_active", "boolean"}},
      .on_pool = true}},
    // Show page of a session without a token row: no row, nothing to check.
    {"OidcTokenStatusWithoutRow", common::oidc::kCheckTokenStatus, {"${S2}"},
     {.rows = 0, .on_pool = true}},
    // Token upkeep: one task per session.
    {"OidcUpkeepLock", common::oidc::kTryUpkeepLock, {"${S}"},
     {.rows = 1, .value = "t"}},
    // Token refresh: the new tokens.
    {"OidcSetToken", common::oidc::kSetToken,
     {"access2", "2030-01-01T10:00:00Z", "2030-01-01T09:59:00Z", "refresh2", "${S}"},
     {.rows = 1}},
    // Token introspection: the answer.
    {"OidcSetIntrospectionResult", common::oidc::kSetIntrospectionResult,
     {"2030-01-01T10:00:00Z", "2030-01-01T09:59:00Z", "{admin}", "{staff,\"a,b\"}", "${S}"},
     {.rows = 1}},
    // Token upkeep: the provider refused the token.
    {"OidcSetInactive", common::oidc::kSetInactive, {"${S}"},
     {.rows = 1}},
    // Login process: the page's authentications.
    {"LoginAuthentications", muro::auth::kPageAuthentications,
     {kPage2},
     {.rows = 2,
      .not_null = {"id", "auth_name", "id_source", "auth_type"},
      .types = {{"auth_code_input", "text[]"},
                {"input_params", "text[]"},
                {"output_params", "text[]"},
                {"condition_first_input", "text[]"},
                {"condition_second_input", "text[]"}}}},
    // OpenID Connect callback: the authentication whose id the pre-login
    // session keeps as text.
    {"OidcCallbackAuthentication", muro::service::kOidcCallbackAuthentication,
     {kOidcAuthentication},
     {.rows = 1, .not_null = {"id_source"}, .types = {{"list_name", "text"}}}},
    // Processes of a page submission: the application's processes.
    {"ApplicationProcesses", muro::process::kAppQuery,
     {"PROCESS", "SAVE"},
     {.rows = 1,
      .not_null = {"id", "process_seq", "id_source"},
      .types = {{"input_parameters", "text[]"},
                {"output_parameters", "text[]"},
                {"condition_first_input", "text[]"},
                {"condition_second_input", "text[]"},
                {"commit_tx", "boolean"},
                {"process_seq", "integer"},
                {"id_source", "integer"},
                {"id_auth", "bigint"}}}},
    // Processes of a page without a request name.
    {"ApplicationProcessesNoRequest", muro::process::kAppQuery,
     {"SHOW", std::nullopt}},
};
class AppStatements : public StatementTest {};
TEST_P(AppStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(App, AppStatements, ::testing::ValuesIn(kAppCases), CaseName);

// ---------------------------------------------------------------------------
// Pages, branches, validations, downloads and page processes (schema page).

const Case kPageCases[] = {
    // Page lookup by number (show page, submission, AJAX actions).
    {"PropsByNum", muro::page::kGetPropsByNum,
     {"1"},
     {.rows = 1,
      .not_null = {"page_mode"},
      .types = {{"page_num", "integer"}, {"is_public", "boolean"}}}},
    // Page id by number.
    {"PageId", muro::page::kGetPageId, {"1"},
     {.rows = 1, .value = kPage1}},
    // The page's own authorization scheme.
    {"PageAuthorization", muro::page::kGetPageAuthorization, {kPage1},
     {.rows = 1, .types = {{"id_auth", "bigint"}}}},
    // The page's script, on the pool.
    {"PageScript", muro::page::kGetPageScript, {"1"},
     {.rows = 1, .on_pool = true}},
    // The page's style, on the pool.
    {"PageCss", muro::page::kGetPageCss, {"1"},
     {.rows = 1, .on_pool = true}},
    // Page model assembly: the page's header.
    {"PageModel", muro::page::comp::kPageSql,
     {kPage1},
     {.rows = 1,
      .types = {{"javascript_file_urls", "text[]"}, {"css_file_urls", "text[]"}}}},
    // Branch to a page by number (logout, login and home redirects).
    {"BranchToPage", muro::branch::kBranchToPage,
     {"2"},
     {.rows = 1, .not_null = {"page_mode", "page_name"}, .types = {{"modal_width", "integer"}}}},
    // Branch to a link without page digits: the lookup must fail.
    {"BranchToPageWithoutDigits", muro::branch::kBranchToPage,
     {""},
     {.sqlstate = "22P02"}},
    // Show page with `clear` holding CR: the session's region state of the page.
    {"ClearRegions", muro::page::kClearRegions,
     {kPage1, "${S}"}},
    // Page model: hidden items.
    {"HiddenItems", muro::page::kGetHidden,
     {kPage1},
     {.rows = 1, .value = "P1_ID"}},
    // Download of a stored file.
    {"Download", muro::download::kDownloadDefinition,
     {kPage1, "GET_FILE"},
     {.rows = 1,
      .not_null = {"source", "file_content_column", "content_disposition", "id_source"},
      .types = {{"source_input", "text[]"}}}},
    // Branches of a submission with a request name.
    {"Branches", muro::branch::kReadBranches,
     {kPage1, "PROCESS", "SAVE"},
     {.rows = 2,
      .not_null = {"id", "branch_type", "branch_action", "id_source"},
      .types = {{"action_input", "text[]"}, {"id_source", "integer"}, {"id_auth", "bigint"}}}},
    // Branches of a page shown without a request name.
    {"BranchesNoRequest", muro::branch::kReadBranches,
     {kPage1, "PROCESS", std::nullopt},
     {.rows = 1}},
    // Submission: the page's validations.
    {"PageValidations", muro::validation::kPageValidations,
     {kPage1, "SAVE"},
     {.rows = 2,
      .not_null = {"id", "coalesce", "always_execute"},
      .types = {{"validation_first_input", "text[]"},
                {"validation_second_input", "text[]"},
                {"condition_first_input", "text[]"},
                {"condition_second_input", "text[]"},
                {"coalesce", "integer"},
                {"always_execute", "boolean"},
                {"id_auth", "bigint"}}}},
    // Submission without a request name: only validations of every request.
    {"PageValidationsNoRequest", muro::validation::kPageValidations,
     {kPage1, std::nullopt},
     {.rows = 1}},
    // GRID action: the grid region's validations.
    {"GridValidations", muro::validation::kGridValidations,
     {kGridRegion},
     {.rows = 1,
      .not_null = {"id", "id_region"},
      .types = {{"id_region", "uuid"},
                {"validation_first_input", "text[]"},
                {"condition_first_input", "text[]"},
                {"id_auth", "bigint"}}}},
    // Processes of a page: the page's own processes.
    {"PageProcesses", muro::process::kPageQuery,
     {kPage1, "PROCESS", "SAVE"},
     {.rows = 1,
      .not_null = {"id", "process_seq", "id_source"},
      .types = {{"input_parameters", "text[]"},
                {"output_parameters", "text[]"},
                {"accept_modal", "boolean"},
                {"condition_first_input", "text[]"},
                {"condition_second_input", "text[]"},
                {"commit_tx", "boolean"},
                {"process_seq", "integer"},
                {"id_source", "integer"},
                {"id_auth", "bigint"},
                {"modal_return_params", "text[]"}}}},
    // Processes of a page shown without a request name.
    {"PageProcessesNoRequest", muro::process::kPageQuery,
     {kPage1, "SHOW", std::nullopt}},
    // Processes of a page: the REST calls.
    {"RestCalls", muro::process::rest::kGetRestCalls,
     {kPage1, "PROCESS", "SAVE"},
     {.rows = 1,
      .not_null = {"id", "id_source", "rest_seq", "url_address", "http_method", "payload_type",
                   "resp_type"},
      .types = {{"id_source", "integer"},
                {"rest_seq", "integer"},
                {"http_headers", "json|jsonb"},
                {"query_params", "json|jsonb"},
                {"payload_params", "json|jsonb"},
                {"payload_source_input", "text[]"},
                {"resp_params", "json|jsonb"},
                {"resp_source_input", "json|jsonb"},
                {"resp_output", "text[]"},
                {"accept_modal", "boolean"},
                {"commit_tx", "boolean"},
                {"condition_first_input", "text[]"},
                {"id_auth", "bigint"},
                {"modal_return_params", "text[]"}}}},
};
class PageStatements : public StatementTest {};
TEST_P(PageStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Page, PageStatements, ::testing::ValuesIn(kPageCases), CaseName);

// ---------------------------------------------------------------------------
// Regions, items, buttons, lists and dynamic actions (schemas region, item,
// button, list, da).

// The item reads, built as the server builds them: the region's items, the
// page's items outside regions, all the page's items and one item by name.
// The filters' values only number the placeholders; the cases bind their own.
std::string ItemsQuery(std::initializer_list<muro::item::Filter> filters) {
  std::vector<Param> numbered;
  return muro::item::ItemsQuery(std::span(filters.begin(), filters.size()), numbered);
}
const std::string kItemsOfRegion = ItemsQuery({{"id_region", "=", ""}});
const std::string kItemsOutsideRegions =
    ItemsQuery({{"id_page", "=", ""}, {"id_region", "is null", std::nullopt}});
const std::string kItemsOfPage = ItemsQuery({{"id_page", "=", ""}});
const std::string kItemByName = ItemsQuery({{"id_page", "=", ""}, {"name", "=", ""}});

const Case kComponentCases[] = {
    // Region tree: the regions of one position of the page.
    {"RegionsOfPosition", muro::region::kPositionQuery,
     {kPage1, "body"},
     {.rows = 15,
      .not_null = {"col_span", "show_header", "start_new_row", "id_source"},
      .types = {{"id", "uuid"},
                {"toggle", "boolean"},
                {"condition_first_input", "text[]"},
                {"show_header", "boolean"},
                {"settings", "json|jsonb"},
                {"id_source", "integer"},
                {"id_auth", "bigint"}}}},
    // AJAX actions and downloads: a region by static id.
    {"RegionByStaticId", muro::region::kGetByStaticId,
     {"orders", kPage1},
     {.rows = 1, .value = kTableRegion}},
    // AJAX actions: one region and its parent and page, for the checks of
    // the region and the regions above it.
    {"RegionById", muro::region::kRegionById,
     {kTableRegion},
     {.rows = 1,
      .not_null = {"col_span", "show_header", "start_new_row", "id_source"},
      .types = {{"id_parent", "uuid"}, {"id_auth", "bigint"}, {"id_page", "uuid"}}}},
    // AJAX actions of the data grid: whether the grid's page is public.
    {"PagePublic", muro::action::kPagePublic,
     {kPage1},
     {.rows = 1, .types = {{"is_public", "boolean"}}}},
    // AJAX actions: the region's own authorization scheme.
    {"RegionAuthorization", "select s.id_auth from region.t_regions s where s.id = $1",
     {kTableRegion},
     {.rows = 1, .types = {{"id_auth", "bigint"}}}},
    // Page navigation region: its list.
    {"PageNavList", muro::region::navigation::kGetNavList,
     {kNavRegion},
     {.rows = 1, .not_null = {"id_list", "static_id"}, .types = {{"id_list", "integer"}}}},
    // Calendar region: its source.
    {"CalendarSource",
     "select s.source_text, s.source_type, s.source_input, s.id_source from region.t_regions s "
     "where s.id = $1",
     {kCalendarRegion},
     {.rows = 1, .types = {{"source_input", "text[]"}}}},
    // HTML text region: its source.
    {"HtmlTextSource",
     "SELECT s.source_type, s.source_text, s.source_input, s.id_source from region.t_regions s "
     "WHERE s.id = $1",
     {kHtmlRegion},
     {.rows = 1}},
    // Column statistics region: its source.
    {"ColumnStatisticsSource",
     "SELECT s.source_text, s.source_input, s.id_source from region.t_regions s WHERE s.id = $1",
     {kColstatRegion},
     {.rows = 1, .not_null = {"source_text"}}},
    // Items of a region.
    {"ItemsOfRegion", kItemsOfRegion, {kFormRegion}, {.rows = 2}},
    // Items of the page outside regions.
    {"ItemsOutsideRegions", kItemsOutsideRegions, {kPage1}, {.rows = 1}},
    // All items of the page (the grid's page items as well).
    {"ItemsOfPage", kItemsOfPage, {kPage1}, {.rows = 4}},
    // One item by name (AJAX actions).
    {"ItemByName", kItemByName, {kPage1, "P1_NAME"},
     {.rows = 1,
      .not_null = {"id_source"},
      .types = {{"id", "uuid"},
                {"lov_input", "text[]"},
                {"default_input", "text[]"},
                {"js_settings", "json|jsonb"},
                {"read_only_first_input", "text[]"},
                {"id_source", "integer"},
                {"id_auth", "bigint"}}}},
    // File uploads: the data sources of the page's items among the named
    // fields.
    {"UploadSources", muro::item::kSelectUploadSources, {kPage1, "{P1_FILE,P1_NAME,OTHER}"},
     {.rows = 1, .at = {{0, "P1_FILE"}, {1, "1"}}, .not_null = {"name", "id_source"},
      .types = {{"id_source", "integer"}}}},
    // Submission: the submitting button that skips validations, with what
    // decides whether the session sees it.
    {"SkipValidationButton", muro::validation::kSkipCandidates,
     {kPage1, "CANCEL"},
     {.rows = 1,
      .value = "BUTTON",
      .not_null = {"kind", "id", "id_source"},
      .types = {{"id_auth", "bigint"},
                {"id_source", "integer"},
                {"condition_first_input", "text[]"},
                {"condition_second_input", "text[]"}}}},
    // Submission: a button that does not skip them.
    {"SkipValidationButtonWithoutFlag", muro::validation::kSkipCandidates, {kPage1, "SAVE"}, {.rows = 0}},
    // Submission: the submitting item whose js_settings say true.
    {"SkipValidationItem", muro::validation::kSkipCandidates,
     {kPage1, "P1_SKIP"},
     {.rows = 1, .value = "ITEM", .not_null = {"kind", "id", "id_source"}}},
    // Submission: an item whose js_settings say false.
    {"SkipValidationItemFalse", muro::validation::kSkipCandidates, {kPage1, "P1_NAME"}, {.rows = 0}},
    // Submission: an item whose skip_validations is no JSON boolean neither
    // skips nor fails.
    {"SkipValidationItemText", muro::validation::kSkipCandidates,
     {kPage1, "P1_TEXT"},
     {.rows = 0,
      .before = {"insert into item.t_page_items (id_page, name, id_source, js_settings) values "
                 "('00000000-0000-4000-8000-000000000001', 'P1_TEXT', 1, '{\"skip_validations\": \"yes\"}'), "
                 "('00000000-0000-4000-8000-000000000001', 'P1_TEXT', 1, '[true]')"},
      .then_sql = "select count(*)::text from item.t_page_items where name = 'P1_TEXT'",
      .then_contains = "2"}},
    // Submission without a request name.
    {"SkipValidationNoRequest", muro::validation::kSkipCandidates,
     {kPage1, std::nullopt},
     {.rows = 0}},
    // Buttons of a region.
    {"Buttons", muro::button::kGetButtons,
     {kFormRegion, "REGION"},
     {.rows = 2,
      .not_null = {"id", "id_source"},
      .types = {{"id_item", "uuid"},
                {"condition_first_input", "text[]"},
                {"id_list", "integer|bigint"},
                {"start_new_row", "boolean"},
                {"col_span", "integer"},
                {"id_source", "integer"},
                {"id_auth", "bigint"},
                {"skip_validations", "boolean"},
                {"set_loading", "boolean"}}}},
    // Navigation list: its type.
    {"ListType", muro::list::kGetListType, {"1"},
     {.rows = 1, .value = "STATIC"}},
    // Navigation list of a query: its source.
    {"ListQuery", muro::list::kReadQuery, {"2"},
     {.rows = 1, .not_null = {"list_query", "id_source"}, .types = {{"list_input", "text[]"}}}},
    // Navigation bar and menu, drop-downs, cards and wizards: a static list.
    {"ListEntries", muro::list::kReadStatic,
     {"1", "1", "#APP_NAV_BAR"},
     {.rows = 2,
      .not_null = {"id", "id_source"},
      .types = {{"id", "bigint"},
                {"id_parent", "bigint"},
                {"separated", "boolean"},
                {"current", "boolean|text"},
                {"condition_first_input", "text[]"},
                {"id_source", "integer"},
                {"id_auth", "bigint"}}}},
    // A list asked for without a page number (the session has no PAGE).
    {"ListEntriesWithoutPage", muro::list::kReadStatic,
     {"1", "", "#APP_NAV_MENU"},
     {.rows = 2}},
    // Breadcrumb region: the trail of the current page.
    {"Breadcrumb", muro::region::breadcrumb::kReadCrumbs,
     {"1", kCrumbsRegion},
     {.not_null = {"flg_current", "id_source"},
      .types = {{"flg_current", "boolean"}, {"condition_first_input", "text[]"}}}},
    // Breadcrumb region without a page number.
    {"BreadcrumbWithoutPage", muro::region::breadcrumb::kReadCrumbs,
     {"", kCrumbsRegion}},
    // Dynamic actions: the page's events.
    {"DynamicActionEvents", muro::da::kReadEvents,
     {kPage1},
     {.rows = 1,
      .not_null = {"id", "bind_event_type", "triggering_element_type", "id_source"},
      .types = {{"condition_first_input", "text[]"},
                {"id_source", "integer"},
                {"id_auth", "bigint"}}}},
    // Dynamic actions: the page's actions.
    {"DynamicActions", muro::da::kReadActions,
     {kPage1},
     {.rows = 1, .not_null = {"id_event", "code", "init_on_load"}}},
};

class ComponentStatements : public StatementTest {};
TEST_P(ComponentStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Components, ComponentStatements, ::testing::ValuesIn(kComponentCases),
                         CaseName);

// ---------------------------------------------------------------------------
// Table, chart, calendar, cards, chat, tiles, tree and wizard regions and the
// interactive report (schema cmp).

const Case kCmpCases[] = {
    // Table region: its settings.
    {"TableSettings",
     "select s.source_text, s.source_input, c.enable_pagination, c.enable_heading, "
     "c.no_data_message, c.row_limit, c.appearance, s.id_source, s.generic_columns, c.stripes, "
     "c.hover, c.cell_padding, c.row_border, c.head_wrap, c.cell_wrap, s.source_type, s.id_page "
     "from cmp.t_tables c, region.t_regions s where c.id = s.id and s.id =$1",
     {kTableRegion},
     {.rows = 1,
      .not_null = {"enable_pagination", "enable_heading", "id_source", "generic_columns",
                   "stripes", "hover", "cell_padding", "row_border", "head_wrap", "cell_wrap"}}},
    // Table region: its columns.
    {"TableColumns",
     "select c.id, c.column_alias, c.column_heading, c.column_type, c.column_link, "
     "c.column_icon, c.query_column_id, c.sortable, c.align, c.format_mask, c.column_width, "
     "c.column_formating, c.associated_item, c.condition_type, c.condition_first, "
     "c.condition_first_input, c.condition_second, c.condition_second_input, c.link_class, "
     "c.link_target, c.link_title, c.id_auth from cmp.v_table_columns c where c.id_region = $1 "
     "order by c.column_display_seq",
     {kTableRegion},
     {.rows = 1,
      .not_null = {"id", "query_column_id", "sortable", "align"},
      .types = {{"query_column_id", "integer"},
                {"sortable", "boolean"},
                {"condition_first_input", "text[]"},
                {"id_auth", "bigint"}}}},
    // TABLE_ACTION SORT: the table state keeps column and order.
    {"TableSort", muro::action::kTableSort,
     {kTableRegion, "${S}", "NAME", "DESC"},
     {.then_sql = "select v.item_value from app.t_session_values v where v.id_session = $1 and "
                  "v.id_item = $2",
      .then_params = {"${S}", kTableRegion},
      .then_contains = "\"sort\"=>\"NAME:DESC\""}},
    // TABLE_ACTION SORT with an empty column and order.
    {"TableSortEmpty",
     "call cmp.p_set_table_sort(p_id_region => $1, p_id_session => $2, p_column => "
     "nullif($3,''), p_order => nullif($4,''))",
     {kTableRegion, "${S}", "", ""}},
    // TABLE_ACTION PAGINATE: the table state keeps the offset.
    {"TablePaginate", muro::action::kTablePaginate,
     {kTableRegion, "${S}", "40"},
     {.then_sql = "select v.item_value from app.t_session_values v where v.id_session = $1 and "
                  "v.id_item = $2",
      .then_params = {"${S}", kTableRegion},
      .then_contains = "\"pagination\"=>\"40\""}},
    // TABLE_ACTION PAGINATE of a session that has no table state yet.
    {"TablePaginateFirstTime",
     "call cmp.p_set_table_pagination(p_id_region => $1, p_id_session => $2, p_value => $3)",
     {kTableRegion, "${S2}", "20"},
     {.then_sql = "select v.item_value from app.t_session_values v where v.id_session = $1 and "
                  "v.id_item = $2",
      .then_params = {"${S2}", kTableRegion},
      .then_contains = "\"pagination\"=>\"20\""}},
    // REFRESH of a table region: back to the first row.
    {"TableRefresh", muro::action::kTableRefresh,
     {kTableRegion, "${S}"},
     {.then_sql = "select v.item_value from app.t_session_values v where v.id_session = $1 and "
                  "v.id_item = $2",
      .then_params = {"${S}", kTableRegion},
      .then_contains = "\"pagination\"=>\"0\""}},
    // Chart region: its settings.
    {"ChartSettings", muro::region::chart::kChartSettings,
     {kChartRegion},
     {.rows = 1, .not_null = {"dynamic_load", "id_source"}}},
    // Pie chart: the value column of the first series.
    {"ChartPieValueColumn", muro::region::chart::kPieValueColumn,
     {kChartRegion},
     {.rows = 1, .value = "QTY"}},
    // Chart region: its series.
    {"ChartSeries", muro::region::chart::kChartSeries,
     {kChartRegion},
     {.rows = 1, .not_null = {"id_series", "name", "value_column"}}},
    // Calendar region: its settings.
    {"CalendarSettings", muro::region::calendar::kCalendarSettings,
     {kCalendarRegion},
     {.rows = 1,
      .not_null = {"show_time", "drag_drop", "show_tooltip", "show_weekend"},
      .types = {{"views", "text[]"}}}},
    // Calendar region: its columns.
    {"CalendarColumns", muro::region::calendar::kCalendarColumns,
     {kCalendarRegion},
     {.rows = 1, .not_null = {"display_column", "start_column"}}},
    // Cards region.
    {"Cards", muro::region::cards::kCardsSettings,
     {kCardsRegion},
     {.rows = 1, .not_null = {"id_list", "theme", "columns", "static_id"}}},
    // Chat region.
    {"Chat", muro::region::chat::kChatSettings,
     {kChatRegion},
     {.rows = 1, .types = {{"scroll_bottom", "boolean"}}}},
    // Tiles region.
    {"Tiles", muro::region::tiles::kTilesSettings,
     {kTilesRegion},
     {.rows = 1, .not_null = {"theme", "columns", "view", "align", "icon_contrast", "id_source"}}},
    // Tree region.
    {"Tree", muro::region::tree::kTreeSettings,
     {kTreeRegion},
     {.rows = 1, .not_null = {"id_source"}, .types = {{"source_input", "text[]"}}}},
    // Wizard region.
    {"Wizard", muro::region::wizard::kWizardSettings,
     {kWizardRegion},
     {.rows = 1, .not_null = {"clickable", "static_id"}}},
    // Calendar region: its source.
    {"CalendarSource", muro::region::calendar::kCalendarSource,
     {kCalendarRegion},
     {.rows = 1, .types = {{"source_input", "text[]"}, {"id_source", "integer"}}}},
    // HTML text region: its source.
    {"HtmlTextSource", muro::region::htmltext::kHtmlTextSource,
     {kCalendarRegion},
     {.rows = 1, .types = {{"source_input", "text[]"}, {"id_source", "integer"}}}},
    // Column statistics region: its query.
    {"ColStatSource", muro::region::colstat::kColStatSource,
     {kCalendarRegion},
     {.rows = 1, .types = {{"source_input", "text[]"}, {"id_source", "integer"}}}},
    // Interactive report: its settings.
    {"ReportSettings", muro::region::report::kReportSettings,
     {kReportRegion},
     {.rows = 1,
      .not_null = {"enable_search", "enable_pagination", "enable_heading", "enable_actions",
                   "id_source", "generic_columns", "stripes", "hover", "cell_padding",
                   "row_border", "head_wrap", "cell_wrap", "enable_download", "static_id",
                   "id_page", "page_num"},
      .types = {{"download_formats", "text[]"}, {"save_public_auth", "bigint"}}}},
    // Interactive report SET_TEMPLATE: may templates be saved?
    {"ReportSaveSettings",
     muro::region::report::kSaveSettings,
     {kReportRegion},
     {.rows = 1}},
    // Interactive report: its columns.
    {"ReportColumns", muro::region::report::kReportColumns,
     {kReportRegion},
     {.rows = 1,
      .not_null = {"query_column_id", "sortable", "searchable", "align", "id"},
      .types = {{"query_column_id", "integer"}, {"condition_first_input", "text[]"}}}},
    // Show page with `clear` holding RP: the page's reports start at the first row.
    {"ShowPageResetsReportPaging", muro::service::kResetReportPagination,
     {"${S}", kPage1},
     {.rows = 1}},
    // REFRESH of a report region, and report conditions: back to the first row.
    {"ReportRefresh", muro::action::kReportRefresh,
     {"${S}", kReportRegion},
     {.rows = 1}},
    // Interactive report: one template.
    {"ReportTemplate", muro::region::report::kTemplate,
     {kWorkingCopy},
     {.rows = 1,
      .types = {{"id_session", "bigint"},
                {"id_region", "uuid"},
                {"report_seq", "integer"},
                {"pagination_row", "integer"},
                {"report_columns", "text[]"}}}},
    // Interactive report: the session's working copy of a template.
    {"ReportWorkingCopy", muro::region::report::kWorkingCopy,
     {kDefaultTemplate, "${S}"},
     {.rows = 1, .value = kWorkingCopy}},
    // Interactive report: the working copy made when there is none.
    {"ReportCreateWorkingCopy", muro::region::report::kCreateWorkingCopy,
     {"${S2}", kReportRegion, kDefaultTemplate},
     {.rows = 1, .not_null = {"f_create_report"}}},
    // Interactive report: the session's current report of the region.
    {"ReportCurrent", muro::region::report::kCurrentTemplate, {kReportRegion, "${S}"},
     {.rows = 1, .not_null = {"f_get_saved_report"}}},
    // Interactive report of a session that has not touched it yet.
    {"ReportCurrentFirstTime", muro::region::report::kCurrentTemplate, {kReportRegion, "${S2}"},
     {.rows = 1, .not_null = {"f_get_saved_report"}}},
    // Interactive report: making the working copy current.
    {"ReportSetCurrent",
     muro::region::report::kSetCurrentReport,
     {"${S}", kReportRegion, kWorkingCopy},
     {.then_sql = "select cmp.f_get_saved_report($1,$2)",
      .then_params = {kReportRegion, "${S}"},
      .then_contains = kWorkingCopy}},
    // Interactive report: the template list, defaults.
    {"ReportTemplatesDefault",
     muro::region::report::kTemplatesDefault,
     {kReportRegion},
     {.rows = 1}},
    // Interactive report: the template list, the user's private templates.
    {"ReportTemplatesPrivate",
     muro::region::report::kTemplatesPrivate,
     {kReportRegion, "ALICE"},
     {.rows = 1}},
    // Interactive report: the template list, public templates.
    {"ReportTemplatesPublic",
     muro::region::report::kTemplatesPublic,
     {kReportRegion},
     {.rows = 1}},
    // REPORT_ACTION SORT.
    {"ReportSort",
     muro::region::report::kSetSort,
     {"NAME", "DESC", "ALICE", kWorkingCopy},
     {.rows = 1}},
    // REPORT_ACTION PAGINATE.
    {"ReportPaginate",
     muro::region::report::kPaginate,
     {"20", "ALICE", kWorkingCopy},
     {.rows = 1}},
    // REPORT_ACTION SET_COLUMNS.
    {"ReportSetColumns",
     muro::region::report::kSetColumns,
     {"{NAME,\"QTY, total\"}", "ALICE", kWorkingCopy},
     {.rows = 1}},
    // REPORT_ACTION SET_TEMPLATE saving over the template.
    {"ReportTemplateOverwrite",
     muro::region::report::kOverwriteTemplate,
     {"NAME", "ASC", std::nullopt, "{NAME}", kPrivateTemplate},
     {.rows = 1}},
    // REPORT_ACTION SET_TEMPLATE saving the working copy as a new template.
    {"ReportTemplateNew",
     muro::region::report::kSaveAsTemplate,
     {"Mine", "true", "ALICE", kWorkingCopy},
     {.rows = 1}},
    // REPORT_ACTION SET_TEMPLATE: the template's conditions are replaced.
    {"ReportConditionsDelete", muro::region::report::kDeleteTemplateConditions,
     {kPrivateTemplate}},
    // REPORT_ACTION SET_TEMPLATE: the working copy's conditions move over.
    {"ReportConditionsMove",
     muro::region::report::kMoveConditions,
     {kPrivateTemplate, kWorkingCopy},
     {.rows = 1}},
    // Interactive report: the conditions of the template.
    {"ReportConditions", muro::region::report::kTemplateConditions,
     {kWorkingCopy},
     {.rows = 1, .not_null = {"condition_type", "operator", "id"},
      .types = {{"active", "boolean"}, {"highlight_seq", "integer"}}}},
    // REPORT_ACTION SET_TEMPLATE delete and reset.
    {"ReportDeleteSaved", muro::region::report::kDeleteSavedReport, {kWorkingCopy}},
    // REPORT_ACTION condition "I".
    {"ReportConditionCreate",
     muro::region::report::kCreateCondition,
     {kWorkingCopy, kReportRegion, "FILTER", "NAME", "EQUAL", "Ann", std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, "Name is Ann", std::nullopt}},
    // REPORT_ACTION highlight "I" with a sequence and an active flag.
    {"ReportHighlightCreate",
     muro::region::report::kCreateCondition,
     {kWorkingCopy, kReportRegion, "HIGHLIGHT", std::nullopt, "GREATER", "100", std::nullopt,
      "ROW", "#ffeeee", "#000000", "2", "Big orders", "true"}},
    // REPORT_ACTION condition "U".
    {"ReportConditionUpdate",
     muro::region::report::kUpdateCondition,
     {kWorkingCopy, kCondition, "FILTER", "NAME", "NOT EQUAL", "Bob", std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, "1", "Name is not Bob", "false"},
     {.then_sql = "select value1 from cmp.t_report_conditions where id_report = $1",
      .then_params = {kWorkingCopy},
      .then_contains = "Bob"}},
    // REPORT_ACTION condition "D": region, working copy, condition.
    {"ReportConditionDelete", muro::region::report::kDeleteCondition,
     {kReportRegion, kWorkingCopy, kCondition},
     {.then_sql = "select count(*)::text from cmp.t_report_conditions where id_report = $1",
      .then_params = {kWorkingCopy},
      .then_contains = "0"}},
    // DELETE_TA action: region, page, condition of the session's working copy.
    {"DeleteTaCondition", "call cmp.p_delete_report_condition($1,$2,$3)",
     {kReportRegion, kPage1, kCondition},
     {.then_sql = "select count(*)::text from cmp.t_report_conditions where id = $1",
      .then_params = {kCondition},
      .then_contains = "0"}},
};
class CmpStatements : public StatementTest {};
TEST_P(CmpStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cmp, CmpStatements, ::testing::ValuesIn(kCmpCases), CaseName);

// ---------------------------------------------------------------------------
// The data grid (schema dg).

const Case kGridCases[] = {
    // Grid region: its region attributes and page number.
    {"GridRegionAttributes", muro::region::grid::kRegionAttributes,
     {kGridRegion},
     {.rows = 1, .not_null = {"id_page", "id_source", "f_page_num"},
      .types = {{"f_page_num", "integer"}}}},
    // Grid region: its grid attributes.
    {"GridAttributes", muro::region::grid::kGridAttributes,
     {kGridRegion},
     {.rows = 1,
      .types = {{"editable", "boolean"},
                {"edit_operations", "text[]"},
                {"insert_auth", "bigint"},
                {"toolbar_buttons", "text[]"},
                {"download_formats", "text[]"}}}},
    // Grid region: its columns.
    {"GridColumns", muro::region::grid::kColumns,
     {kGridRegion},
     {.rows = 1,
      .not_null = {"id", "id_region", "id_page", "column_display_seq"},
      .types = {{"id", "uuid"},
                {"sort_enabled", "boolean"},
                {"js_settings", "json|jsonb"},
                {"condition_first_input", "text[]"},
                {"lov_input", "text[]"},
                {"default_input", "text[]"},
                {"id_auth", "bigint"}}}},
    // Grid save: the region's grid processes.
    {"GridProcesses", muro::region::grid::kGridProcesses,
     {kGridRegion},
     {.rows = 1,
      .not_null = {"id", "id_region", "process_seq", "lost_update", "lock_row"},
      .types = {{"delete_input", "text[]"}, {"lost_update", "boolean"}, {"id_auth", "bigint"}}}},
    // Page submission: the page's grid processes of a process point.
    {"GridPageProcesses", muro::region::grid::kGridPageProcesses,
     {kPage1, "PROCESS"},
     {.rows = 1, .types = {{"modal_return_params", "text[]"}}}},
    // Grid: the reports the session may see.
    {"GridSavedReports", muro::region::grid::kSavedReports,
     {kGridRegion, "${S}", "ALICE"},
     {.rows = 3, .types = {{"rows_per_page", "integer"}, {"show_row_numbers", "boolean"}}}},
    // Grid: one report.
    {"GridSavedReport", muro::region::grid::kSavedReport,
     {kGridWorkingCopy},
     {.rows = 1, .types = {{"id_session", "bigint"}}}},
    // Grid: the session's current report.
    {"GridCurrentReport", muro::region::grid::kCurrentReport, {kGridRegion, "${S}"},
     {.rows = 1, .types = {{"f_get_current_report", "text"}}}},
    // Grid: making a report current.
    {"GridSetCurrentReport", muro::region::grid::kSetCurrentReport,
     {"${S}", kGridRegion, kGridWorkingCopy},
     {.then_sql = "select dg.f_get_current_report($1,$2)",
      .then_params = {kGridRegion, "${S}"},
      .then_contains = kGridWorkingCopy}},
    // Grid: fetching rows without a report.
    {"GridClearCurrentReport", muro::region::grid::kSetCurrentReport,
     {"${S}", kGridRegion, ""}},
    // Grid: a report's column settings.
    {"GridReportColumns", muro::region::grid::kReportColumns,
     {kGridWorkingCopy},
     {.rows = 1, .types = {{"width", "numeric"}, {"display_seq", "integer"}}}},
    // Grid: a report's filters.
    {"GridReportFilters", muro::region::grid::kReportFilters,
     {kGridWorkingCopy},
     {.rows = 1, .types = {{"case_sensetive", "boolean"}}}},
    // Grid: a report's highlight rules.
    {"GridReportHighlights", muro::region::grid::kReportHighlights,
     {kGridWorkingCopy},
     {.rows = 1, .types = {{"cond_case_sensitive", "boolean"}}}},
    // Grid report deletion, step 1: filters.
    {"GridDeleteReportFilters", muro::region::grid::kDeleteReportFilters,
     {kGridWorkingCopy},
     {.rows = 1}},
    // Grid report deletion, step 2: highlight rules.
    {"GridDeleteReportHighlights",
     muro::region::grid::kDeleteReportHighlights, {kGridWorkingCopy},
     {.rows = 1}},
    // Grid report deletion, step 3: column settings.
    {"GridDeleteReportColumns", muro::region::grid::kDeleteReportColumns,
     {kGridWorkingCopy},
     {.rows = 1}},
    // Grid report deletion, step 4: the report (its children gone first).
    {"GridDeleteReport", muro::region::grid::kDeleteReport,
     {"60000000-0000-4000-8000-000000000002"},
     {.rows = 1}},
    // Grid report settings, filter "D".
    {"GridDeleteOneFilter",
     muro::region::grid::kDeleteOneFilter,
     {kGridFilter, kGridWorkingCopy},
     {.rows = 1}},
    // Grid report settings, highlight rule "D".
    {"GridDeleteOneHighlight",
     muro::region::grid::kDeleteOneHighlight,
     {kGridHighlight, kGridWorkingCopy},
     {.rows = 1}},
    // Grid report settings: the session's copy of a report.
    {"GridCreateReport",
     muro::region::grid::kCreateReport,
     {"${S2}", kGridRegion, "Primary", "PRIMARY", kPrimaryGridReport, "25", "true"},
     {.rows = 1, .not_null = {"f_create_report"}, .types = {{"f_create_report", "text"}}}},
    // Grid report settings: the report row.
    {"GridUpdateSavedReport",
     muro::region::grid::kUpdateSavedReport,
     {kGridWorkingCopy, "Mine", "${S}", "50", "true", "PRIVATE", "ALICE", kPrimaryGridReport},
     {.then_sql = "select name || ',' || rows_per_page from dg.t_dg_reports where id = $1",
      .then_params = {kGridWorkingCopy},
      .then_contains = "Mine,50"}},
    // Grid report settings from a client that sent no type and no name.
    {"GridUpdateSavedReportNulls",
     muro::region::grid::kUpdateSavedReport,
     {kGridWorkingCopy, std::nullopt, "${S}", std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, kPrimaryGridReport}},
    // Grid report save ("U"): the working copy becomes a permanent report.
    {"GridSaveWorkingCopy",
     muro::region::grid::kUpdateSavedReport,
     {kGridWorkingCopy, "Mine", std::nullopt, "25", std::nullopt, "PRIVATE", "ALICE",
      std::nullopt},
     {.then_sql = "select coalesce(id_session::text, 'none') || ',' || coalesce(id_base::text, "
                  "'none') from dg.t_dg_reports where id = $1",
      .then_params = {kGridWorkingCopy},
      .then_contains = "none,none"}},
    // Grid report settings: a new column setting.
    {"GridCreateReportColumn",
     muro::region::grid::kCreateReportColumn,
     {kGridWorkingCopy, kGridColumn, "2", "true", "false", "120.500000", "1", "ASC", "LAST",
      std::nullopt, std::nullopt, std::nullopt, std::nullopt},
     {.rows = 1, .not_null = {"f_create_report_column"}}},
    // Grid report settings: a column setting changed, with a break.
    {"GridUpdateReportColumn",
     muro::region::grid::kUpdateReportColumn,
     {kGridColumn, "3", "false", "true", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      kGridReportColumn, "true", "1", "DESC", "FIRST"},
     {.then_sql = "select display_seq || ',' || break_sort from dg.t_dg_report_columns where id "
                  "= $1",
      .then_params = {kGridReportColumn},
      .then_contains = "3,DESC"}},
    // Grid report settings: a new filter.
    {"GridCreateReportFilter",
     muro::region::grid::kCreateReportFilter,
     {kGridWorkingCopy, "COLUMN", kGridColumn, "EQUAL", "Ann", "true", "false", std::nullopt,
      std::nullopt},
     {.rows = 1, .not_null = {"f_create_report_filter"}}},
    // Grid report settings: a filter changed.
    {"GridUpdateFilter",
     muro::region::grid::kUpdateFilter,
     {kGridFilter, "ROW", std::nullopt, "Big", "GREATER", "100", "true", "true", std::nullopt},
     {.then_sql = "select expression1 from dg.t_dg_report_filters where id = $1",
      .then_params = {kGridFilter},
      .then_contains = "100"}},
    // Grid report settings: a new highlight rule.
    {"GridCreateReportHighlight",
     muro::region::grid::kCreateReportHighlight,
     {kGridWorkingCopy, "2", "Red", "COLUMN", "true", std::nullopt, "#ff0000", std::nullopt,
      kGridColumn, "EQUAL", "x", std::nullopt, "false"},
     {.rows = 1, .not_null = {"f_create_report_highlight"}}},
    // Grid report settings: a highlight rule changed.
    {"GridUpdateHighlight",
     muro::region::grid::kUpdateHighlight,
     {kGridHighlight, "5", "Blue", "ROW", "false", kGridColumn, "#0000ff", "#ffffff",
      kGridColumn, "LESS", "1", std::nullopt, "true"},
     {.then_sql = "select name from dg.t_dg_report_highlights where id = $1",
      .then_params = {kGridHighlight},
      .then_contains = "Blue"}},
};
class GridStatements : public StatementTest {};
TEST_P(GridStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Dg, GridStatements, ::testing::ValuesIn(kGridCases), CaseName);

// ---------------------------------------------------------------------------
// Release number and the debug log (schemas ver, debug).

const Case kPlatformCases[] = {
    // Page model: the repository's release number.
    {"ReleaseNumber", muro::app::kGetVersion, {},
     {.not_null = {"version_number"}}},
    // Debug log: the request's view id, on the pool.
    {"DebugViewId", muro::diag::kNextViewId, {},
     {.rows = 1, .on_pool = true}},
    // Debug log: one message of a page request, on the pool. The last
    // argument is the session's id as text; the log never holds the cookie.
    {"DebugWrite", muro::diag::kWrite,
     {"1", "2026-12-16T10:00:00.123456+01:00", "Getting page parameters for requested page: 1",
      "0.004512", "1", "${S}"},
     {.on_pool = true}},
    // Debug log: a message before the page and the session are known.
    {"DebugWriteEarly", muro::diag::kWrite,
     {"1", "2026-12-16 10:00:00", "start", "0", std::nullopt, std::nullopt},
     {.on_pool = true}},
    // Any connection: the names of result column types not yet cached.
    {"TypeNames", common::pg::kTypeNames, {"{23,25}"},
     {.rows = 2, .types = {{"oid", "bigint"}, {"typname", "text"}}, .on_pool = true}},
};
class PlatformStatements : public StatementTest {};
TEST_P(PlatformStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(VerDebug, PlatformStatements, ::testing::ValuesIn(kPlatformCases),
                         CaseName);

// ---------------------------------------------------------------------------
// The fixed statements sent to PostgreSQL data sources around the
// developer's SQL: conditions and the process executor. The developer's part
// here is a stand-in.

// The pieces of a condition statement around `sql`.
std::string Around(const muro::condition::Statement& st, std::string_view sql) {
  return std::string(st.pg_head).append(sql).append(st.pg_tail);
}

const std::string kExistsSetting =
    Around(muro::condition::kExists, "select 1 from app.t_settings where key = $1");
const std::string kExpressionPositive = Around(muro::condition::kExpression, "$1::int > 0");
const std::string kValidatorExpressionPositive = Around(muro::validator::kExpression, "$1::int > 0");
const std::string kSelectPositive = std::string(muro::exec::kSelectHead)
                                        .append("$1::int > 0")
                                        .append(muro::exec::kSelectTail);

const Case kDataSourceCases[] = {
    // Condition: the savepoint before the condition's statement.
    {"ConditionSavepoint", muro::condition::kSavepoint, {}},
    // Condition whose statement failed: the transaction is usable again.
    {"ConditionRollbackToSavepoint", muro::condition::kRollbackToSavepoint, {},
     {.before = {muro::condition::kSavepoint, "select 1/0"},
      .then_sql = "select 'usable'",
      .then_contains = "usable"}},
    // Condition whose statement succeeded.
    {"ConditionReleaseSavepoint", muro::condition::kReleaseSavepoint, {},
     {.before = {muro::condition::kSavepoint}}},
    // Condition whose statement failed, after the rollback to the savepoint.
    {"ConditionReleaseAfterRollback", muro::condition::kReleaseSavepoint, {},
     {.before = {muro::condition::kSavepoint, "select 1/0", muro::condition::kRollbackToSavepoint},
      .then_sql = "select 'usable'",
      .then_contains = "usable"}},
    // EXISTS condition over a query with rows: one boolean.
    {"ConditionExists", kExistsSetting, {"APP_NAME"},
     {.rows = 1, .value = "t", .types = {{"exists", "boolean"}}}},
    // EXISTS condition over a query without rows.
    {"ConditionExistsNoRows", kExistsSetting, {"NO_SUCH_KEY"}, {.rows = 1, .value = "f"}},
    // SQL_EXPRESSION condition: one boolean.
    {"ConditionExpression", kExpressionPositive, {"1"},
     {.rows = 1, .value = "t", .types = {{"coalesce", "boolean"}}}},
    // SQL_EXPRESSION condition whose expression is NULL: false.
    {"ConditionExpressionNull", kExpressionPositive, {std::nullopt}, {.rows = 1, .value = "f"}},
    // SQL_EXPRESSION validator: one boolean.
    {"ValidatorExpression", kValidatorExpressionPositive, {"1"},
     {.rows = 1, .value = "t", .types = {{"coalesce", "boolean"}}}},
    // SQL_EXPRESSION validator whose expression is NULL: false.
    {"ValidatorExpressionNull", kValidatorExpressionPositive, {std::nullopt}, {.rows = 1, .value = "f"}},
    // Boolean process code on PostgreSQL: the value of the expression.
    {"ExecutorBool", kSelectPositive, {"1"}, {.rows = 1, .value = "t"}},
    // File uploads: the connection's table, created when missing.
    {"UploadTable", muro::item::kCreateUploadTable, {}},
    // One file, its content in bytea's hex form (any byte, NUL included).
    {"UploadInsert", muro::item::kInsertUpload, {"17_a_b.txt", "a b.txt", "", "\\x00615c"},
     {.rows = 1,
      .before = {muro::item::kCreateUploadTable},
      .then_sql = "select encode(file_content, 'hex') || '/' || file_mime || '/' || file_name "
                  "from pg_temp.dorv_files",
      .then_contains = "00615c//a b.txt"}},
    // Before the commit: the request's files leave the table.
    {"UploadDelete", muro::item::kDeleteUploads, {"{17_a_b.txt,18_c}"},
     {.rows = 1,
      .before = {muro::item::kCreateUploadTable,
                 "insert into pg_temp.dorv_files values ('17_a_b.txt', 'a b.txt', '', '\\x00'), "
                 "('9_kept', 'kept', '', '\\x00')"},
      .then_sql = "select count(*)::text || ':' || string_agg(name, ',') from pg_temp.dorv_files",
      .then_contains = "1:9_kept"}},
};
class DataSourceStatements : public StatementTest {};
TEST_P(DataSourceStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(DataSource, DataSourceStatements, ::testing::ValuesIn(kDataSourceCases),
                         CaseName);

// ---------------------------------------------------------------------------
// The builder's statements.

const Case kBuilderCases[] = {
    // Start-up: the id of the data source named in the configuration, on the
    // pool.
    {"BuilderDataSourceId", dorv::ds::kSelectSourceId, {"main"},
     {.rows = 1, .types = {{"id", "integer"}}, .on_pool = true}},
    // Users: the custom login refuses an unknown name with one row.
    {"BuilderLogin", dorv::user::kLoginUser, {"nobody", "x"},
     {.rows = 1, .at = {{0, "f"}, {1, "Wrong user name or password"}}, .on_pool = true}},
    // A runtime cookie is no builder session.
    {"BuilderCheckSession", dorv::user::kCheckSession, {"${COOKIE}"}, {.rows = 1, .value = "f", .on_pool = true}},
    {"BuilderSessionUserId", dorv::user::kSelectSessionUserId, {"${COOKIE}"}, {.rows = 0, .on_pool = true}},
    {"BuilderUsers", dorv::user::kSelectUsers, {},
     {.types = {{"id_user", "integer"}, {"account_locked", "boolean"}}, .on_pool = true}},
    {"BuilderUserInfo", dorv::user::kSelectUserInfo, {"1"},
     {.types = {{"id_user", "integer"}, {"dsflg", "boolean"}}, .on_pool = true}},
    {"BuilderCountUserName", dorv::user::kCountUserName, {"alice"}, {.rows = 1, .on_pool = true}},
    {"BuilderCreateUser", dorv::user::kCreateUser,
     {"new_dev", "Ann", "Lee", std::nullopt, "pw", "false", "DEVELOPER"},
     {.then_sql = "select user_name || ':' || (password_hash like '$2%')::text from app.t_app_users "
                  "where user_name = 'NEW_DEV'",
      .then_contains = "NEW_DEV:true"}},
    {"BuilderUpdateUser", dorv::user::kUpdateUser,
     {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "false", "1", "VIEW"}},
    {"BuilderPatchUserLang", dorv::user::kPatchUserLang, {"de", "1"}},
    {"BuilderDeleteUser", dorv::user::kDeleteUser, {"1"}, {.on_pool = true}},
    {"BuilderAnyUser", dorv::user::kAnyUser, {}, {.rows = 1, .on_pool = true}},
    // Sessions: a runtime session is not found by the builder.
    {"BuilderSession", dorv::services::kSelectSession, {"${COOKIE}"}, {.rows = 0, .on_pool = true}},
    {"BuilderSessionValues", dorv::services::kSelectSessionValues, {"${S}"}, {.on_pool = true}},
    {"BuilderCreateSession", dorv::services::kCreateSession, {"ALICE", "ldap"},
     {.rows = 1, .not_null = {"f_create_session"}}},
    {"BuilderSetSessionItems", dorv::services::kSetSessionItems, {"\"APP_USER_GROUPS\"=>\"a,b\"", "${S}"}},
    {"BuilderDeleteSession", dorv::services::kDeleteSession, {"${S}"}},
    {"BuilderRelease", dorv::services::kSelectRelease, {}, {.rows = 1, .not_null = {"version_number"}, .on_pool = true}},
    {"BuilderName", dorv::services::kSelectBuilderName, {}, {.on_pool = true}},
    {"BuilderOidcSession", common::oidc::kReadTokenRow, {"${S}"}, {.on_pool = true}},
    {"BuilderLocalTimestamp", dorv::services::kSelectLocalTimestamp, {}, {.rows = 1, .on_pool = true}},
    {"BuilderDeferConstraints", dorv::services::kSetConstraintsDeferred, {}},
    {"BuilderDictComponents", dorv::settings::kSelectComponents, {},
     {.not_null = {"id", "name", "display_sequence"}, .on_pool = true}},
    {"BuilderDictDependencies", dorv::settings::kSelectDependencies, {},
     {.not_null = {"id_comp_prop", "name", "condition_type", "has_to_exist"}, .on_pool = true}},
    {"BuilderDictComponentProps", dorv::settings::kSelectComponentProps, {},
     {.not_null = {"id", "cmp_name", "pr_name", "display_seq", "is_required", "is_read_only"}, .on_pool = true}},
    {"BuilderDictProperties", dorv::settings::kSelectProperties, {"en"},
     {.not_null = {"name", "promt", "prop_type"}, .on_pool = true}},
    {"BuilderDictPropertiesNoLang", dorv::settings::kSelectProperties, {std::nullopt}, {.on_pool = true}},
    {"BuilderDictStaticLists", dorv::settings::kSelectStaticLists, {"en"},
     {.not_null = {"display_value", "return_value", "name"}, .on_pool = true}},
    {"BuilderDictRegionTypes", dorv::settings::kSelectRegionTypes, {"en"},
     {.not_null = {"code_type"}, .on_pool = true}},
    {"BuilderDictDisplayGroups", dorv::settings::kSelectDisplayGroups, {"en"}, {.on_pool = true}},
    {"BuilderDictEventTypes", dorv::settings::kSelectEventTypes, {}, {.rows = -1, .on_pool = true}},
};
class BuilderStatements : public StatementTest {};
TEST_P(BuilderStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Builder, BuilderStatements, ::testing::ValuesIn(kBuilderCases), CaseName);

// ---------------------------------------------------------------------------
// The builder's application metadata: navigation lists and saved reports.

const Case kBuilderMetadataCases[] = {
    {"BuilderListsSummary", dorv::list::kSelectListsSummary, {},
     {.rows = 2, .types = {{"id", "integer"}, {"cnt_ent", "integer"}, {"is_nav_bar", "boolean"},
                           {"breadcrumb", "boolean"}},
      .on_pool = true}},
    {"BuilderEntriesSummary", dorv::list::kSelectEntriesSummary, {},
     {.rows = 2, .types = {{"id", "bigint"}, {"id_list", "integer"}, {"display_sequence", "integer"}}, .on_pool = true}},
    {"BuilderList", dorv::list::kSelectList, {"2"},
     {.rows = 1, .at = {{3, "select name, id from customers"}, {4, "{P1_ID}"}}, .on_pool = true}},
    {"BuilderCreateList", dorv::list::kCreateList,
     {"New", "STATIC", std::nullopt, "{A,B}", "false", "1", "DEV"},
     {.rows = 1, .types = {{"f_create_list", "integer"}}, .before = {"select setval(pg_get_serial_sequence('list.t_lists', 'id'), 1000)"},
      .then_sql = "select list_input::text || created_by from list.t_lists where name = 'New'",
      .then_contains = "{A,B}DEV"}},
    {"BuilderUpdateList", dorv::list::kUpdateList, {"2", "Renamed", "select 1", std::nullopt, "1", "DEV"},
     {.then_sql = "select name || last_updated_by from list.t_lists where id = 2", .then_contains = "RenamedDEV"}},
    {"BuilderDeleteList", dorv::list::kDeleteList, {"90"},
     {.before = {"select setval(pg_get_serial_sequence('list.t_list_items', 'id'), 1000)",
                 "insert into list.t_lists (id, name, list_type, id_source) values (90, 'Gone', 'STATIC', 1)",
                 "insert into list.t_list_items (id_list, name, id_source) values (90, 'E', 1)"},
      .then_sql = "select count(*)::text from list.t_list_items where id_list = 90",
      .then_contains = "0"}},
    {"BuilderEntry", dorv::list::kSelectEntry, {"1", "2"},
     {.rows = 1, .at = {{1, "Main menu"}, {2, "1"}, {7, "{1}"}}, .on_pool = true}},
    {"BuilderCreateEntry", dorv::list::kCreateEntry,
     {"1", "1", "New", "/x", std::nullopt, "3", std::nullopt, std::nullopt, "{3,7}", "true", std::nullopt,
      std::nullopt, "{P1_ID}", std::nullopt, "1", std::nullopt, "DEV", "1", std::nullopt},
     {.before = {"select setval(pg_get_serial_sequence('list.t_list_items', 'id'), 1000)"},
      .then_sql = "select current_for_pages::text || created_by from list.t_list_items where name = 'New'",
      .then_contains = "{3,7}DEV"}},
    {"BuilderSaveEntry", dorv::list::kSaveEntry,
     {"2", std::nullopt, "Saved", "/x", std::nullopt, "3", std::nullopt, std::nullopt, std::nullopt, "false",
      std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1", std::nullopt, "DEV", std::nullopt, std::nullopt},
     {.then_sql = "select name || last_updated_by from list.t_list_items where id = 2", .then_contains = "SavedDEV"}},
    // A parent of another list is refused.
    {"BuilderEntryForeignParent", dorv::list::kCreateEntry,
     {"2", "1", "New", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1", std::nullopt, "DEV", std::nullopt,
      std::nullopt},
     {.sqlstate = "23503"}},
    {"BuilderDeleteEntry", dorv::list::kDeleteEntry, {"1"},
     {.then_sql = "select count(*)::text from list.t_list_items", .then_contains = "0"}},
    {"BuilderUserReports", dorv::report::kSelectUserReports, {"10000000-0000-4000-8000-000000000003"},
     {.rows = 4, .not_null = {"id", "is_default"}, .on_pool = true}},
    // The session's working copy is not listed.
    {"BuilderUserGrids", dorv::report::kSelectUserGrids, {"10000000-0000-4000-8000-000000000004"},
     {.rows = 2, .at = {{2, "t"}}, .not_null = {"id", "is_default"}, .on_pool = true}},
    {"BuilderSetDefaultReport", dorv::report::kSetDefaultReport,
     {"10000000-0000-4000-8000-000000000003", "40000000-0000-4000-8000-000000000003"},
     {.then_sql = "select string_agg(right(id::text, 1), ',') from cmp.t_saved_reports where is_default",
      .then_contains = "3"}},
    // A session's working copy is no default.
    {"BuilderSetDefaultReportCopy", dorv::report::kSetDefaultReport,
     {"10000000-0000-4000-8000-000000000003", "40000000-0000-4000-8000-000000000004"}, {.sqlstate = "P0002"}},
    {"BuilderSetDefaultGrid", dorv::report::kSetDefaultGrid,
     {"60000000-0000-4000-8000-000000000002", "10000000-0000-4000-8000-000000000004"},
     {.then_sql = "select string_agg(right(id::text, 1), ',' order by id) from dg.t_dg_reports "
                  "where report_type = 'PRIMARY'",
      .then_contains = "2,3"}},
    {"BuilderSetDefaultGridCopy", dorv::report::kSetDefaultGrid,
     {"60000000-0000-4000-8000-000000000003", "10000000-0000-4000-8000-000000000004"}, {.sqlstate = "P0002"}},
    // Settings and application items.
    {"BuilderSettings", dorv::app::kSelectSettings, {}, {.not_null = {"key"}, .on_pool = true}},
    {"BuilderUpdateSetting", dorv::app::kUpdateSetting, {"Shop", "APP_NAME"},
     {.rows = 1, .then_sql = "select value from app.t_settings where key = 'APP_NAME'", .then_contains = "Shop"}},
    {"BuilderItems", dorv::app::kSelectItems, {},
     {.not_null = {"is_temp", "built_in"}, .types = {{"id", "uuid"}}, .on_pool = true}},
    {"BuilderItem", dorv::app::kSelectItem, {"00000000-0000-4000-8000-00000000ffff"}, {.rows = 0, .on_pool = true}},
    {"BuilderCreateItem", dorv::app::kCreateItem, {"G_NEW", "true", std::nullopt, "DEV"},
     {.then_sql = "select created_by || is_temp from item.t_global_items where item_name = 'G_NEW'",
      .then_contains = "DEVtrue"}},
    {"BuilderUpdateItem", dorv::app::kUpdateItem,
     {"G_X", "false", "c", "DEV", "00000000-0000-4000-8000-00000000ffff"}, {.rows = 0}},
    {"BuilderDeleteItem", dorv::app::kDeleteItem, {"00000000-0000-4000-8000-00000000ffff"}, {.rows = 0}},
    // Application processes.
    {"BuilderProcesses", dorv::app::kSelectProcesses, {},
     {.types = {{"process_seq", "integer"}, {"commit_tx", "boolean"}}, .on_pool = true}},
    {"BuilderProcess", dorv::app::kSelectProcess, {"00000000-0000-4000-8000-00000000ffff"}, {.rows = 0, .on_pool = true}},
    {"BuilderCreateProcess", dorv::app::kCreateProcess,
     {"1", "P", "SHOW", "select 1", std::nullopt, std::nullopt, "{A,B}", std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, "true", "1", "DEV", std::nullopt},
     {.then_sql = "select array_to_string(input_parameters, ',') || created_by from app.t_app_processing "
                  "where process_name = 'P'",
      .then_contains = "A,BDEV"}},
    {"BuilderUpdateProcess", dorv::app::kUpdateProcess,
     {"1", "P", "SHOW", "select 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, "false", "00000000-0000-4000-8000-00000000ffff", "1", "DEV", std::nullopt}},
    {"BuilderDeleteProcess", dorv::app::kDeleteProcess, {"00000000-0000-4000-8000-00000000ffff"}, {.rows = 0}},
    // Authentications and authorization schemes.
    {"BuilderAuthList", dorv::app::kSelectAuthList, {}, {.rows = 2, .types = {{"id", "integer"}}, .on_pool = true}},
    {"BuilderCreateAuth", dorv::app::kCreateAuth, {"new", "LDAP", "DEV"},
     {.rows = 1, .before = {"select setval(pg_get_serial_sequence('app.t_auth_list', 'id'), 1000)"}}},
    {"BuilderUpdateAuth", dorv::app::kUpdateAuth, {"corp2", "LDAP", "DEV", "2"}, {.rows = 1}},
    // Authentications that pages still use stay.
    {"BuilderDeleteAuthInUse", dorv::app::kDeleteAuth, {"1"}, {.sqlstate = "23503"}},
    {"BuilderAuthorizList", dorv::app::kSelectAuthorizList, {}, {.rows = 1, .on_pool = true}},
    {"BuilderAuthoriz", dorv::app::kSelectAuthoriz, {"1"},
     {.rows = 1, .at = {{3, "{APP_USER}"}}, .types = {{"id", "bigint"}, {"id_source", "integer"}}, .on_pool = true}},
    {"BuilderCreateAuthoriz", dorv::app::kCreateAuthoriz,
     {"NEW", "select true", "{A}", std::nullopt, "1", "DEV", std::nullopt, "EXISTS"},
     {.before = {"select setval(pg_get_serial_sequence('app.t_authorization_schemes', 'id'), 1000)"},
      .then_sql = "select created_by from app.t_authorization_schemes where name = 'NEW'",
      .then_contains = "DEV"}},
    {"BuilderUpdateAuthoriz", dorv::app::kUpdateAuthoriz,
     {"ADMINS2", "select true", std::nullopt, std::nullopt, "1", "DEV", std::nullopt, std::nullopt, "1"}, {.rows = 1}},
    {"BuilderDeleteAuthoriz", dorv::app::kDeleteAuthoriz, {"99"}, {.rows = 0}},
    // Data sources.
    {"BuilderSources", dorv::app::kSelectSources, {},
     {.rows = 1, .types = {{"id", "integer"}, {"init_input", "text"}}, .on_pool = true}},
    {"BuilderCreateSource", dorv::app::kCreateSource,
     {"other", "ADM", std::nullopt, "{A,B}", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "postgresql"},
     {.rows = 1, .before = {"select setval(pg_get_serial_sequence('app.t_data_sources', 'id'), 1000)"}}},
    {"BuilderUpdateSource", dorv::app::kUpdateSource,
     {"1", "main", "ADM", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      "postgresql"},
     {.rows = 1}},
    // A data source that components use stays.
    {"BuilderDeleteSourceInUse", dorv::app::kDeleteSource, {"1"}, {.sqlstate = "23503"}},
};
class BuilderMetadataStatements : public StatementTest {};
TEST_P(BuilderMetadataStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(BuilderMetadata, BuilderMetadataStatements, ::testing::ValuesIn(kBuilderMetadataCases),
                         CaseName);

// The builder's pages and folder tree. The save's component statements are
// composed from the dictionary and run in the page tests.
const Case kBuilderPageCases[] = {
    {"BuilderPageId", dorv::page::kSelectPageId, {"1"}, {.rows = 1, .value = kPage1, .on_pool = true}},
    {"BuilderPageList", dorv::page::kSelectPageList, {},
     {.rows = 2, .types = {{"page_num", "integer"}, {"exists", "boolean"}}, .on_pool = true}},
    {"BuilderPageLock", dorv::page::kSelectPageLock, {"1"}, {.rows = 1, .at = {{1, "f"}}, .on_pool = true}},
    {"BuilderPageLockInfo", dorv::page::kSelectLockInfo, {kPage1}, {.rows = 0, .on_pool = true}},
    {"BuilderPropSource", dorv::page::kSelectPropSource, {},
     {.not_null = {"name", "table_name", "pk_column", "prop_fields", "prop_names"}, .on_pool = true}},
    {"BuilderPageItems", dorv::page::kSelectPageItems, {"1"}, {.on_pool = true}},
    {"BuilderCreatePage", dorv::page::kCreatePage, {"77", "NORMAL", "New", "DEV"},
     {.rows = 1, .then_sql = "select created_by from page.t_pages where page_num = 77", .then_contains = "DEV"}},
    {"BuilderPageToFolder", dorv::page::kAddPageToFolder, {"-1", "1", "DEV", std::nullopt},
     {.then_sql = "select id_folder::text from page.t_folder_pages", .then_contains = "-1"}},
    {"BuilderCopyPage", dorv::page::kCopyPage, {kPage1, "Copy", "78", "DEV"},
     {.rows = 1, .then_sql = "select page_name from page.t_pages where page_num = 78", .then_contains = "Copy"}},
    {"BuilderDeletePage", dorv::page::kDeletePage, {kPage1},
     {.then_sql = "select count(*)::text from page.t_pages where page_num = 1", .then_contains = "0"}},
    {"BuilderExportPage", dorv::page::kExportPage, {kPage1}, {.rows = 1, .not_null = {"page"}, .on_pool = true}},
    {"BuilderLockPage", dorv::page::kLockPage, {"DEV", kPage1, std::nullopt},
     {.then_sql = "select locked_by from page.t_page_locks", .then_contains = "DEV"}},
    {"BuilderUnlockPage", dorv::page::kUnlockPage, {"DEV", kPage1}, {}},
    {"BuilderSaveComponents", dorv::page::kSelectSaveComponents, {},
     {.not_null = {"name", "table_name", "pk_column", "include_parent", "display_sequence"}, .on_pool = true}},
    {"BuilderSaveProps", dorv::page::kSelectSaveProps, {},
     {.not_null = {"name", "prop_name", "db_column", "query_only"}, .on_pool = true}},
    {"BuilderDeferConstraints", dorv::page::kDeferConstraints, {}, {}},
    {"BuilderCheckItemName", dorv::page::kCheckItemName, {"P1_ID", kPage1}, {.rows = 1, .not_null = {"exists"}}},
    {"BuilderStampPage", dorv::page::kStampPage, {"DEV", "2026-01-02 03:04:05+00:00", kPage1}, {.rows = 1}},
    {"BuilderFolderPages", dorv::folder::kSelectFolderPages, {},
     {.types = {{"display_seq", "integer"}, {"page_num", "integer"}}, .on_pool = true}},
    {"BuilderCreateFolder", dorv::folder::kCreateFolder, {"-1", "F", "ADM", std::nullopt},
     {.rows = 1, .types = {{"id", "integer"}}}},
    {"BuilderDeleteFolder", dorv::folder::kDeleteFolder, {"99"}, {}},
    {"BuilderRenameFolder", dorv::folder::kRenameFolder, {"99", "G"}, {.rows = 0}},
    {"BuilderAddPageToFolder", dorv::folder::kAddPageToFolder, {"-1", "2", "ADM", "3"}, {}},
    {"BuilderMoveFolder", dorv::folder::kMoveFolder, {"99", "-1", std::nullopt}, {.sqlstate = "P0001"}},
};
class BuilderPageStatements : public StatementTest {};
TEST_P(BuilderPageStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(BuilderPage, BuilderPageStatements, ::testing::ValuesIn(kBuilderPageCases), CaseName);
// The export list, the component scripts and the script runner, all on the
// pool. The list as GetExportList builds it with every clause.
const std::string kExportListBuilt =
    std::string(dorv::app::kSelectExportComponents) +
    " WHERE c.type = $1 AND lower(to_char(c.date,'dd.mm.yyyy hh24:mi:ss')) like lower('%'||$2||'%')"
    " ORDER BY c.date DESC nulls last LIMIT $3 OFFSET $4";
const Case kExportCases[] = {
    {"ExportApplication", dorv::app::kExportApplication, {}, {.rows = 1, .not_null = {"application"}, .on_pool = true}},
    {"ExportComponents", dorv::app::kExportComponents, {"{\"(PAGE,1,,,,,)\",\"(LIST,1,x,,,,)\"}"},
     {.rows = 1, .not_null = {"components"}, .on_pool = true}},
    {"ExportComponentScripts", dorv::app::kExportComponentScripts, {"{\"(PAGE,1,,,,,)\",\"(LIST,1,x,,,,)\"}"},
     {.rows = 2, .not_null = {"script"}, .on_pool = true}},
    {"ExportList", dorv::app::kSelectExportComponents, {}, {.not_null = {"id", "type"}, .on_pool = true}},
    {"ExportComponentKeys", dorv::app::kSelectComponentKeys, {}, {.not_null = {"id", "type"}, .on_pool = true}},
    {"ExportListFiltered", kExportListBuilt, {"PAGE", "20", "26", "1"}, {.on_pool = true}},
    {"ExportUpdatedAfter", dorv::app::kSelectComponentsUpdatedAfter, {"2000-01-01 00:00:00+00"}, {.on_pool = true}},
    {"ExportComponentByIdAndType", dorv::app::kSelectComponentByIdAndType, {"1", "PAGE"},
     {.rows = 1, .at = {{1, "PAGE"}}, .on_pool = true}},
    {"RunScript", dorv::app::kRunScript, {"update page.t_pages set page_name = page_name where page_num = 1"},
     {.on_pool = true}},
};
class ExportStatements : public StatementTest {};
TEST_P(ExportStatements, Runs) { Run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Export, ExportStatements, ::testing::ValuesIn(kExportCases), CaseName);

}  // namespace
