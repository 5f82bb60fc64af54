// Sign-in from a login page: a page's authentications (app.t_authentications)
// are tried in sequence order, and the first whose condition holds runs the
// authenticator of its type: the application's own login code ("CUSTOM"), a
// directory ("LDAP", "MICROSOFT_LDAP"), Kerberos single sign-on
// ("KERBEROS_SSO", "MICROSOFT_KERBEROS_SSO") or an OpenID Connect provider
// ("OIDC"). A successful sign-in makes a new session for the user, runs the
// authentication's post-login function for it and saves its values; the
// caller sets the new session's cookie.
//
// Authenticators of the directory, single sign-on and OpenID Connect types
// are plugged into the server's Runtime at start-up (Plugins, InstallLdap,
// InstallKerberos, InstallOidc); a type without one fails the sign-in with a
// clear error.
//
// Thread-safety: Authenticate runs on the request's thread. The table of
// authenticators is filled before the server starts and only read after.
//
//   ASSIGN_OR_RETURN(std::optional<auth::Auth> a,
//                    auth::Authenticate(rq, req, resp, page_id, session, tx));
//   if (a && a->success) a->session->WriteCookie(resp, "/muro");
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/request/request.h"

namespace common::http {
class Request;
struct Response;
}  // namespace common::http
namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::auth {

// "client did not provide a negotiation authorization header": a Kerberos
// sign-in without the Negotiate header. The page submission answers it with
// the challenge. One shared value.
const common::Error& ErrNoNegotiateHeader();

// One authentication of a page, then the outcome of the sign-in.
struct Auth {
  std::string id;
  bool success = false;                       // the user is signed in
  std::shared_ptr<session::Session> session;  // the signed-in user's new session
  std::string redirect_url;                   // OpenID Connect: the provider's authorization address
  std::optional<std::string> auth_code;       // the custom login code
  std::vector<std::string> auth_input;        // its input item names
  std::optional<std::string> code;            // the post-login function
  std::vector<std::string> input;             // its input item names
  std::vector<std::string> output;            // its output item names
  std::string name;
  std::optional<std::string> ldap_user;  // item holding the user name (directory types)
  std::optional<std::string> ldap_pass;  // item holding the password (directory types)
  std::string auth_type;
  int source_id = 0;  // data source of the condition, the login code and the post-login function
  std::optional<std::string> list_name;      // the scheme's name in auth_config.json
  std::optional<std::string> error_message;  // shown when the custom login refuses
  condition::Condition condition;
};

// Signs the user in for one authentication: sets `success` and `session`
// (or, for OpenID Connect, `redirect_url`) of `a`. `current` is the session
// of the submission.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual common::Status Authenticate(const RequestScope& rq, Auth& a, common::pg::Executor& tx,
                                      session::Session& current) = 0;
};

// Makes the authenticator of one sign-in; the HTTP request and response are
// those of the submission (single sign-on reads and answers headers).
using AuthenticatorFactory = std::function<common::Result<std::unique_ptr<Authenticator>>(
    const Auth& a, common::http::Request& req, common::http::Response& resp)>;

// The authenticators of one server by type code (its Runtime's
// `authenticators`): "CUSTOM" is built in; the directory, single sign-on
// and OpenID Connect types fail until their units are plugged in with Set.
class Plugins {
 public:
  Plugins();
  // Plugs in (or replaces) the authenticator of `auth_type`. Call before the
  // server starts.
  void Set(std::string auth_type, AuthenticatorFactory factory);
  // The factory of `auth_type`, or null for a type outside the table.
  const AuthenticatorFactory* Find(std::string_view auth_type) const;

 private:
  std::map<std::string, AuthenticatorFactory, std::less<>> factories_;
};

// Signs in with the first authentication of page `page_id` whose condition
// holds for `current`: nothing when none does; otherwise the Auth with its
// outcome. On success the new session's values are saved in `tx`. Errors:
// the queries', the condition's and the authenticator's unchanged;
// "Unsuported authenticator: TYPE" for a type outside the table.
common::Result<std::optional<Auth>> Authenticate(const RequestScope& rq, common::http::Request& req,
                                                 common::http::Response& resp, std::string_view page_id,
                                                 session::Session& current, common::pg::Executor& tx);

// Removes from `current` what the sign-ins of page `page_id` take besides
// the user name (the passwords): the inputs after the first of every custom
// login, the password item of every directory login. The submission of a
// login page calls it before it saves the session on every road, whether an
// authentication ran or not, so that a typed password never reaches the
// repository. Errors: the query's, unchanged.
common::Status ForgetLoginSecrets(const RequestScope& rq, std::string_view page_id, session::Session& current,
                                  common::pg::Executor& tx);

// Runs a post-login function `code` as a query in `tx` with `args` as its
// positional parameters and writes its result columns into the values of
// `session` under `outputs` (see ds::ExecuteProcessQuery).
common::Status ExecuteLoginProcess(const common::Context& ctx, common::datasource::Tx& tx,
                                   session::Session& session, std::string_view code,
                                   std::span<const common::datasource::Text> args,
                                   std::span<const std::string> outputs);

}  // namespace muro::auth
