// No error answer and no error log line quotes the values of a row of a table
// holding secrets: every check, not-null and unique constraint of those
// tables, found from the catalogue, is violated through the repository pool
// as a route would, and the answer (the envelope both servers build with
// common::service::ParseError) and the error's text (what both servers log)
// carry none of the rows' values, while the message, the constraint and the
// SQLSTATE stay.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/service/envelope.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/pkg/services/envelope.h"

namespace dorv::services {
namespace {

// Tables of the repository with a column holding a password hash, a digest,
// a key or a token.
constexpr char kSecretTables[] = R"(
    select c.oid::regclass::text
      from pg_class c
      join pg_namespace n on n.oid = c.relnamespace
     where c.relkind = 'r'
       and n.nspname not in ('pg_catalog', 'information_schema', 'pg_toast', 'public')
       and exists (select 1 from pg_attribute a
                    where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
                      and a.attname ~ '(password|hash|token|secret|salt)')
     order by 1)";

// What a violation of one constraint is made of.
struct Violation {
  std::string named;      // the column, constraint or index the message names
  std::string statement;  // the update that violates it
  std::string sqlstate;
};

class SecretRowsTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Two rows of every table holding secrets, so that a key can be made to
    // collide.
    Exec(R"(call app.p_create_user('ROWUSER1', 'Firstname1', 'Lastname1', 'mail1@example.org', 'password-one',
                                   false, 'VIEW'))");
    Exec(R"(call app.p_create_user('ROWUSER2', 'Firstname2', 'Lastname2', 'mail2@example.org', 'password-two',
                                   false, 'ADMIN'))");
    Exec("select app.f_create_session('ROWUSER1', 'CUSTOM', true), app.f_create_session('ROWUSER2', 'CUSTOM', true)");
    Exec(R"(insert into app.t_oidc_sessions (session_id, access_token, refresh_token, provider)
            select id, 'access-token-' || id, 'refresh-token-' || id, 'provider-' || id from app.t_sessions)");
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
  }

  std::vector<std::string> Column(std::string_view sql, const std::vector<common::testing::Param>& params = {}) {
    common::testing::PgResult r = Query(sql, params);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    for (int i = 0; r.ok() && i < r.rows(); ++i) out.push_back(r.value(i, 0));
    return out;
  }

  // Every value of every row of `table` as text, long enough not to stand
  // in a message by chance.
  std::vector<std::string> RowValues(const std::string& table) {
    common::testing::PgResult r = Query("select * from " + table);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    for (int i = 0; r.ok() && i < r.rows(); ++i) {
      for (int j = 0; j < r.columns(); ++j) {
        if (!r.is_null(i, j) && r.value(i, j).size() >= 6) out.push_back(r.value(i, j));
      }
    }
    return out;
  }

  // The violations of `table`'s constraints: each not-null column set to
  // NULL, each check constraint's columns set to a value it refuses, each
  // unique index's columns set to those of the other row.
  std::vector<Violation> Violations(const std::string& table) {
    std::vector<Violation> out;
    const std::string first = "(select ctid from " + table + " order by ctid limit 1)";
    const std::string second = "(select ctid from " + table + " order by ctid offset 1 limit 1)";
    for (const std::string& col :
         Column("select attname from pg_attribute where attrelid = $1::regclass and attnum > 0 "
                "and not attisdropped and attnotnull order by attnum",
                {table})) {
      out.push_back({col, "update " + table + " set " + col + " = null where ctid = " + first, "23502"});
    }
    common::testing::PgResult checks = Query(
        "select conname, string_agg(quote_ident(a.attname), ',' order by a.attnum) from pg_constraint c "
        "join pg_attribute a on a.attrelid = c.conrelid and a.attnum = any(c.conkey) "
        "where c.conrelid = $1::regclass and c.contype = 'c' group by conname order by conname",
        {table});
    EXPECT_TRUE(checks.ok()) << checks.error();
    for (int i = 0; checks.ok() && i < checks.rows(); ++i) {
      // A text no check of the repository takes, or a one-byte key.
      std::string set;
      for (const std::string& col : Column("select unnest(string_to_array($1, ','))", {checks.value(i, 1)})) {
        const std::string type =
            Column("select atttypid::regtype::text from pg_attribute where attrelid = $1::regclass and attname = $2",
                   {table, col})
                .at(0);
        set += (set.empty() ? "" : ", ") + col + (type == "bytea" ? " = '\\x01'::bytea" : " = 'x'");
      }
      out.push_back({checks.value(i, 0), "update " + table + " set " + set + " where ctid = " + first, "23514"});
    }
    // The primary and unique keys are constraints, whose columns
    // pg_constraint names; a unique index that no constraint owns (one over
    // an expression, as upper(user_name)) names its columns only through
    // pg_depend, where PostgreSQL records none for a constraint's index.
    common::testing::PgResult keys = Query(
        "select conname, string_agg(quote_ident(a.attname), ',' order by a.attnum) from pg_constraint c "
        "join pg_attribute a on a.attrelid = c.conrelid and a.attnum = any(c.conkey) "
        "where c.conrelid = $1::regclass and c.contype in ('p', 'u') group by conname "
        "union all "
        "select c.relname, string_agg(distinct quote_ident(a.attname), ',') "
        "from pg_index i join pg_depend d on d.classid = 'pg_class'::regclass and d.objid = i.indexrelid "
        "and d.refobjid = i.indrelid and d.refobjsubid > 0 "
        "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = d.refobjsubid "
        "join pg_class c on c.oid = i.indexrelid "
        "where i.indrelid = $1::regclass and i.indisunique "
        "and not exists (select 1 from pg_constraint k where k.conindid = i.indexrelid) group by 1 order by 1",
        {table});
    EXPECT_TRUE(keys.ok()) << keys.error();
    for (int i = 0; keys.ok() && i < keys.rows(); ++i) {
      const std::string cols = keys.value(i, 1);
      out.push_back({keys.value(i, 0),
                     "update " + table + " set (" + cols + ") = (select " + cols + " from " + table +
                         " where ctid = " + second + ") where ctid = " + first,
                     "23505"});
    }
    return out;
  }

  common::Context ctx_ = common::Context::Background();
  std::unique_ptr<common::pg::Pool> pool_;
};

