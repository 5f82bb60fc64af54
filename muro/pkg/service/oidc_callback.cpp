// GET /muro/auth/openid_connect/callback: the end of an OpenID Connect
// login. See MuroHandler::OidcCallback.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/oidc/oidc.h"
#include "common/oidc/tokens.h"
#include "common/pg/literal.h"
#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "common/pg/tx.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/auth/auth.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/service/statements.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

// The authentication of the pending login, as the callback needs it.
struct CallbackAuth {
  std::optional<std::string> code;  // the post-login function
  std::vector<std::string> input;
  std::vector<std::string> output;
  int source_id = 0;
  std::string list_name;
};

common::Result<CallbackAuth> ReadAuth(const RequestScope& rq, const std::string& id, common::pg::Executor& tx) {
  ASSIGN_OR_RETURN(common::pg::Row row, tx.QueryRow(rq.ctx, kOidcCallbackAuthentication, {id}));
  CallbackAuth a;
  a.code = row.Get(1);
  for (int col : {2, 3}) {
    if (auto text = row.Get(col)) {
      ASSIGN_OR_RETURN(common::pg::NullableTexts names, common::pg::ParseArray(*text));
      for (auto& n : names) (col == 2 ? a.input : a.output).push_back(n.value_or(""));
    }
  }
  a.source_id = std::stoi(row.Get(4).value_or("0"));
  a.list_name = row.Get(5).value_or("");
  return a;
}

}  // namespace

// The steps and their answers follow the login's order: the state is checked
// against the pre-login session before the provider is contacted, and is
// used once: the pre-login session loses the login's values (state,
// verifier, authentication) as soon as they are read, in a commit of its
// own, so a replayed or forged callback finds nothing to match. The new
// session, its values and its token row are committed together at the end.
void MuroHandler::OidcCallback(Request& req, Response& resp) {
  diag::Diagnostic diag(xdb_);
  ds::TxMap txs(runtime_ == nullptr ? nullptr : runtime_->sources.get());
  RequestScope rq{.ctx = req.context, .diag = &diag, .txs = &txs, .runtime = runtime_};

  auto tx = xdb_->Begin(rq.ctx, req.received);
  if (!tx) return SendError(resp, 500, tx.error());
  const common::http::Values query = req.Query();
  const std::string state = query.Get("state");
  const std::string code = query.Get("code");
  if (state.empty()) return SendTitledError(resp, 500, "No state provided", "");
  if (code.empty()) return SendTitledError(resp, 500, "No authorization code provided", "");
  auto cookie = req.GetCookie("session");
  if (!cookie) return SendError(resp, 401, cookie.error());

  std::string expected, auth_id, verifier;
  {
    // The pre-login session, read and cleared in a transaction of its own.
    auto pre_tx = xdb_->Begin(rq.ctx);
    if (!pre_tx) return SendError(resp, 500, pre_tx.error());
    auto pre = session::GetSession(rq, cookie->value, *pre_tx);
    if (!pre) return SendError(resp, 500, pre.error());
    expected = (*pre)->Get("OIDC_STATE");
    auth_id = (*pre)->Get("OIDC_AUTH_ID");
    verifier = (*pre)->Get("OIDC_PKCE");
    if (!expected.empty()) {
      for (const char* name : {"OIDC_STATE", "OIDC_AUTH_ID", "OIDC_PKCE"}) (*pre)->Remove(name);
      auto saved = (*pre)->Commit(rq, *pre_tx);
      if (saved) saved = pre_tx->Commit(rq.ctx);
      if (!saved) return SendError(resp, 500, saved.error());
    }
  }
  if (expected.empty() || !common::oidc::ConstantTimeEquals(expected, state)) {
    return SendTitledError(resp, 401, "Not Authorized", "");
  }

  auto a = ReadAuth(rq, auth_id, *tx);
  if (!a) {
    return SendTitledError(resp, 500, "Error rendering page",
                           common::Error::Wrap("Error getting auth params", a.error()));
  }
  if (runtime_ == nullptr || runtime_->oidc == nullptr) {
    return SendError(resp, 401, common::Error::New("Error: no OpenID Connect client"));
  }
  auto user = runtime_->oidc->ExchangeAndVerify(rq.ctx, a->list_name, code, verifier);
  if (!user) return SendError(resp, 401, user.error());
  if (user->username.empty()) {
    return SendError(resp, 401, common::Error::New("Error: the provider's claims give no user name"));
  }

  auto s = session::CreateSession(rq, user->username, "OIDC", *tx);
  if (!s) return SendTitledError(resp, 500, "Error creating session", s.error().text());
  std::unique_ptr<session::Session> fresh = std::move(*s);
  diag.session_id = fresh->id;

  common::oidc::Session record{.user_info = *user, .provider = a->list_name};
  int interval = 0;
  if (runtime_->auth_schemes) {
    auto it = runtime_->auth_schemes->oidc.find(a->list_name);
    if (it != runtime_->auth_schemes->oidc.end()) interval = it->second->introspection_interval;
  }
  record.introspection_interval = common::oidc::IntervalText(interval);
  if (auto st = common::oidc::CreateOidcSession(rq.ctx, fresh->id.value_or(0), record,
                                                   runtime_->token_cipher.get(), *tx); !st) {
    return SendTitledError(resp, 500, "Error creating oidc session", st.error().text());
  }
  if (user->groups) fresh->Put("APP_USER_GROUPS", Join(*user->groups));
  fresh->WriteCookie(resp, "/muro");

  auto dtx = ds::GetTx(rq.ctx, txs, a->source_id, *fresh);
  if (!dtx) return SendTitledError(resp, 500, "Error creating tx", dtx.error().text());
  if (a->code) {
    std::vector<common::datasource::Text> args;
    for (const std::string& name : a->input) {
      std::string v = fresh->Get(name);
      args.push_back(v.empty() ? common::datasource::Text() : common::datasource::Text(std::move(v)));
    }
    if (auto st = auth::ExecuteLoginProcess(rq.ctx, (*dtx)->sql(), *fresh, *a->code, args, a->output); !st) {
      return SendError(resp, 500, st.error());
    }
  }
  if (auto st = fresh->Commit(rq, *tx); !st) return SendError(resp, 500, st.error());
  auto home = app::GetAppSetting(rq, app::kHomePage, *tx);
  if (!home) return SendTitledError(resp, 500, "Error rendering page", home.error().text());
  auto b = branch::GetBranchToPage(rq, home->value_or(""), *tx);
  if (!b) return SendTitledError(resp, 500, "Error rendering page", b.error().text());
  if (auto st = ds::CommitAll(rq.ctx, txs, *fresh); !st) return SendError(resp, 500, st.error());
  if (auto st = tx->Commit(rq.ctx); !st) return SendError(resp, 500, st.error());

  ServiceResponse r;
  r.code = 200;
  r.redirect = common::json::Encodable(std::move(*b));
  SendResponse(r, resp);
}

}  // namespace muro::service
