// Kerberos single sign-on: the authenticators of the types "KERBEROS_SSO"
// and "MICROSOFT_KERBEROS_SSO". The browser's Negotiate token is checked
// against the keytab of the scheme named by the authentication's list entry
// (auth_config.json); the user is the ticket's client without its realm.
// With request_user_groups the user's groups are read from the scheme's
// directory and stored in the new session as APP_USER_GROUPS.
//
// A submission without the Negotiate header fails with the shared
// ErrNoNegotiateHeader(), which the page submission answers with the
// challenge; the answer header of every other step is set here.
//
// Thread-safety: the factories are plugged in before the server starts; each
// sign-in makes its own acceptor and directory client.
//
//   auth::InstallKerberos(runtime);
#pragma once

#include "muro/pkg/auth/auth.h"

namespace muro::auth {

// Plugs the authenticators of "KERBEROS_SSO" and "MICROSOFT_KERBEROS_SSO"
// into `runtime`, making its table when it has none. They read their schemes
// from the Runtime's auth_schemes at sign-in.
void InstallKerberos(Runtime& runtime);

}  // namespace muro::auth
