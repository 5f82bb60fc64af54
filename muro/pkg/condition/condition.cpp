#include "muro/pkg/condition/condition.h"

#include <re2/re2.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/datasource/datasource.h"
#include "common/pg/result.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/condition/statements.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/utils/params.h"
#include "muro/pkg/utils/rows.h"
#include "muro/pkg/utils/scan.h"

namespace muro::condition {
namespace {

using common::datasource::Bind;
using common::datasource::Rows;

constexpr const char* kNoExpression = "Отсутствует выражение для условия";

std::string Concat(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// The value of an item: empty when the values hold none.
const std::string& ValueOf(const Values& values, const std::string& name) {
  static const std::string kEmpty;
  auto it = values.find(name);
  return it == values.end() ? kEmpty : it->second;
}

// The first value of the first row, read as one value of type T is scanned.
template <typename T>
common::Result<T> ReadOne(const Rows& rows) {
  if (rows.rows.empty()) return common::Err("sql: no rows in result set");
  if (rows.columns.empty() || rows.rows[0].empty()) {
    return common::Err("sql: expected 0 destination arguments in Scan, not 1");
  }
  T out{};
  const utils::Value v{rows.rows[0][0], rows.type_names.empty() ? std::string() : rows.type_names[0]};
  if (auto st = utils::ScanInto(v, out); !st) {
    return common::Err(utils::internal::ScanError(0, rows.columns[0], st.error()));
  }
  return out;
}

bool IsOracle(const ds::Tx& tx) { return tx.Type() == "oracle"; }

// Runs `statement` (which uses the database) so that its failure leaves a
// PostgreSQL transaction as it was before: in a savepoint, rolled back to
// when the statement fails. Oracle undoes a failed statement by itself.
common::Result<bool> Guarded(const common::Context& ctx, ds::Tx& tx,
                             const std::function<common::Result<bool>()>& statement) {
  if (IsOracle(tx)) return statement();
  RETURN_IF_ERROR(tx.Exec(ctx, kSavepoint, {}));
  common::Result<bool> r = statement();
  if (!r) {
    // The statement's error is the one to report; should undoing fail too,
    // the transaction stays aborted and the next statement says so.
    if (tx.Exec(ctx, kRollbackToSavepoint, {})) (void)tx.Exec(ctx, kReleaseSavepoint, {});
    return r;
  }
  RETURN_IF_ERROR(tx.Exec(ctx, kReleaseSavepoint, {}));
  return r;
}

// The binds of SQL text: positional session values on PostgreSQL, the binds
// the text names on Oracle.
std::vector<Bind> BindsFor(const ds::Tx& tx, std::string_view sql, std::span<const std::string> input,
                           const Values& values) {
  if (!IsOracle(tx)) return utils::PrepareParams(values, input);
  const std::vector<std::string> names = query::OracleBindNames(sql);
  return query::NamedBinds(names, [&values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

// Runs the statement over `sql` in the transaction's dialect and reads its
// verdict: PostgreSQL returns a boolean, Oracle a count that is true above 0.
common::Result<bool> Decide(const common::Context& ctx, ds::Tx& tx, const Statement& st,
                            const std::optional<std::string>& sql, std::span<const std::string> input,
                            const Values& values) {
  if (!sql) return common::Err(kNoExpression);
  return Guarded(ctx, tx, [&]() -> common::Result<bool> {
    const std::vector<Bind> binds = BindsFor(tx, *sql, input, values);
    if (IsOracle(tx)) {
      ASSIGN_OR_RETURN(Rows rows, tx.Query(ctx, Concat(st.ora_head, *sql, st.ora_tail), binds));
      ASSIGN_OR_RETURN(int64_t count, ReadOne<int64_t>(rows));
      return count > 0;
    }
    ASSIGN_OR_RETURN(Rows rows, tx.Query(ctx, Concat(st.pg_head, *sql, st.pg_tail), binds));
    return ReadOne<bool>(rows);
  });
}

common::Result<bool> RunCode(const RequestScope& rq, ds::Tx& tx, std::string code,
                             const std::vector<std::string>& input, const Values& values) {
  exec::Options opt{.code = std::move(code), .input = input, .output = {}};
  return Guarded(rq.ctx, tx, [&]() { return exec::GetExecutor(tx, opt)->ExecuteBool(rq, values); });
}

// The value with every ",", blank and "." removed is all digits.
bool IsNumeric(const std::string& value) {
  static const RE2 kDigits("^[0-9]*$");
  std::string stripped;
  stripped.reserve(value.size());
  for (char c : value) {
    if (c != ',' && c != ' ' && c != '.') stripped += c;
  }
  return RE2::FullMatch(stripped, kDigits);
}

bool IsAlphanumeric(const std::string& value) {
  static const RE2 kAlnum("^[a-zA-Z0-9]*$");
  return RE2::FullMatch(value, kAlnum);
}

// Whether `value` is one of the pieces of `list` cut at ":".
bool InList(std::string_view value, std::string_view list) {
  for (size_t start = 0;;) {
    const size_t end = list.find(':', start);
    if (list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == value) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

common::Result<bool> Condition::Check(const RequestScope& rq, const Values& values, ds::Tx& tx) const {
  const std::string code = type.value_or("");
  const std::string first_text = first.value_or("");
  const std::string second_text = second.value_or("");
  auto item = [&]() -> const std::string& { return ValueOf(values, first_text); };
  auto request = [&]() -> const std::string* {
    auto it = values.find("REQUEST");
    return it == values.end() ? nullptr : &it->second;
  };

  if (code == "NEVER") return false;
  if (code == "ALWAYS") return true;
  if (code == "EXISTS") return Decide(rq.ctx, tx, kExists, first, first_input, values);
  if (code == "NOT_EXISTS") {
    ASSIGN_OR_RETURN(bool exists, Decide(rq.ctx, tx, kExists, first, first_input, values));
    return !exists;
  }
  if (code == "SQL_EXPRESSION") return Decide(rq.ctx, tx, kExpression, first, first_input, values);
  if (code == "FUNC_BLOCK_BOOL") return RunCode(rq, tx, first_text, first_input, values);
  if (code == "PLSQL_EXPRESSION") return RunCode(rq, tx, Concat("return ", first_text, ";"), first_input, values);
  if (code == "REQUEST_EQUALS") {
    const std::string* r = request();
    return r != nullptr && *r == first_text;
  }
  if (code == "REQUEST_NOT_EQUALS") {
    const std::string* r = request();
    return r != nullptr && *r != first_text;
  }
  if (code == "REQUEST_IN") {
    const std::string* r = request();
    return r != nullptr && first_text.find(*r) != std::string::npos;
  }
  if (code == "REQUEST_NOT_IN") {
    const std::string* r = request();
    return r != nullptr && first_text.find(*r) == std::string::npos;
  }
  if (code == "ITEM_EQUALS") return item() == second_text;
  if (code == "ITEM_NOT_EQUALS") return item() != second_text;
  if (code == "ITEM_IN_LIST") return item().empty() || InList(item(), second_text);
  if (code == "ITEM_NOT_IN_LIST") return item().empty() || !InList(item(), second_text);
  if (code == "ITEM_IS_NULL") return item().empty();
  if (code == "ITEM_IS_NOT_NULL") return !item().empty();
  if (code == "ITEM_IS_ZERO") return item() == "0";
  if (code == "ITEM_IS_NOT_ZERO") return item() != "0";
  if (code == "ITEM_IS_NULL_OR_ZERO") return item().empty() || item() == "0";
  if (code == "ITEM_NOT_NULL_OR_ZERO") return !item().empty() && item() != "0";
  if (code == "ITEM_IS_NUMERIC") return item().empty() || IsNumeric(item());
  if (code == "ITEM_IS_NOT_NUMERIC") return item().empty() || !IsNumeric(item());
  if (code == "ITEM_IS_ALPHANUMERIC") return item().empty() || IsAlphanumeric(item());
  if (code == "USER_IS_PUBLIC") return ValueOf(values, "APP_USER") == "nobody";
  if (code == "USER_IS_NOT_PUBLIC") return ValueOf(values, "APP_USER") != "nobody";
  return true;
}

common::Result<Condition> ScanCondition(const common::pg::Row& row, int first) {
  Condition c;
  c.type = row.Get(first);
  c.first = row.Get(first + 1);
  ASSIGN_OR_RETURN(c.first_input, utils::ScanTexts(row, first + 2));
  c.second = row.Get(first + 3);
  ASSIGN_OR_RETURN(c.second_input, utils::ScanTexts(row, first + 4));
  return c;
}

common::Result<Condition> ScanCondition(const common::pg::Row& row, std::string_view prefix) {
  const std::string p(prefix);
  Condition c;
  ASSIGN_OR_RETURN(c.type, utils::ScanOptText(row, p + "type"));
  ASSIGN_OR_RETURN(c.first, utils::ScanOptText(row, p + "first"));
  ASSIGN_OR_RETURN(c.first_input, utils::ScanTexts(row, p + "first_input"));
  ASSIGN_OR_RETURN(c.second, utils::ScanOptText(row, p + "second"));
  ASSIGN_OR_RETURN(c.second_input, utils::ScanTexts(row, p + "second_input"));
  return c;
}

}  // namespace muro::condition
