// Directory sign-in: the authenticators of the types "LDAP" and
// "MICROSOFT_LDAP". The user name and the password come from the session
// values of the authentication's two page items; the password's value leaves
// the session before anything else happens, so it is never saved. The
// password is checked by binding to the directory of the scheme named by the
// authentication's list entry (auth_config.json); with request_user_groups
// the user's groups are stored in the new session as APP_USER_GROUPS.
//
// Thread-safety: the factories are plugged in before the server starts; each
// sign-in makes its own directory client.
//
//   auth::InstallLdap(runtime);
#pragma once

#include "muro/pkg/auth/auth.h"

namespace muro::auth {

// Plugs the authenticators of "LDAP" and "MICROSOFT_LDAP" into `runtime`,
// making its table when it has none. They read their schemes from the
// Runtime's auth_schemes at sign-in.
void InstallLdap(Runtime& runtime);

}  // namespace muro::auth
