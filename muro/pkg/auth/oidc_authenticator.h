// OpenID Connect sign-in: the authenticator of the type "OIDC". It starts
// the login at the provider of the scheme named by the authentication's list
// entry: a random state, and with PKCE the code verifier, are kept in the
// submitting session (OIDC_STATE, OIDC_PKCE) with the authentication's id
// (OIDC_AUTH_ID), and the browser is sent to the provider's authorization
// address. No session is made here; the callback
// (/muro/auth/openid_connect/callback) finishes the login.
//
// Thread-safety: the factory is plugged in before the server starts; the
// relying party of the Runtime is shared by all requests.
//
//   auth::InstallOidc(runtime);
#pragma once

#include "muro/pkg/auth/auth.h"

namespace muro::auth {

// Plugs the authenticator of "OIDC" into `runtime`, making its table when it
// has none. It reads its scheme from the Runtime's auth_schemes and talks to
// the provider through the Runtime's oidc relying party.
void InstallOidc(Runtime& runtime);

}  // namespace muro::auth
