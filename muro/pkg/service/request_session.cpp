#include "muro/pkg/service/request_session.h"

#include <optional>
#include <utility>

#include "common/http/message.h"
#include "common/log/log.h"
#include "common/pg/pool.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/session/oidc_tokens.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

// Seam of the token upkeep of OpenID Connect sessions (refresh with the
// refresh token, introspection of the access token), which runs as a task of
// its own beside the request. No provider client is built into the runtime
// yet, so the need is only logged; the session stays usable until the token
// row says it is inactive.
void StartTokenUpkeep(int64_t session_id, const session::TokenStatus& t) {
  common::log::Printf("OpenID Connect token {} for session {} of provider {} not available: no provider client",
                      t.action, session_id, t.provider);
}

// NotAuthorized() when the tokens of an OpenID Connect session are no longer
// active; starts their upkeep when it is due.
common::Status CheckTokens(const RequestScope& rq, int64_t session_id, common::pg::Pool& pool) {
  std::optional<session::TokenStatus> status;
  if (auto st = session::CheckTokenStatus(rq, session_id, pool); !st) {
    diag::Error(rq, "Error check token status: {}", st.error().text());
    status = session::TokenStatus{};  // a failed read counts as inactive
  } else {
    status = std::move(*st);
  }
  if (!status) return common::Ok();
  if (!status->is_active) return common::Err(session::NotAuthorized());
  const bool can_refresh = status->action == "refresh" && !status->refresh_token.empty();
  const bool can_introspect = status->action == "introspection" && !status->access_token.empty();
  if ((can_refresh || can_introspect) && !status->provider.empty()) StartTokenUpkeep(session_id, *status);
  return common::Ok();
}

}  // namespace

common::Result<std::unique_ptr<session::Session>> CheckRequestSession(const RequestScope& rq,
                                                                      const common::http::Request& req,
                                                                      common::pg::Pool& pool,
                                                                      common::pg::Executor& tx,
                                                                      SessionStep* failed) {
  SessionStep unused;
  SessionStep& step = failed != nullptr ? *failed : unused;
  diag::Progress(rq, "Checking session.");
  step = SessionStep::kCookie;
  auto cookie = req.GetCookie("session");
  if (!cookie) return common::Err(cookie.error());
  step = SessionStep::kCheck;
  RETURN_IF_ERROR(session::CheckSession(rq, cookie->value, pool));
  step = SessionStep::kRead;
  ASSIGN_OR_RETURN(std::unique_ptr<session::Session> s, session::GetSession(rq, cookie->value, tx));
  diag::Progress(rq, "Found session for cookie: session {}", s->id.value_or(0));
  step = SessionStep::kCheck;
  if (s->auth_type == "OIDC" && s->id) RETURN_IF_ERROR(CheckTokens(rq, *s->id, pool));
  return s;
}

}  // namespace muro::service
