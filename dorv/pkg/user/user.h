// The builder's users (app.t_app_users): the custom login, the session check
// and the lookup of a session's user, the list, one user's record, and
// creating and changing users. Every operation runs one statement on the
// repository pool; passwords are checked and hashed only inside the
// repository routines and never come back.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(std::string cookie, user::Login(ctx, pool, req));
//   ASSIGN_OR_RETURN(int64_t id, user::GetID(ctx, pool, cookie));
//   ASSIGN_OR_RETURN(user::UserInfo info, user::GetInfo(ctx, pool, id));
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

namespace dorv::user {

// The request context key of the user's interface language (a
// std::optional<std::string>), set by the role check.
inline constexpr std::string_view UserLang = "UserLang";

// The body of POST /ds/login.
struct LoginRequest {
  std::string login = {};
  std::string password = {};
  std::string auth_name = {};
  std::string auth_type = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("login", &LoginRequest::login),
      common::json::Field("password", &LoginRequest::password),
      common::json::Field("name", &LoginRequest::auth_name),
      common::json::Field("type", &LoginRequest::auth_type),
  };
};

// One row of the user list.
struct UserEntry {
  int64_t id = 0;
  std::string user_name = {};
  std::optional<std::string> user_role = {};
  std::optional<bool> locked = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &UserEntry::id),
      common::json::Field("userName", &UserEntry::user_name),
      common::json::Field("userRole", &UserEntry::user_role),
      common::json::Field("locked", &UserEntry::locked),
  };
};

// One user's record. `password` is only ever sent to the repository; every
// answer carries it null and `need_change` false.
struct UserInfo {
  int64_t id = 0;
  std::string user_name = {};
  std::optional<std::string> last_name = {};
  std::optional<std::string> first_name = {};
  std::optional<std::string> email = {};
  bool locked = false;
  std::optional<std::string> password = {};
  bool need_change = false;
  std::string role = {};
  std::optional<std::string> lang = {};
  bool ds_exists = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &UserInfo::id),
      common::json::Field("userName", &UserInfo::user_name),
      common::json::Field("lastName", &UserInfo::last_name),
      common::json::Field("firstName", &UserInfo::first_name),
      common::json::Field("email", &UserInfo::email),
      common::json::Field("locked", &UserInfo::locked),
      common::json::Field("password", &UserInfo::password),
      common::json::Field("needChange", &UserInfo::need_change),
      common::json::Field("role", &UserInfo::role),
      common::json::Field("lang", &UserInfo::lang),
      common::json::Field("dsExists", &UserInfo::ds_exists),
  };
};

// The custom login: the cookie of the session the repository created, or
// an error whose text is the repository's refusal, unchanged.
common::Result<std::string> Login(const common::Context& ctx, common::pg::Executor& db, const LoginRequest& req);

// Whether `cookie` names a live builder session.
common::Result<bool> CheckSession(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie);

// Every user, oldest first.
common::Result<std::vector<UserEntry>> GetList(const common::Context& ctx, common::pg::Executor& db);

// Whether a user is named exactly `name` (case matters).
common::Result<bool> Exists(const common::Context& ctx, common::pg::Executor& db, std::string_view name);

// One user's record; no such user is common::pg::NoRows().
common::Result<UserInfo> GetInfo(const common::Context& ctx, common::pg::Executor& db, int64_t id);

// A new user; a name taken in any letter case is "User name already exists",
// also when a concurrent create of the name commits first.
common::Status Create(const common::Context& ctx, common::pg::Executor& db, const UserInfo& info);

// Changes the user `info.id` (not its name; a null password keeps it).
common::Status Update(const common::Context& ctx, common::pg::Executor& db, const UserInfo& info);

// The id of the user of the builder session `cookie`; NoRows() when none.
common::Result<int64_t> GetID(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie);

// Sets the interface language of `info.id`; without a language, nothing.
common::Status Patch(const common::Context& ctx, common::pg::Executor& db, const UserInfo& info);

// Removes the user `id` (an unknown id is no error); its builder sessions end.
common::Status Delete(const common::Context& ctx, common::pg::Executor& db, int64_t id);

// Whether any builder user exists.
common::Result<bool> AnyUser(const common::Context& ctx, common::pg::Executor& db);

// The first administrator: when no user exists yet and `password` is not
// empty, creates `name` with role ADMIN. Returns whether it created one.
common::Result<bool> Bootstrap(const common::Context& ctx, common::pg::Executor& db, std::string_view name,
                               std::string_view password);

// The statements composed with qip, for the tests: the case-insensitive
// count of a user name, and the change of a user's interface language.
qip::Statement CountUserNameStatement(std::string_view name);
qip::Statement PatchStatement(const UserInfo& info);

}  // namespace dorv::user
