#include "muro/pkg/service/request_session.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/http/message.h"
#include "common/oidc/oidc.h"
#include "common/oidc/tokens.h"
#include "common/oidc/upkeep.h"
#include "common/pg/pool.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

// Starts the token upkeep of an OpenID Connect session (refresh with the
// refresh token, or introspection of the access token) as a task of the
// runtime's upkeep beside the request, with a copy of the request's
// diagnostic record. The request does not wait for it; its outcome counts
// from the next request on. The runtime lets its upkeep go, joining the
// task, before the pool goes.
void StartTokenUpkeep(const RequestScope& rq, common::pg::Pool& pool, int64_t session_id,
                      const common::oidc::SessionInfo& t) {
  if (rq.runtime == nullptr || rq.runtime->oidc == nullptr || rq.runtime->upkeep == nullptr) return;
  std::shared_ptr<common::oidc::RelyingParty> rp = rq.runtime->oidc;
  std::shared_ptr<const common::auth::AuthSchemes> schemes = rq.runtime->auth_schemes;
  std::shared_ptr<const common::oidc::TokenCipher> cipher = rq.runtime->token_cipher;
  auto record = std::make_shared<diag::Diagnostic>(rq.diag != nullptr ? rq.diag->Copy() : diag::Diagnostic(&pool));
  rq.runtime->upkeep->Start(session_id, [rp, schemes, cipher, record, &pool, session_id, t] {
    RequestScope task{.diag = record.get()};
    const common::oidc::UpkeepLog log = [&task](const std::string& line) { diag::Error(task, "{}", line); };
    if (t.action == "refresh") {
      common::oidc::UpdateToken(pool, *rp, schemes.get(), cipher.get(), session_id, t.provider, t.refresh_token,
                                log);
    } else {
      common::oidc::IntrospectToken(pool, *rp, schemes.get(), session_id, t.provider, t.access_token, log);
    }
  });
}

// NotAuthorized() when the tokens of an OpenID Connect session are no longer
// active; starts their upkeep when it is due.
common::Status CheckTokens(const RequestScope& rq, int64_t session_id, common::pg::Pool& pool, bool start_upkeep) {
  const common::oidc::TokenCipher* cipher = rq.runtime == nullptr ? nullptr : rq.runtime->token_cipher.get();
  std::optional<common::oidc::SessionInfo> status;
  if (auto st = common::oidc::CheckTokenStatus(rq.ctx, session_id, cipher, pool); !st) {
    diag::Error(rq, "Error check token status: {}", st.error().text());
    status = common::oidc::SessionInfo{};  // a failed read counts as inactive
  } else {
    status = std::move(*st);
  }
  if (!status) return common::Ok();
  if (!status->is_active) return common::Err(session::NotAuthorized());
  const bool can_refresh = status->action == "refresh" && !status->refresh_token.empty();
  const bool can_introspect = status->action == "introspection" && !status->access_token.empty();
  if (start_upkeep && (can_refresh || can_introspect) && !status->provider.empty()) {
    StartTokenUpkeep(rq, pool, session_id, *status);
  }
  return common::Ok();
}

}  // namespace

common::Result<std::unique_ptr<session::Session>> CheckRequestSession(const RequestScope& rq,
                                                                      const common::http::Request& req,
                                                                      common::pg::Pool& pool,
                                                                      common::pg::Executor& tx,
                                                                      SessionStep* failed, bool start_upkeep,
                                                                      std::optional<SessionAhead>* ahead) {
  SessionStep unused;
  SessionStep& step = failed != nullptr ? *failed : unused;
  diag::Progress(rq, "Checking session.");
  step = SessionStep::kCookie;
  auto cookie = req.GetCookie("session");
  if (!cookie) return common::Err(cookie.error());
  step = SessionStep::kCheck;
  bool read_failed = false;
  common::Result<std::unique_ptr<session::Session>> opened = common::Err(session::NotAuthorized());
  if (ahead != nullptr && *ahead && (*ahead)->cookie_value == cookie->value) {
    SessionAhead sent = std::move(**ahead);
    ahead->reset();
    opened = session::OpenSentSession(cookie->value, sent.sent, sent.failed_at, &read_failed);
  } else {
    opened = session::OpenSession(rq, cookie->value, tx, &read_failed);
  }
  if (!opened) {
    if (read_failed) step = SessionStep::kRead;
    return common::Err(opened.error());
  }
  std::unique_ptr<session::Session> s = std::move(*opened);
  diag::Progress(rq, "Found session for cookie: session {}", s->id.value_or(0));
  step = SessionStep::kCheck;
  if (s->auth_type == "OIDC" && s->id) RETURN_IF_ERROR(CheckTokens(rq, *s->id, pool, start_upkeep));
  return s;
}

}  // namespace muro::service
