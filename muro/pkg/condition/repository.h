// The database side of conditions and of validators, and the type codes the
// two share.
//
// Conditions (condition.h) and validators (muro/pkg/validator) know most of
// their type codes alike: EXISTS, SQL_EXPRESSION, the item and request
// comparisons and the rest. DecideShared decides those codes once, for
// both, over a Repository: what they ask the data source, in the dialect of
// its transaction. The two differ only in the PostgreSQL statement around an
// SQL expression, which each gives the Repository.
//
// On PostgreSQL every statement runs in a savepoint of the request's
// transaction (Guarded): a failing statement returns its error and leaves
// the transaction usable.
//
// Thread-safety: a Repository belongs to the request's thread, like the
// transaction it holds by reference.
//
//   condition::Repository repo(tx, condition::kExpression);
//   if (auto shared = condition::DecideShared(rq, code, first, first_input, second, values, repo)) {
//     ASSIGN_OR_RETURN(bool passed, std::move(*shared));
//   }
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "muro/pkg/condition/statements.h"
#include "muro/pkg/sql/exec/executor.h"

namespace muro {
struct RequestScope;
namespace ds {
class Tx;
}
}  // namespace muro

namespace muro::condition {

using Values = exec::Values;

// The error of EXISTS, NOT_EXISTS and SQL_EXPRESSION without SQL text.
inline constexpr const char* kNoExpression = "Отсутствует выражение для условия";

class Repository {
 public:
  // `tx` must outlive the repository. `expression` is the statement around
  // an SQL expression (kExpression for conditions).
  Repository(ds::Tx& tx, const Statement& expression) : tx_(tx), expression_(expression) {}

  ds::Tx& tx() const { return tx_; }
  bool IsOracle() const;

  // Whether the query `sql` returns a row; whether the expression `sql` is
  // true (NULL: false). PostgreSQL binds `input` by position, Oracle the
  // binds the text names. No SQL text: kNoExpression, without a statement.
  common::Result<bool> Exists(const common::Context& ctx, const std::optional<std::string>& sql,
                              std::span<const std::string> input, const Values& values);
  common::Result<bool> Expression(const common::Context& ctx, const std::optional<std::string>& sql,
                                  std::span<const std::string> input, const Values& values);

  // The binds of the developer's text `sql`: on PostgreSQL one positional
  // value per name of `input` (NULL when empty or missing), on Oracle each
  // distinct bind the text names, by name (the empty text when missing).
  std::vector<common::datasource::Bind> Binds(std::string_view sql, std::span<const std::string> input,
                                              const Values& values) const;

  // Runs `statement`, which uses the database, so that its failure leaves a
  // PostgreSQL transaction as it was before: in a savepoint, rolled back to
  // when the statement fails. Oracle undoes a failed statement by itself.
  common::Status Guarded(const common::Context& ctx, const std::function<common::Status()>& statement);

 private:
  common::Result<bool> Decide(const common::Context& ctx, const Statement& st, const std::optional<std::string>& sql,
                              std::span<const std::string> input, const Values& values);

  ds::Tx& tx_;
  Statement expression_;
};

// Decides `code` when it is one of the codes conditions and validators
// share, std::nullopt for any other: EXISTS, NOT_EXISTS, SQL_EXPRESSION,
// FUNC_BLOCK_BOOL, PLSQL_EXPRESSION, the four REQUEST_ and the thirteen ITEM_
// codes. `first`, `first_input` and `second` are the component's
// expressions; a null text reads as the empty text where texts are
// compared. Database and executor errors come back unchanged.
std::optional<common::Result<bool>> DecideShared(const RequestScope& rq, std::string_view code,
                                                 const std::optional<std::string>& first,
                                                 const std::vector<std::string>& first_input,
                                                 const std::optional<std::string>& second, const Values& values,
                                                 Repository& repo);

}  // namespace muro::condition
