/*
 * Decides conditions and reads them from repository rows. Check settles the constant codes first,
 * offers the others to DecideShared, and looks at the user only when that gives no answer. Both
 * ScanCondition overloads fill the same five fields, one by position and one by column name.
 */
#include "muro/pkg/condition/condition.h"

#include <string>

#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "muro/pkg/condition/repository.h"
#include "muro/pkg/condition/statements.h"

namespace muro::condition {

common::Result<bool> Condition::Check(const RequestScope& rq, const Values& values, ds::Tx& tx) const {
  const std::string code = type.value_or("");
  if (code == "NEVER") return false;
  if (code == "ALWAYS") return true;
  Repository repo(tx, kExpression);
  // An empty optional means the code is not a shared one. Otherwise it holds a whole Result, so a
  // database error also returns from here.
  if (auto shared = DecideShared(rq, code, first, first_input, second, values, repo)) return std::move(*shared);
  auto app_user = values.find("APP_USER");
  // Without an APP_USER value the user is not anonymous, so USER_IS_NOT_PUBLIC is true.
  const bool anonymous = app_user != values.end() && app_user->second == "nobody";
  if (code == "USER_IS_PUBLIC") return anonymous;
  if (code == "USER_IS_NOT_PUBLIC") return !anonymous;
  return true;
}

common::Result<Condition> ScanCondition(const common::pg::Row& row, int first) {
  Condition c;
  c.type = row.Get(first);
  c.first = row.Get(first + 1);
  ASSIGN_OR_RETURN(c.first_input, common::pg::ScanTexts(row, first + 2));
  c.second = row.Get(first + 3);
  ASSIGN_OR_RETURN(c.second_input, common::pg::ScanTexts(row, first + 4));
  return c;
}

common::Result<Condition> ScanCondition(const common::pg::Row& row, std::string_view prefix) {
  const std::string p(prefix);
  Condition c;
  ASSIGN_OR_RETURN(c.type, common::pg::ScanOptText(row, p + "type"));
  ASSIGN_OR_RETURN(c.first, common::pg::ScanOptText(row, p + "first"));
  ASSIGN_OR_RETURN(c.first_input, common::pg::ScanTexts(row, p + "first_input"));
  ASSIGN_OR_RETURN(c.second, common::pg::ScanOptText(row, p + "second"));
  ASSIGN_OR_RETURN(c.second_input, common::pg::ScanTexts(row, p + "second_input"));
  return c;
}

}  // namespace muro::condition
