// Conditions: whether a component (region, item, button, list entry,
// validation, process, branch, authorization scheme, ...) is shown or run.
// A condition is a type code with up to two expressions; Check decides it
// against the request's values, on the component's data source for the
// types that need the database (EXISTS, NOT_EXISTS, SQL_EXPRESSION,
// FUNC_BLOCK_BOOL, PLSQL_EXPRESSION) and on the values alone for the others.
// Unknown, empty and null type codes are true. The codes conditions share
// with validators are decided in repository.h.
//
// On PostgreSQL each database statement of a condition runs in a savepoint
// of the request's transaction: a condition whose SQL fails returns the
// error and leaves the transaction usable, so a caller that passes over the
// failed component can go on with the request.
//
// Thread-safety: Check runs on the request's thread; it only reads the
// condition and the values.
//
//   condition::Condition cond{.type = "ITEM_IS_NOT_NULL", .first = "P1_NAME"};
//   ASSIGN_OR_RETURN(bool shown, cond.Check(rq, session.Values(), *tx));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/sql/exec/executor.h"

namespace common::pg {
class Row;
}
namespace muro {
struct RequestScope;
namespace ds {
class Tx;
}
}  // namespace muro

namespace muro::condition {

using Values = exec::Values;

// The five condition columns of a component's repository row (condition_type,
// condition_first, condition_first_input, condition_second,
// condition_second_input, or the same with another prefix). A null text
// reads as the empty text wherever the check compares texts.
struct Condition {
  std::optional<std::string> type;   // the type code
  std::optional<std::string> first;  // SQL, code, an item name or a list, by type
  // Item names bound positionally ($1, ...) to the PostgreSQL SQL and code of
  // `first`; Oracle code binds by name instead.
  std::vector<std::string> first_input;
  std::optional<std::string> second;  // a value or a list to compare with
  std::vector<std::string> second_input;  // read by no type

  // Decides the condition for `values` (item name to text, normally the
  // session values) inside `tx`, the request's transaction on the
  // component's data source. The result is meaningful only without an
  // error; database and executor errors are returned unchanged, and a null
  // SQL text for EXISTS, NOT_EXISTS or SQL_EXPRESSION gives "Отсутствует
  // выражение для условия" without touching the database.
  common::Result<bool> Check(const RequestScope& rq, const Values& values, ds::Tx& tx) const;
};

// The five condition columns of a repository row from column `first` on:
// type, first, first input, second, second input. The input lists are
// text[] columns (NULL: empty), read as common::pg::ScanTexts reads them.
common::Result<Condition> ScanCondition(const common::pg::Row& row, int first);
// The same by column name: `prefix` followed by "type", "first",
// "first_input", "second" and "second_input" ("condition_", "read_only_").
common::Result<Condition> ScanCondition(const common::pg::Row& row, std::string_view prefix);

}  // namespace muro::condition