TEST_F(SecretRowsTest, ViolationsQuoteNoRowValue) {
  const std::vector<std::string> tables = Column(kSecretTables);
  ASSERT_FALSE(tables.empty());
  int provoked = 0;
  for (const std::string& table : tables) {
    const std::vector<std::string> values = RowValues(table);
    ASSERT_GE(std::stoi(Column("select count(*)::text from " + table).at(0)), 2) << table << ": seed two rows";
    const std::vector<Violation> violations = Violations(table);
    EXPECT_FALSE(violations.empty()) << table;
    // every unique index of the table, a key's own or not, is broken
    const auto key_violations =
        std::count_if(violations.begin(), violations.end(), [](const Violation& v) { return v.sqlstate == "23505"; });
    EXPECT_EQ(
        std::to_string(key_violations),
        Column("select count(*)::text from pg_index where indrelid = $1::regclass and indisunique", {table}).at(0))
        << table;
    for (const Violation& v : violations) {
      const std::string name = table + " " + v.named;
      auto st = pool_->Exec(ctx_, v.statement);
      ASSERT_FALSE(st.has_value()) << name << ": not violated by " << v.statement;
      ++provoked;
      const common::service::ServiceError e = common::service::ParseError(st.error());
      EXPECT_EQ(e.code, v.sqlstate) << name << ": " << e.title;
      EXPECT_NE(e.title.find("\"" + v.named + "\""), std::string::npos) << name << ": the message names it: " << e.title;
      common::http::Response resp;
      SendError(resp, 500, st.error());
      for (const std::string& value : values) {
        for (const std::string& text : {resp.body, st.error().text(), e.title, e.detail, e.source}) {
          EXPECT_EQ(text.find(value), std::string::npos) << name << " quotes " << value << " in " << text;
        }
      }
    }
  }
  EXPECT_GE(provoked, 10);
}

// Elsewhere a key's detail stays: it names the value the request brought.
TEST_F(SecretRowsTest, KeyDetailOfOtherTablesStays) {
  Exec("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql')");
  auto st =
      pool_->Exec(ctx_, "insert into app.t_data_sources (source_name, database_type) values ('main', 'oracle')");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(common::service::ParseError(st.error()).detail, "Key (source_name)=(main) already exists.");
}

}  // namespace
}  // namespace dorv::services
