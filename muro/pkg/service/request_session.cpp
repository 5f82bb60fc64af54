#include "muro/pkg/service/request_session.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "common/http/message.h"
#include "common/log/log.h"
#include "common/oidc/oidc.h"
#include "common/oidc/tokens.h"
#include "common/pg/pool.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/oidc_tokens.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

// The sessions whose upkeep task runs in this process: a page view that
// finds one running starts no second (the advisory lock of the task keeps
// other processes out).
std::mutex upkeep_mu;
std::set<int64_t> upkeep_running;

// Starts the token upkeep of an OpenID Connect session (refresh with the
// refresh token, or introspection of the access token) as a task of its own
// beside the request, with a copy of the request's diagnostic record. The
// request does not wait for it; its outcome counts from the next request on.
void StartTokenUpkeep(const RequestScope& rq, common::pg::Pool& pool, int64_t session_id,
                      const session::TokenStatus& t) {
  if (rq.runtime == nullptr || rq.runtime->oidc == nullptr) return;
  {
    std::lock_guard lock(upkeep_mu);
    if (!upkeep_running.insert(session_id).second) return;
  }
  std::shared_ptr<common::oidc::RelyingParty> rp = rq.runtime->oidc;
  std::shared_ptr<const common::auth::AuthSchemes> schemes = rq.runtime->auth_schemes;
  std::shared_ptr<const common::oidc::TokenCipher> cipher = rq.runtime->token_cipher;
  auto record = std::make_shared<diag::Diagnostic>(rq.diag != nullptr ? rq.diag->Copy() : diag::Diagnostic(&pool));
  std::thread([rp, schemes, cipher, record, &pool, session_id, t] {
    RequestScope task{.diag = record.get()};
    const common::oidc::UpkeepLog log = [&task](const std::string& line) { diag::Error(task, "{}", line); };
    if (t.action == "refresh") {
      common::oidc::UpdateToken(pool, *rp, schemes.get(), cipher.get(), session_id, t.provider, t.refresh_token,
                                log);
    } else {
      common::oidc::IntrospectToken(pool, *rp, schemes.get(), session_id, t.provider, t.access_token, log);
    }
    std::lock_guard lock(upkeep_mu);
    upkeep_running.erase(session_id);
  }).detach();
}

// NotAuthorized() when the tokens of an OpenID Connect session are no longer
// active; starts their upkeep when it is due.
common::Status CheckTokens(const RequestScope& rq, int64_t session_id, common::pg::Pool& pool, bool start_upkeep) {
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
                                                                      SessionStep* failed, bool start_upkeep) {
  SessionStep unused;
  SessionStep& step = failed != nullptr ? *failed : unused;
  diag::Progress(rq, "Checking session.");
  step = SessionStep::kCookie;
  auto cookie = req.GetCookie("session");
  if (!cookie) return common::Err(cookie.error());
  step = SessionStep::kCheck;
  bool read_failed = false;
  auto opened = session::OpenSession(rq, cookie->value, tx, &read_failed);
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
