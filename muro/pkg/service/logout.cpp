// /muro/logout: ends the browser's session. See MuroHandler::Logout.

#include <chrono>
#include <optional>
#include <string>

#include "common/http/cookie.h"
#include "common/http/message.h"
#include "common/log/log.h"
#include "common/oidc/oidc.h"
#include "common/oidc/tokens.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/session/statements.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

// The identity provider's logout: the refresh token of the token row is
// ended at the provider named in the row, with that scheme's client.
common::Status ProviderLogout(const RequestScope& rq, const common::oidc::Session& oidc) {
  const common::auth::OidcConfig* scheme = nullptr;
  if (rq.runtime != nullptr && rq.runtime->auth_schemes) {
    auto it = rq.runtime->auth_schemes->oidc.find(oidc.provider);
    if (it != rq.runtime->auth_schemes->oidc.end()) scheme = it->second.get();
  }
  if (scheme == nullptr) {
    return common::Errf("Error authenticating: OIDC configuration with name = '{}' not found\n", oidc.provider);
  }
  if (rq.runtime->oidc == nullptr) return common::Err("no OpenID Connect client");
  return rq.runtime->oidc->Logout(rq.ctx, oidc.provider, oidc.user_info.refresh_token, scheme);
}

const common::oidc::TokenCipher* TokenCipher(const RequestScope& rq) {
  return rq.runtime == nullptr ? nullptr : rq.runtime->token_cipher.get();
}

}  // namespace

// The local session is deleted and committed first, whatever the identity
// provider or the login page setting answers afterwards: a logout that
// leaves the session alive because another system failed would report a
// failure as a success. Neither a debug record nor data-source transactions
// are made.
void MuroHandler::Logout(Request& req, Response& resp) {
  RequestScope rq{.ctx = req.context, .runtime = runtime_};

  auto cookie = req.GetCookie("session");
  if (!cookie) return SendError(resp, 401, cookie.error());

  std::optional<common::oidc::Session> oidc;
  {
    auto tx = xdb_->Begin(rq.ctx, req.received);
    if (!tx) return SendError(resp, 500, tx.error());
    auto s = session::GetSession(rq, cookie->value, *tx);
    if (!s) return SendError(resp, 500, s.error());
    const int64_t id = (*s)->id.value_or(0);
    if ((*s)->auth_type == "OIDC") {
      // Tokens that do not open leave out the provider's part, not the
      // local logout.
      auto row = common::oidc::ReadTokenRow(rq.ctx, id, TokenCipher(rq), *tx);
      if (row) {
        oidc = std::move(*row);
      } else {
        common::log::Printf("Logout: the provider logout is left out: {}", row.error().text());
      }
    }
    auto deleted = tx->Exec(rq.ctx, session::kDeleteSession, {std::to_string(id)});
    if (!deleted) return SendError(resp, 500, deleted.error());
    if (auto st = tx->Commit(rq.ctx); !st) return SendError(resp, 500, st.error());
  }

  // The browser drops the cookie: the value as it came, no attributes (its
  // default path for /muro/logout is /muro, the cookie's own), expiring now.
  resp.SetCookie(common::http::Cookie{.name = "session",
                                      .value = cookie->value,
                                      .expires = std::chrono::system_clock::now()});

  if (oidc && !oidc->provider.empty() && !oidc->user_info.refresh_token.empty()) {
    if (auto st = ProviderLogout(rq, *oidc); !st) {
      common::log::Printf("Logout: the session is ended, the provider logout failed: {}", st.error().text());
    }
  }

  auto login = app::GetAppSetting(rq, app::kLoginPage, *xdb_);
  if (!login) return SendError(resp, 401, login.error());
  auto branch = branch::GetBranchToPage(rq, login->value_or(""), *xdb_);
  if (!branch) return SendError(resp, 401, branch.error());

  ServiceResponse r;
  r.code = 200;
  r.redirect = common::json::Encodable(*branch);
  SendResponse(r, resp);
}

}  // namespace muro::service
