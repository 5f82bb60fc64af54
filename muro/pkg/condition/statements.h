// The fixed data-source statements of conditions, around the developer's SQL.
#pragma once

#include <string_view>

namespace muro::condition {

// The savepoint that keeps a failing condition statement from aborting the
// request's PostgreSQL transaction.
inline constexpr std::string_view kSavepoint = "savepoint muro_condition";
inline constexpr std::string_view kRollbackToSavepoint = "rollback to savepoint muro_condition";
inline constexpr std::string_view kReleaseSavepoint = "release savepoint muro_condition";

// A statement around the developer's SQL text, per dialect: the text before
// and after it.
struct Statement {
  std::string_view pg_head, pg_tail;
  std::string_view ora_head, ora_tail;
};

// EXISTS over the developer's query.
inline constexpr Statement kExists{"SELECT EXISTS(", ")", "SELECT count(*) from dual where EXISTS(", ")"};
// The developer's boolean expression; NULL counts as false.
inline constexpr Statement kExpression{"SELECT COALESCE((", "),FALSE)", "SELECT count(*) from dual where ", ""};

}  // namespace muro::condition
