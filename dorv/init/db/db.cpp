#include "dorv/init/db/db.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <span>

#include <fmt/core.h>

#include "common/config/config.h"
#include "common/datasource/datasource.h"
#include "common/pg/pool.h"
#include "common/strings/strings.h"
#include "dorv/pkg/query/sql_lexer.h"

namespace dorv::db {
namespace {

// Percent-encoding for the parts of the URL: a login or password with ":",
// "@" or "/" still reaches the driver as written.
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
        ch == '.' || ch == '_' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

common::config::Config PgSettings(const Config& c) {
  common::config::Config out;
  out.host = c.host;
  out.port = c.port;
  out.db_name = c.db_name;
  out.login = c.login;
  out.password = c.password;
  out.min_cons = c.min_cons;
  out.max_cons = c.max_cons;
  out.run_time = c.run_time;
  return out;
}

// The result type of a PostgreSQL type name.
std::string PgTypeSwitch(std::string_view type_name) {
  if (type_name == "float4" || type_name == "float8" || type_name == "int2" || type_name == "int4" ||
      type_name == "int8" || type_name == "numeric") {
    return "NUMBER";
  }
  if (type_name == "date" || type_name == "timestamp" || type_name == "timestamptz") return "DATE";
  return "STRING";
}

constexpr common::pg::Oid kBoolOid = 16;
constexpr common::pg::Oid kVarcharOid = 1043;
constexpr common::pg::Oid kTextOid = 25;

// The Oracle texts. DBMS_SQL describes the columns of a query it has parsed.
constexpr std::string_view kOracleDescribe =
    "\n\t\tDECLARE\n\t\t\tc INTEGER := DBMS_SQL.OPEN_CURSOR;\n\t\t\tcnt INTEGER;\n\t\t\tdesc_tab DBMS_SQL.DESC_TAB;\n"
    "\t\tBEGIN\n\t\t\tDBMS_SQL.PARSE(c, :1, DBMS_SQL.NATIVE);\n\t\t\tDBMS_SQL.DESCRIBE_COLUMNS(c, cnt, desc_tab);\n"
    "\t\t\tDBMS_SQL.CLOSE_CURSOR(c);\n\n\t\t\t:2 := cnt;\n\t\t\tFOR i IN 1 .. cnt LOOP\n"
    "\t\t\t\t:3(i) := desc_tab(i).col_name;\n\t\t\t\t:4(i) := desc_tab(i).col_type;\n\t\t\tEND LOOP;\n\t\tEND;\n\t\t";
constexpr std::string_view kOracleParse =
    "\n\t\tDECLARE\n\t\t\tc INTEGER := DBMS_SQL.OPEN_CURSOR;\n\t\tBEGIN\n"
    "\t\t\tDBMS_SQL.PARSE(c, :1, DBMS_SQL.NATIVE);\n\t\t\tDBMS_SQL.CLOSE_CURSOR(c);\n\t\tEND;\n\t\t";
constexpr size_t kOracleMaxColumns = 1000;
constexpr size_t kOracleMaxText = 32767;

std::string OracleBoolBlock(std::string_view code) {
  return fmt::format(
      "declare l_res BOOLEAN; function zcheck return BOOLEAN is begin {} \n\treturn null; end; begin l_res := "
      "zcheck(); end;",
      code);
}

// The result type of a DBMS_SQL column type code.
std::string OracleTypeSwitch(int64_t code) {
  switch (code) {
    case 2: case 8: case 100: case 101: return "NUMBER";
    case 12: case 180: case 181: case 231: return "DATE";
    default: return "STRING";
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first word of a query after blanks, comments and opening brackets,
// upper-cased.
std::string FirstWord(std::string_view q) {
  size_t i = 0;
  while (i < q.size()) {
    if (IsBlank(q[i]) || q[i] == '(') {
      ++i;
    } else if (q.substr(i, 2) == "--") {
      size_t nl = q.find('\n', i);
      i = nl == std::string_view::npos ? q.size() : nl + 1;
    } else if (q.substr(i, 2) == "/*") {
      size_t end = q.find("*/", i + 2);
      i = end == std::string_view::npos ? q.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < q.size() && ((q[i] >= 'A' && q[i] <= 'Z') || (q[i] >= 'a' && q[i] <= 'z'))) {
    word += common::strings::AsciiUpper(q[i]);
    ++i;
  }
  return word;
}

std::vector<common::datasource::Bind> NullBinds(std::string_view code) {
  std::vector<common::datasource::Bind> binds;
  for (std::string& name : query::BindNames(code)) {
    binds.push_back(common::datasource::Bind::Named(std::move(name), std::nullopt));
  }
  return binds;
}

// Runs a block that executes developers' code in a transaction that is
// always rolled back: whatever the code changed is undone.
common::Status ExecRolledBack(common::datasource::Pool& pool, const common::Context& ctx, std::string_view sql,
                              std::span<common::datasource::Bind> binds) {
  ASSIGN_OR_RETURN(std::unique_ptr<common::datasource::Tx> tx, pool.Begin(ctx));
  auto ran = tx->Exec(ctx, sql, binds);
  common::Status undone = tx->Rollback(ctx);
  if (!ran) return common::Err(ran.error());
  return undone;
}

}  // namespace

Config Config::FromSettings(const config::DBSettings& s, bool repository) {
  Config c;
  if (!repository) {
    c.db_type = s.db_type;
    c.name = s.name;
  }
  c.host = s.host;
  c.port = s.port;
  c.db_name = s.db_name;
  c.login = s.login;
  c.password = s.password;
  c.min_cons = s.min_cons;
  c.max_cons = s.max_cons;
  c.run_time = s.run_time;
  return c;
}

common::Status PostgresDB::CheckState(const common::Context& ctx) { return pool_->Ping(ctx); }
common::Result<std::string> PostgresDB::ExecBlockString(const common::Context&, std::string_view) {
  return common::Err("not implemented");
}

common::Status PostgresDB::ParseAuthFunc(const common::Context& ctx, std::string_view code) {
  ASSIGN_OR_RETURN(common::pg::Description d, pool_->Describe(ctx, fmt::format("SELECT ({})", code)));
  if (d.fields.size() != 1 || d.fields[0].type_oid != kBoolOid) {
    return common::Err("Auth function must return single boolean parameter");
  }
  if (d.param_types.empty()) return common::Err("Auth function must contain login parameter as first argument");
  return common::Ok();
}

common::Status PostgresDB::ParseBlock(const common::Context&, std::string_view) {
  return common::Err("not implemented");
}

common::Status PostgresDB::ParseBlockBool(const common::Context&, std::string_view) {
  return common::Err("not implemented");
}

common::Status PostgresDB::ParseFuncString(const common::Context& ctx, std::string_view code) {
  ASSIGN_OR_RETURN(common::pg::Description d, pool_->Describe(ctx, code));
  if (d.fields.size() != 1 || (d.fields[0].type_oid != kVarcharOid && d.fields[0].type_oid != kTextOid)) {
    return common::Err("Function must return one string parameter of type TEXT or VARCHAR.");
  }
  return common::Ok();
}

common::Result<std::vector<Column>> PostgresDB::ParseSql(const common::Context& ctx, std::string_view query) {
  ASSIGN_OR_RETURN(common::pg::Description d, pool_->Describe(ctx, query));
  std::vector<Column> columns;
  columns.reserve(d.fields.size());
  for (const common::pg::Column& f : d.fields) columns.push_back(Column{f.name, PgTypeSwitch(f.type_name)});
  return columns;
}

common::Status PostgresDB::ParseSqlBool(const common::Context& ctx, std::string_view expression) {
  RETURN_IF_ERROR(pool_->Describe(ctx, fmt::format("SELECT ({})", expression)));
  return common::Ok();
}

common::Status OracleDB::CheckState(const common::Context& ctx) { return pool_->Ping(ctx); }

common::Result<std::string> OracleDB::ExecBlockString(const common::Context& ctx, std::string_view code) {
  using common::datasource::Bind;
  std::vector<Bind> binds = NullBinds(code);
  binds.push_back(Bind::Out("dorv_result", Bind::Kind::kText, kOracleMaxText));
  RETURN_IF_ERROR(ExecRolledBack(
      *pool_, ctx,
      fmt::format("declare function zstring return VARCHAR2 is begin {} \n\treturn null; end; begin :dorv_result := "
                  "zstring(); end;",
                  code),
      binds));
  return binds.back().value.value_or("");
}

common::Status OracleDB::ParseAuthFunc(const common::Context& ctx, std::string_view code) {
  std::string block = OracleBoolBlock(code);
  std::vector<common::datasource::Bind> binds = NullBinds(block);
  if (binds.empty()) return common::Err("Auth function must contain login parameter as first argument");
  return ExecRolledBack(*pool_, ctx, block, binds);
}

common::Status OracleDB::ParseBlock(const common::Context& ctx, std::string_view code) {
  std::vector<common::datasource::Bind> binds{common::datasource::Bind::In(fmt::format("begin {} end;", code))};
  RETURN_IF_ERROR(pool_->Exec(ctx, kOracleParse, binds));
  return common::Ok();
}

common::Status OracleDB::ParseBlockBool(const common::Context& ctx, std::string_view code) {
  std::string block = OracleBoolBlock(code);
  std::vector<common::datasource::Bind> binds = NullBinds(block);
  return ExecRolledBack(*pool_, ctx, block, binds);
}

common::Status OracleDB::ParseFuncString(const common::Context& ctx, std::string_view code) {
  std::vector<common::datasource::Bind> binds = NullBinds(code);
  return ExecRolledBack(
      *pool_, ctx,
      fmt::format("declare l_res VARCHAR2(32767); function zstring return VARCHAR2 is begin {} \n\treturn null; end; "
                  "begin l_res := zstring(); end;",
                  code),
      binds);
}

common::Result<std::vector<Column>> OracleDB::ParseSql(const common::Context& ctx, std::string_view query) {
  using common::datasource::Bind;
  // DBMS_SQL.PARSE runs a DDL statement while parsing it: only queries go.
  if (std::string word = FirstWord(query); word != "SELECT" && word != "WITH") {
    return common::Err("Only a query (SELECT or WITH) can be described");
  }
  std::vector<Bind> binds{
      Bind::In(std::string(query)),
      Bind::Out("", Bind::Kind::kInteger, 0),
      Bind::Out("", Bind::Kind::kTextArray, kOracleMaxColumns),
      Bind::Out("", Bind::Kind::kIntegerArray, kOracleMaxColumns),
  };
  RETURN_IF_ERROR(pool_->Exec(ctx, kOracleDescribe, binds));
  int64_t count = 0;
  const std::string count_text = binds[1].value.value_or("0");
  std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  const size_t n =
      std::min({static_cast<size_t>(std::max<int64_t>(count, 0)), binds[2].array.size(), binds[3].array.size()});
  std::vector<Column> columns;
  columns.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    int64_t code = 0;
    const std::string code_text = binds[3].array[i].value_or("");
    std::from_chars(code_text.data(), code_text.data() + code_text.size(), code);
    columns.push_back(Column{binds[2].array[i].value_or(""), OracleTypeSwitch(code)});
  }
  return columns;
}

common::Status OracleDB::ParseSqlBool(const common::Context& ctx, std::string_view expression) {
  std::vector<common::datasource::Bind> binds{
      common::datasource::Bind::In(fmt::format("select count(1) from dual where {}", expression))};
  RETURN_IF_ERROR(pool_->Exec(ctx, kOracleParse, binds));
  return common::Ok();
}

common::Result<std::unique_ptr<DB>> Open(const Config& c) {
  if (c.db_type == "oracle") {
    ASSIGN_OR_RETURN(std::unique_ptr<common::datasource::Pool> pool, OpenOracleDB(c));
    return std::unique_ptr<DB>(std::make_unique<OracleDB>(std::move(pool)));
  }
  if (c.db_type == "postgresql") {
    ASSIGN_OR_RETURN(std::unique_ptr<common::pg::Pool> pool, OpenPostgresqlDB(c));
    return std::unique_ptr<DB>(std::make_unique<PostgresDB>(std::move(pool)));
  }
  return common::Errf("unsuported database. Name: {}; Type: {}", c.name, c.db_type);
}

common::Result<std::unique_ptr<common::pg::Pool>> OpenPostgresqlDB(const Config& c) {
  ASSIGN_OR_RETURN(common::pg::PoolConfig cfg, common::pg::ParsePoolConfig(common::config::PgConStr(PgSettings(c))));
  // The builder's repository statements come back with every save of the
  // same kind of component: each connection prepares them once. A data
  // source's statements are the developers' own and stay unnamed.
  if (c.db_type.empty()) cfg.options.statement_cache_capacity = kRepositoryStatementCache;
  auto ctx = common::Context::Background();
  ASSIGN_OR_RETURN(std::unique_ptr<common::pg::Pool> pool, common::pg::Pool::Open(ctx, std::move(cfg)));
  RETURN_IF_ERROR(pool->Ping(ctx));
  return pool;
}

common::Result<std::unique_ptr<common::datasource::Pool>> OpenOracleDB(const Config& c) {
  common::datasource::PoolOptions options;
  options.max_idle_time = std::chrono::minutes(90);
  options.max_lifetime = std::chrono::minutes(10);
  options.max_idle = c.min_cons;
  options.max_open = c.max_cons;
  ASSIGN_OR_RETURN(std::unique_ptr<common::datasource::Pool> pool,
                   common::datasource::Open("oracle", GetConnectionString(c), options));
  RETURN_IF_ERROR(pool->Ping(common::Context::Background().WithTimeout(std::chrono::seconds(30))));
  return pool;
}

std::string GetConnectionString(const Config& c) {
  if (common::strings::AsciiLower(c.db_type) != "oracle") return "";
  return fmt::format("Oracle://{}:{}@{}:{}/{}", Escape(c.login), Escape(c.password), c.host, c.port, Escape(c.db_name));
}

}  // namespace dorv::db
