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

// One callback and what its steps have found so far. A step that ends it
// answers the request itself and returns false; the steps after it do not
// run.
//
// The steps follow the login's order: the state is checked against the
// pre-login session before the provider is contacted, and is used once: the
// pre-login session loses the login's values (state, verifier,
// authentication) as soon as they are read, in a commit of its own, so a
// replayed or forged callback finds nothing to match. The new session, its
// values and its token row are committed together at the end; every other
// way out leaves the request's transaction to roll back when the Tx goes.
class Callback {
 public:
  Callback(common::pg::Pool* xdb, const Runtime* runtime, Request& req, Response& resp)
      : xdb_(xdb),
        runtime_(runtime),
        req_(req),
        resp_(resp),
        diag_(xdb),
        txs_(runtime == nullptr ? nullptr : runtime->sources.get()),
        rq_{.ctx = req.context, .diag = &diag_, .txs = &txs_, .runtime = runtime} {}
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  void Run() {
    if (Begin() && ReadQuery() && TakePendingLogin() && MatchState() && ReadAuthentication() && VerifyUser() &&
        CreateUserSession() && StoreTokens() && PostLogin() && SaveSession() && HomeBranch() && Commit()) {
      Redirect();
    }
  }

 private:
  bool Begin();
  bool ReadQuery();
  bool TakePendingLogin();
  bool MatchState();
  bool ReadAuthentication();
  bool VerifyUser();
  bool CreateUserSession();
  bool StoreTokens();
  bool PostLogin();
  bool SaveSession();
  bool HomeBranch();
  bool Commit();
  void Redirect();

  common::pg::Pool* xdb_;
  const Runtime* runtime_;
  Request& req_;
  Response& resp_;
  diag::Diagnostic diag_;
  ds::TxMap txs_;
  RequestScope rq_;
  std::optional<common::pg::Tx> tx_;
  std::string state_;     // the query's
  std::string code_;      // the authorization code
  std::string cookie_;    // of the pre-login session
  std::string expected_;  // the state the pre-login session holds
  std::string auth_id_;
  std::string verifier_;
  CallbackAuth auth_;
  common::oidc::UserInfo user_;
  std::unique_ptr<session::Session> fresh_;  // the user's new session
  branch::Branch home_;
};

bool Callback::Begin() {
  auto tx = xdb_->Begin(rq_.ctx, req_.received);
  if (!tx) {
    SendError(resp_, 500, tx.error());
    return false;
  }
  tx_.emplace(std::move(*tx));
  return true;
}

// The state and the code of the query, then the cookie of the pre-login
// session.
bool Callback::ReadQuery() {
  const common::http::Values query = req_.Query();
  state_ = query.Get("state");
  code_ = query.Get("code");
  if (state_.empty()) {
    SendTitledError(resp_, 500, "No state provided", "");
    return false;
  }
  if (code_.empty()) {
    SendTitledError(resp_, 500, "No authorization code provided", "");
    return false;
  }
  auto cookie = req_.GetCookie("session");
  if (!cookie) {
    SendError(resp_, 401, cookie.error());
    return false;
  }
  cookie_ = cookie->value;
  return true;
}

// The pre-login session's state, authentication and verifier, read and
// cleared in a transaction of its own, which ends here.
bool Callback::TakePendingLogin() {
  auto pre_tx = xdb_->Begin(rq_.ctx);
  if (!pre_tx) {
    SendError(resp_, 500, pre_tx.error());
    return false;
  }
  auto pre = session::GetSession(rq_, cookie_, *pre_tx);
  if (!pre) {
    SendError(resp_, 500, pre.error());
    return false;
  }
  expected_ = (*pre)->Get("OIDC_STATE");
  auth_id_ = (*pre)->Get("OIDC_AUTH_ID");
  verifier_ = (*pre)->Get("OIDC_PKCE");
  if (expected_.empty()) return true;
  for (const char* name : {"OIDC_STATE", "OIDC_AUTH_ID", "OIDC_PKCE"}) (*pre)->Remove(name);
  auto saved = (*pre)->Commit(rq_, *pre_tx);
  if (saved) saved = pre_tx->Commit(rq_.ctx);
  if (!saved) {
    SendError(resp_, 500, saved.error());
    return false;
  }
  return true;
}

bool Callback::MatchState() {
  if (expected_.empty() || !common::oidc::ConstantTimeEquals(expected_, state_)) {
    SendTitledError(resp_, 401, "Not Authorized", "");
    return false;
  }
  return true;
}

