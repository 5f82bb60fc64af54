/*
 * Answers yes-or-no condition codes, either by comparing request and item values in memory or by
 * running the developer's SQL or code in the request's transaction. DecideShared picks the branch
 * by code: the EXISTS and SQL_EXPRESSION family goes through Decide, which wraps the text for the
 * dialect, binds it, queries and reads one value, while code blocks go through RunCode to the
 * executor. Both database paths run inside Guarded, so outside Oracle a failure is rolled back to
 * a savepoint. A failure travels back as an error, separate from a verdict of false.
 */
#include "muro/pkg/condition/repository.h"

#include <cstdint>

#include <re2/re2.h>

#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/utils/params.h"
#include "muro/pkg/utils/rows.h"

namespace muro::condition {
namespace {

using common::datasource::Bind;
using common::datasource::Rows;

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
  // Both checks come before rows[0][0] and columns[0] are touched, so an empty result becomes an
  // error instead of an out-of-range read.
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

common::Result<bool> RunCode(const RequestScope& rq, Repository& repo, std::string code,
                             const std::vector<std::string>& input, const Values& values) {
  exec::Options opt{.code = std::move(code), .input = input, .output = {}};
  bool verdict = false;
  // The macro inside the lambda returns from the lambda, not from RunCode, so an executor error
  // reaches Guarded first and is rolled back before it is passed on.
  RETURN_IF_ERROR(repo.Guarded(rq.ctx, [&]() -> common::Status {
    ASSIGN_OR_RETURN(verdict, exec::GetExecutor(repo.tx(), opt)->ExecuteBool(rq, values));
    return common::Ok();
  }));
  return verdict;
}

// The value with every ",", blank and "." removed is all digits.
bool IsNumeric(const std::string& value) {
  // Accepts "1 234,50", which strips to "123450", and refuses "-5", whose sign stays.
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
  // Pieces compare whole: in "10:20" the value "20" matches on the second turn, with start at 3,
  // while "2" matches nothing. An empty list still yields one empty piece.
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

bool Repository::IsOracle() const { return tx_.Type() == "oracle"; }

common::Status Repository::Guarded(const common::Context& ctx, const std::function<common::Status()>& statement) {
  if (IsOracle()) return statement();
  // Opened before the statement, because after an error PostgreSQL refuses further work until the
  // transaction is rolled back, wholly or to a savepoint. If the savepoint itself fails, the
  // statement is not run.
  RETURN_IF_ERROR(tx_.Exec(ctx, kSavepoint, {}));
  common::Status st = statement();
  if (!st) {
    // The statement's error is the one to report; should undoing fail too,
    // the transaction stays aborted and the next statement says so.
    if (tx_.Exec(ctx, kRollbackToSavepoint, {})) (void)tx_.Exec(ctx, kReleaseSavepoint, {});
    return st;
  }
  RETURN_IF_ERROR(tx_.Exec(ctx, kReleaseSavepoint, {}));
  return st;
}

std::vector<Bind> Repository::Binds(std::string_view sql, std::span<const std::string> input,
                                    const Values& values) const {
  if (!IsOracle()) return utils::PrepareParams(values, input);
  // Oracle binds follow the names found in the text itself, so input plays no part here; a name
  // without a value is handed on as nullopt.
  const std::vector<std::string> names = query::OracleBindNames(sql);
  return query::NamedBinds(names, [&values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

// Runs the statement over `sql` in the transaction's dialect and reads its
// verdict: PostgreSQL returns a boolean, Oracle a count that is true above 0.
common::Result<bool> Repository::Decide(const common::Context& ctx, const Statement& st,
                                        const std::optional<std::string>& sql, std::span<const std::string> input,
                                        const Values& values) {
  if (!sql) return common::Err(kNoExpression);
  bool verdict = false;
  RETURN_IF_ERROR(Guarded(ctx, [&]() -> common::Status {
    // Binding, querying and reading the verdict all happen inside the guarded lambda, so an
    // unreadable result is rolled back like a failed query.
    const std::vector<Bind> binds = Binds(*sql, input, values);
    if (IsOracle()) {
      ASSIGN_OR_RETURN(Rows rows, tx_.Query(ctx, Concat(st.ora_head, *sql, st.ora_tail), binds));
      ASSIGN_OR_RETURN(int64_t count, ReadOne<int64_t>(rows));
      // dual has a single row, so with kExists the count is 1 when the developer's query finds
      // something and 0 otherwise.
      verdict = count > 0;
      return common::Ok();
    }
    ASSIGN_OR_RETURN(Rows rows, tx_.Query(ctx, Concat(st.pg_head, *sql, st.pg_tail), binds));
    ASSIGN_OR_RETURN(verdict, ReadOne<bool>(rows));
    return common::Ok();
  }));
  return verdict;
}

common::Result<bool> Repository::Exists(const common::Context& ctx, const std::optional<std::string>& sql,
                                        std::span<const std::string> input, const Values& values) {
  return Decide(ctx, kExists, sql, input, values);
}

common::Result<bool> Repository::Expression(const common::Context& ctx, const std::optional<std::string>& sql,
                                            std::span<const std::string> input, const Values& values) {
  return Decide(ctx, expression_, sql, input, values);
}

std::optional<common::Result<bool>> DecideShared(const RequestScope& rq, std::string_view code,
                                                 const std::optional<std::string>& first,
                                                 const std::vector<std::string>& first_input,
                                                 const std::optional<std::string>& second, const Values& values,
                                                 Repository& repo) {
  const std::string first_text = first.value_or("");
  const std::string second_text = second.value_or("");
  // For the ITEM_ codes first names the item and second holds the text to compare with. A missing
  // item reads as empty, so it passes ITEM_IS_NULL and also ITEM_IS_NOT_ZERO.
  auto item = [&]() -> const std::string& { return ValueOf(values, first_text); };
  // A null pointer keeps a missing REQUEST apart from an empty one: without the entry the four
  // REQUEST_ codes answer false, the negative ones included.
  auto request = [&]() -> const std::string* {
    auto it = values.find("REQUEST");
    return it == values.end() ? nullptr : &it->second;
  };

  // Hands over first, not first_text, so that a null text stays distinguishable and ends in
  // kNoExpression.
  if (code == "EXISTS") return repo.Exists(rq.ctx, first, first_input, values);
  if (code == "NOT_EXISTS") {
    common::Result<bool> exists = repo.Exists(rq.ctx, first, first_input, values);
    if (!exists) return exists;
    return !*exists;
  }
  if (code == "SQL_EXPRESSION") return repo.Expression(rq.ctx, first, first_input, values);
  if (code == "FUNC_BLOCK_BOOL") return RunCode(rq, repo, first_text, first_input, values);
  // Turns an expression into a block: "1 = 1" runs as "return 1 = 1;".
  if (code == "PLSQL_EXPRESSION") return RunCode(rq, repo, Concat("return ", first_text, ";"), first_input, values);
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
  // An empty item passes both the positive and the negative form of the list and numeric checks.
  // With second "10:20", the value "20" passes ITEM_IN_LIST and "30" passes ITEM_NOT_IN_LIST.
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
  return std::nullopt;
}

}  // namespace muro::condition
