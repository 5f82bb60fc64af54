// The application's security metadata as the builder edits it: the list of
// authentications (app.t_auth_list), saved as a whole in the caller's
// transaction, and the authorization schemes (app.t_authorization_schemes).
// A scheme's input item names travel as one comma-joined text.
//
// Thread-safety: plain functions over a thread-safe pool or the caller's
// transaction.
//
//   ASSIGN_OR_RETURN(common::pg::Tx tx, pool.Begin(ctx));
//   RETURN_IF_ERROR(app::ProcessAuth(ctx, list, user_name, tx));
//   RETURN_IF_ERROR(tx.Commit(ctx));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "dorv/pkg/qip/qip.h"

namespace common::pg {
class Executor;
}

namespace dorv::app {

struct Authentication {
  int64_t id = 0;
  std::string name = {};
  std::string auth_type = {};
  std::string action = {};  // "create", "delete" or "update" in a list sent for saving

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Authentication::id),
      common::json::Field("name", &Authentication::name),
      common::json::Field("authType", &Authentication::auth_type),
      common::json::Field("action", &Authentication::action, common::json::kOmitEmpty),
  };
};

struct Authorization {
  int64_t id = 0;
  std::string name = {};
  std::optional<std::string> sql = {};
  std::string input = {};  // item names, comma-joined
  std::optional<std::string> error = {};
  int64_t source_id = 0;
  std::optional<std::string> caching = {};
  std::optional<std::string> schema_type = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Authorization::id),
      common::json::Field("name", &Authorization::name),
      common::json::Field("sql", &Authorization::sql),
      common::json::Field("input", &Authorization::input, common::json::kOmitEmpty),
      common::json::Field("error", &Authorization::error),
      common::json::Field("sourceID", &Authorization::source_id),
      common::json::Field("caching", &Authorization::caching),
      common::json::Field("schemaType", &Authorization::schema_type),
  };
};

common::Result<std::vector<Authentication>> GetAuthList(const common::Context& ctx, common::pg::Executor& db);
// Applies the entries whose action is exactly "delete", then "create", then
// "update", each group in list order, on `tx`; other actions are ignored.
// The first failing statement ends it (the caller rolls back).
common::Status ProcessAuth(const common::Context& ctx, const std::vector<Authentication>& list,
                           std::string_view user_name, common::pg::Executor& tx);
common::Status DeleteAuth(const common::Context& ctx, int64_t id, common::pg::Executor& tx);

// Ids and names only.
common::Result<std::vector<Authorization>> GetAuthorizList(const common::Context& ctx, common::pg::Executor& db);
// An unknown id fails with common::pg::NoRows().
common::Result<Authorization> GetAuthoriz(const common::Context& ctx, common::pg::Executor& db, int64_t id);
common::Status CreateAuthoriz(const common::Context& ctx, common::pg::Executor& db, const Authorization& a,
                              std::string_view user_name);
common::Status UpdateAuthoriz(const common::Context& ctx, common::pg::Executor& db, const Authorization& a,
                              std::string_view user_name);
common::Status DeleteAuthoriz(const common::Context& ctx, common::pg::Executor& db, int64_t id);

// The composed statements, for the tests.
qip::Statement UpdateAuthorizStatement(const Authorization& a, std::string_view user_name);
qip::Statement DeleteAuthorizStatement(int64_t id);

}  // namespace dorv::app
