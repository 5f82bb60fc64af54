// The handlers of sign-in and sign-out, the caller's own record, the user
// routes, the version and the login schemes.
//
//   POST /ds/login            open        loginHandler
//   GET  /ds/version          open        versionHandler
//   GET  /ds/auths            open        authsHandler
//   GET  /ds/logout           VIEW        logoutHandler
//   GET  /ds/users/current    VIEW        currentUserHandler
//   GET  /ds/users[/{id}]     DEVELOPER   getUsersHandler, getUserInfoHandler
//   POST /ds/users            ADMIN       createUserHandler
//   PUT  /ds/users/{id}       ADMIN       updateUserHandler
//   PATCH /ds/users/{id}      VIEW        patchUserHandler (own id, or ADMIN)
//   DELETE /ds/users/{id}     ADMIN       deleteUserHandler
//
// The login branches for "ldap", "microsoft_ldap", "kerberos_sso",
// "microsoft_kerberos_sso" and "oidc" use the runtime's clients
// (sign_in.cpp); the OpenID Connect callback and the token upkeep are in
// oidc.h. A logout of an OpenID Connect session ends the local session
// first, then the refresh token at the provider (its failure answers 500).
//
// The cookie "session" of a login lasts 1095 days, has no path (the browser
// scopes it to /ds), and is HttpOnly and SameSite=Lax; Secure as well when
// the environment sets DORV_COOKIE_SECURE=1. Its value is also the answer's
// `data`.
//
// Thread-safety: the handlers share only the read-only runtime.
#pragma once

#include <string>

#include "common/base/error.h"
#include "dorv/pkg/services/mux.h"

namespace dorv::services {

// Adds the handlers above over `runtime`, which outlives them.
void AddUserHandlers(const Runtime* runtime, Handlers& handlers);

// The first administrator: with no builder user yet and
// DORV_ADMIN_PASSWORD set, creates DORV_ADMIN_USER (default "ADMIN") as
// ADMIN. With no builder user and no DORV_ADMIN_PASSWORD, logs how to make
// the first.
common::Status BootstrapAdmin(const Runtime& runtime);

}  // namespace dorv::services
