/*
 * Starts a login at an OpenID Connect provider and leaves it half done: the outcome is an address
 * in redirect_url, while success stays false and no session is made. What the second half needs is
 * kept in the submitting session, so that session must be saved before the browser returns from
 * the provider.
 */
#include "muro/pkg/auth/oidc_authenticator.h"

#include <memory>
#include <string>

#include "common/auth/schemes.h"
#include "common/oidc/oidc.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/session.h"

namespace muro::auth {
namespace {

class OidcAuthenticator final : public Authenticator {
 public:
  common::Status Authenticate(const RequestScope& rq, Auth& a, common::pg::Executor& /*tx*/,
                              session::Session& current) override {
    const std::string list_name = a.list_name.value_or("");
    const common::auth::OidcConfig* scheme = nullptr;
    if (rq.runtime != nullptr && rq.runtime->auth_schemes) {
      const auto& table = rq.runtime->auth_schemes->oidc;
      if (auto it = table.find(list_name); it != table.end()) scheme = it->second.get();
    }
    if (scheme == nullptr) {
      return common::Errf("Error authenticating: auth configuration with name = '{}' and type = '{}' not found\n",
                          list_name, a.auth_type);
    }
    // The runtime can be used without a check here, since a null one leaves scheme null and has
    // returned above.
    if (rq.runtime->oidc == nullptr) return common::Err("Error authenticating: no OpenID Connect client");
    ASSIGN_OR_RETURN(std::string state, common::oidc::GenerateCode());
    auto start = rq.runtime->oidc->Auth(rq.ctx, state, *scheme);
    if (!start) {
      return common::Errf("Error authenticating user by open id connect provider {}\n", start.error().text());
    }
    // Reached only once the provider's address is ready, so a failed start leaves the session's
    // values as they were. An empty verifier means a login without PKCE, and nothing is stored for
    // it.
    if (!start->verifier.empty()) current.Put("OIDC_PKCE", start->verifier);
    current.Put("OIDC_STATE", state);
    current.Put("OIDC_AUTH_ID", a.id);
    a.redirect_url = start->url;
    return common::Ok();
  }
};

}  // namespace

void InstallOidc(Runtime& runtime) {
  // Makes the table only when there is none, which keeps the types plugged in before.
  if (!runtime.authenticators) runtime.authenticators = std::make_shared<Plugins>();
  Plugins& table = *runtime.authenticators;
  table.Set("OIDC", [](const Auth&, common::http::Request&,
                       common::http::Response&) -> common::Result<std::unique_ptr<Authenticator>> {
    return std::unique_ptr<Authenticator>(std::make_unique<OidcAuthenticator>());
  });
}

}  // namespace muro::auth
