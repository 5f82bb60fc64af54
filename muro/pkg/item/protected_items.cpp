/*
 * Decides whether request values that carry no checksum may stand. CheckUnsignedValues passes the
 * names to ProtectedItems, which asks the repository which of them are protected, and then
 * compares those values with the session's. Both sides use session::UpperName, so the case in
 * which a name was sent does not matter.
 */
#include "muro/pkg/item/protected_items.h"

#include <optional>

#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/item/statements.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/request/meta.h"

namespace muro::item {

common::Result<std::set<std::string>> ProtectedItems(const RequestScope& rq, const std::vector<std::string>& names,
                                                     common::pg::Executor& tx) {
  std::set<std::string> out;
  if (names.empty()) return out;
  common::pg::NullableTexts upper;
  for (const std::string& n : names) upper.push_back(session::UpperName(n));
  // All names travel as one array literal in a single parameter, so there is one query however
  // many names came in.
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, tx, kProtectedItems, {common::pg::ArrayLiteral(upper)}));
  for (const common::pg::Row& row : rows) out.insert(row.Get(0).value_or(""));
  return out;
}

common::Status CheckUnsignedValues(const RequestScope& rq, const std::map<std::string, std::string>& values,
                                   const session::Session& session, common::pg::Executor& tx) {
  if (values.empty()) return common::Ok();
  std::vector<std::string> names;
  names.reserve(values.size());
  for (const auto& [name, value] : values) names.push_back(name);
  ASSIGN_OR_RETURN(std::set<std::string> protected_names, ProtectedItems(rq, names, tx));
  for (const auto& [name, value] : values) {
    const std::string upper = session::UpperName(name);
    // The comparison is exact text: with P1_ID at "7" in the session, p1_id=7 passes and p1_id=07
    // is refused.
    if (!protected_names.contains(upper) || value == session.Get(upper)) continue;
    diag::Detail(rq, "Session state violation: {}", upper);
    return common::Err(ErrProtectionViolation());
  }
  return common::Ok();
}

const common::Error& ErrProtectionViolation() {
  static const common::Error e = common::Error::Sentinel("Session state protection violation");
  return e;
}

}  // namespace muro::item
