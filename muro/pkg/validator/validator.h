// Validators: the rule of one validation of a page or of a data grid's rows.
// A validator is a type code with up to two expressions and an error
// message; Validate decides whether the request's values (the session values
// for a page, the values of one row for a grid) pass the rule, and gives
// the message to show when they do not, with its #NAME# marks replaced by
// the values of those names.
//
// Validators share most type codes with conditions (muro/pkg/condition,
// repository.h decides them for both) and add REGULAR_EXPRESSION and
// FUNC_BODY_RETURNING_ERR_TEXT. Codes a validator does not know pass,
// NEVER, ALWAYS and the USER_ codes of the conditions among them. On
// PostgreSQL each statement runs in a savepoint of the request's
// transaction, as the conditions' do.
//
// Thread-safety: Validate runs on the request's thread; it only reads the
// validator and the values.
//
//   validator::Validator v{.type = "ITEM_IS_NOT_NULL", .first = "P1_NAME",
//                          .error_message = "#P1_LABEL# is required"};
//   ASSIGN_OR_RETURN(validator::ValidateResult r, v.Validate(rq, session.Values(), *tx));
//   if (!r.passed) ... show r.message ...
#pragma once

#include <optional>
#include <string>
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

namespace muro::validator {

using Values = exec::Values;

struct ValidateResult {
  std::string message;  // meaningful when the values do not pass
  bool passed = true;
};

// The validator columns of a validation's repository row
// (validation_type, validation_first, validation_first_input,
// validation_second, validation_second_input, error_message).
struct Validator {
  std::optional<std::string> type;   // the type code
  std::optional<std::string> first;  // SQL, code, an item name or a list, by type
  // Item names bound positionally ($1, ...) to the PostgreSQL SQL and code of
  // `first`; Oracle code binds by name instead.
  std::vector<std::string> first_input;
  std::optional<std::string> second;         // a value, a list or a regular expression
  std::vector<std::string> second_input;     // read by no type
  std::optional<std::string> error_message;  // may hold #NAME# marks

  // Decides the rule for `values` (item or column name to text) inside
  // `tx`, the request's transaction on the validation's data source. The
  // message is `error_message` (FUNC_BODY_RETURNING_ERR_TEXT: the code's
  // text) with its marks replaced, whether or not the values pass: each
  // #NAME# (one to fifty ASCII letters, digits, "_" or "-" between two "#",
  // found from the left without overlaps) whose exact name the values hold
  // becomes that value; other marks stay as written. A null
  // SQL text for EXISTS, NOT_EXISTS or SQL_EXPRESSION gives "Отсутствует
  // выражение для условия"; a regular expression that does not compile,
  // database and executor errors come back as the error, never as a
  // verdict.
  common::Result<ValidateResult> Validate(const RequestScope& rq, const Values& values, ds::Tx& tx) const;
};

// The six validator columns of a repository row from column `first` on:
// type, first, first input, second, second input, error message. The input
// lists are text[] columns (NULL: empty).
common::Result<Validator> ScanValidator(const common::pg::Row& row, int first);

}  // namespace muro::validator