bool Callback::ReadAuthentication() {
  auto a = ReadAuth(rq_, auth_id_, *tx_);
  if (!a) {
    SendTitledError(resp_, 500, "Error rendering page", common::Error::Wrap("Error getting auth params", a.error()));
    return false;
  }
  auth_ = std::move(*a);
  return true;
}

// The code exchanged at the provider for the user's verified tokens and
// claims.
bool Callback::VerifyUser() {
  if (runtime_ == nullptr || runtime_->oidc == nullptr) {
    SendError(resp_, 401, common::Error::New("Error: no OpenID Connect client"));
    return false;
  }
  auto user = runtime_->oidc->ExchangeAndVerify(rq_.ctx, auth_.list_name, code_, verifier_);
  if (!user) {
    SendError(resp_, 401, user.error());
    return false;
  }
  if (user->username.empty()) {
    SendError(resp_, 401, common::Error::New("Error: the provider's claims give no user name"));
    return false;
  }
  user_ = std::move(*user);
  return true;
}

bool Callback::CreateUserSession() {
  auto s = session::CreateSession(rq_, user_.username, "OIDC", *tx_);
  if (!s) {
    SendTitledError(resp_, 500, "Error creating session", s.error().text());
    return false;
  }
  fresh_ = std::move(*s);
  diag_.session_id = fresh_->id;
  return true;
}

// The session's token row with the scheme's introspection interval, the
// user's groups and the new session's cookie.
bool Callback::StoreTokens() {
  common::oidc::Session record{.user_info = user_, .provider = auth_.list_name, .introspection_interval = {}};
  int interval = 0;
  if (runtime_->auth_schemes) {
    auto it = runtime_->auth_schemes->oidc.find(auth_.list_name);
    if (it != runtime_->auth_schemes->oidc.end()) interval = it->second->introspection_interval;
  }
  record.introspection_interval = common::oidc::IntervalText(interval);
  if (auto st =
          common::oidc::CreateOidcSession(rq_.ctx, fresh_->id.value_or(0), record, runtime_->token_cipher.get(), *tx_);
      !st) {
    SendTitledError(resp_, 500, "Error creating oidc session", st.error().text());
    return false;
  }
  if (user_.groups) fresh_->Put("APP_USER_GROUPS", Join(*user_.groups));
  fresh_->WriteCookie(resp_, "/muro");
  return true;
}

// The authentication's data source, and its post-login function when it has
// one.
bool Callback::PostLogin() {
  auto dtx = ds::GetTx(rq_.ctx, txs_, auth_.source_id, *fresh_);
  if (!dtx) {
    SendTitledError(resp_, 500, "Error creating tx", dtx.error().text());
    return false;
  }
  if (!auth_.code) return true;
  std::vector<common::datasource::Text> args;
  for (const std::string& name : auth_.input) {
    std::string v = fresh_->Get(name);
    args.push_back(v.empty() ? common::datasource::Text() : common::datasource::Text(std::move(v)));
  }
  if (auto st = auth::ExecuteLoginProcess(rq_.ctx, (*dtx)->sql(), *fresh_, *auth_.code, args, auth_.output); !st) {
    SendError(resp_, 500, st.error());
    return false;
  }
  return true;
}

bool Callback::SaveSession() {
  if (auto st = fresh_->Commit(rq_, *tx_); !st) {
    SendError(resp_, 500, st.error());
    return false;
  }
  return true;
}

bool Callback::HomeBranch() {
  auto home = app::GetAppSetting(rq_, app::kHomePage, *tx_);
  if (!home) {
    SendTitledError(resp_, 500, "Error rendering page", home.error().text());
    return false;
  }
  auto b = branch::GetBranchToPage(rq_, home->value_or(""), *tx_);
  if (!b) {
    SendTitledError(resp_, 500, "Error rendering page", b.error().text());
    return false;
  }
  home_ = std::move(*b);
  return true;
}

// The data sources commit first, then the repository.
bool Callback::Commit() {
  if (auto st = ds::CommitAll(rq_.ctx, txs_, *fresh_); !st) {
    SendError(resp_, 500, st.error());
    return false;
  }
  if (auto st = tx_->Commit(rq_.ctx); !st) {
    SendError(resp_, 500, st.error());
    return false;
  }
  return true;
}

void Callback::Redirect() {
  ServiceResponse r;
  r.code = 200;
  r.redirect = common::json::Encodable(std::move(home_));
  SendResponse(r, resp_);
}

}  // namespace

void MuroHandler::OidcCallback(Request& req, Response& resp) {
  Callback callback(xdb_, runtime_, req, resp);
  callback.Run();
}

}  // namespace muro::service
