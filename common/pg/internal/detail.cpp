#include "common/pg/internal/detail.h"

#include <utility>

namespace common::pg::internal {
namespace {

struct Table {
  std::string_view schema;
  std::string_view name;
};

// The repository's tables with a column holding a secret; the test of the
// servers' answers finds them from the catalogue and provokes every key of
// each.
constexpr Table kSecretTables[] = {
    {"app", "t_app_users"},      // password_hash
    {"app", "t_sessions"},       // cookie_value (the cookie's digest), salt
    {"app", "t_oidc_sessions"},  // access_token, refresh_token
};

bool HoldsSecrets(std::string_view schema, std::string_view table) {
  for (const Table& t : kSecretTables) {
    if (t.schema == schema && t.name == table) return true;
  }
  return false;
}

// not_null_violation and check_violation: the detail is the failing row.
bool QuotesRow(std::string_view sqlstate) { return sqlstate == "23502" || sqlstate == "23514"; }

// Class 23, integrity constraint violation: a key's detail names its values.
bool QuotesKey(std::string_view sqlstate) { return sqlstate.starts_with("23"); }

// deadlock_detected: the detail names the processes and transactions.
bool NamesProcesses(std::string_view sqlstate) { return sqlstate == "40P01"; }

}  // namespace

std::string KeptDetail(const ErrorFields& fields, std::string detail) {
  if (QuotesRow(fields.sqlstate) || NamesProcesses(fields.sqlstate)) return {};
  if (QuotesKey(fields.sqlstate) && HoldsSecrets(fields.schema, fields.table)) return {};
  return detail;
}

}  // namespace common::pg::internal
