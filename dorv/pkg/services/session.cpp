/*
 * Turns the session cookie into a user identity on the request, then lets the request on or stops
 * it by that user's role. SessionMiddleware reads the session through GetSession and puts the
 * user's id and name into the request; RoleMiddleware takes the id from there, so it has to run
 * after it. A check refuses a request by sending an answer and returning without calling next.
 * CreateSession and AddSessionValues are the writing side. The middlewares read everything through
 * the repository of the Runtime.
 */
#include "dorv/pkg/services/session.h"

#include "common/http/message.h"
#include "common/oidc/tokens.h"
#include "common/oidc/upkeep.h"
#include "common/pg/literal.h"
#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "common/strings/strings.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/envelope.h"
#include "dorv/pkg/services/oidc.h"
#include "dorv/pkg/services/statements.h"
#include "dorv/pkg/user/user.h"

namespace dorv::services {
namespace {

using common::http::Handler;
using common::http::Request;
using common::http::Response;

// A NULL column gives no id instead of 0, so callers can tell a missing id from a real one.
std::optional<int64_t> ParseId(const std::optional<std::string>& text) {
  return text ? common::strings::ParseInt64(*text) : std::nullopt;
}

// Starts the task the tokens are due for; the request does not wait.
void StartUpkeep(const Runtime* rt, std::optional<int64_t> session_id, const common::oidc::SessionInfo& t) {
  if (rt->upkeep == nullptr || t.provider.empty()) return;
  // An action counts only together with its token: "refresh" with an empty refresh token starts
  // nothing.
  const bool refresh = t.action == "refresh" && !t.refresh_token.empty();
  const bool introspect = t.action == "introspection" && !t.access_token.empty();
  if (!refresh && !introspect) return;
  // The runtime joins its tasks before the pool goes.
  rt->upkeep->Start(session_id.value_or(0), [rt, session_id, t, refresh] {
    // After the early return above, not refreshing means introspecting. The task works on its own
    // copies of session_id and t, because the caller's token object ends with the request.
    if (refresh) {
      UpdateToken(*rt, *rt->repository, session_id, t.provider, t.refresh_token);
    } else {
      IntrospectToken(*rt, *rt->repository, session_id, t.provider, t.access_token);
    }
  });
}

}  // namespace

common::Result<Session> GetSession(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kSelectSession, {std::string(cookie)}));
  Session s;
  s.id = ParseId(row.Get(0));
  s.cookie_value = std::string(cookie);
  s.idle_timeout = row.Get(1);
  s.life_timeout = row.Get(2);
  s.user_name = row.Get(3);
  s.salt = row.Get(4).value_or("");
  s.auth_type = row.Get(5).value_or("");
  // The parameter keeps its default value when the session has no id.
  common::pg::Param id;
  if (s.id) id = std::to_string(*s.id);
  ASSIGN_OR_RETURN(common::pg::QueryResult values, db.Query(ctx, kSelectSessionValues, {id}));
  // A key that comes twice keeps the value of its later row.
  for (const common::pg::Row& v : values) s.items[v.Get(0).value_or("")] = v.Get(1).value_or("");
  return s;
}

common::Result<std::string> CreateSession(const common::Context& ctx, common::pg::Executor& db,
                                          std::string_view user_name, std::string_view auth_type) {
  // The check and the insert use the same upper-cased name: "jsmith" is looked up and stored as
  // "JSMITH".
  const std::string name = common::strings::AsciiUpper(user_name);
  ASSIGN_OR_RETURN(bool exists, user::Exists(ctx, db, name));
  if (!exists) return common::Err("user have not access");
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kCreateSession, {name, std::string(auth_type)}));
  return row.Get(0).value_or("");
}

common::Status AddSessionValues(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie,
                                const std::map<std::string, std::string>& values) {
  // Turns the cookie into the row id the update needs; a cookie without a session fails here,
  // before anything is written.
  ASSIGN_OR_RETURN(Session s, GetSession(ctx, db, cookie));
  common::pg::Param id;
  if (s.id) id = std::to_string(*s.id);
  // The whole map goes out as one hstore literal, so a single statement stores all the values.
  RETURN_IF_ERROR(db.Exec(ctx, kSetSessionItems, {common::pg::HstoreLiteral(values), id}));
  return common::Ok();
}

common::http::Middleware SessionMiddleware(const Runtime* runtime) {
  return [runtime](Handler next) -> Handler {
    return [runtime, next = std::move(next)](Request& req, Response& resp) {
      auto cookie = req.GetCookie("session");
      if (!cookie) return SendTitle(resp, 401, "Not authorized");
      common::pg::Executor& db = *runtime->repository;
      auto valid = user::CheckSession(req.context, db, cookie->value);
      if (!valid) return SendError(resp, 500, valid.error());
      if (!*valid) return SendTitle(resp, 401, "Not authorized");
      auto session = GetSession(req.context, db, cookie->value);
      if (!session) return SendError(resp, 500, session.error());
      if (session->auth_type == "OIDC") {
        auto token = common::oidc::CheckTokenStatus(req.context, session->id, runtime->token_cipher.get(), db);
        if (!token) return SendError(resp, 500, token.error());  // the builder's rule: a failed read is a failure
        // A session without a token row holds an empty optional, passes both conditions and goes
        // on without upkeep.
        if (*token && !(*token)->is_active) return SendTitle(resp, 401, "Not authorized");
        if (*token) StartUpkeep(runtime, session->id, **token);
      }
      auto id = user::GetID(req.context, db, cookie->value);
      if (!id) return SendError(resp, 500, id.error());
      // The type is part of the contract: RoleMiddleware reads this value back as int64_t.
      req.SetValue<int64_t>(std::string(kUserIdKey), *id);
      req.SetValue<std::string>(std::string(kUserNameKey), session->user_name.value_or(""));
      next(req, resp);
    };
  };
}

common::http::Middleware RoleMiddleware(const Runtime* runtime) {
  return [runtime](Handler next) -> Handler {
    return [runtime, next = std::move(next)](Request& req, Response& resp) {
      const int64_t* id = req.GetValue<int64_t>(kUserIdKey);
      // A missing id means the session check did not run first, which the client cannot cause,
      // hence 500 and not 401.
      if (id == nullptr) return SendTitle(resp, 500, "Coldn't identify user");
      auto info = user::GetInfo(req.context, *runtime->repository, *id);
      if (!info) return SendError(resp, 500, info.error());
      // Without an auth configuration there are no roles to check against, so the request is
      // refused.
      if (runtime->auth == nullptr) return SendTitle(resp, 403, "Forbidden");
      auto allowed = runtime->auth->roles.CheckRole(info->role, req.method, req.route_template);
      // A failed role check answers 403, unlike the failed reads above, which answer 500.
      if (!allowed) return SendError(resp, 403, allowed.error());
      if (!*allowed) return SendTitle(resp, 403, "Forbidden");
      req.SetValue<std::optional<std::string>>(std::string(user::UserLang), info->lang);
      next(req, resp);
    };
  };
}

}  // namespace dorv::services
