/*
 * Signs in the user named by a Kerberos ticket, without a typed password. The ticket in the
 * request is checked with the scheme's keytab, a session is made for its user, and the groups are
 * read from a directory if the scheme asks for them. The factories of InstallKerberos hand the
 * submission's request and response to each authenticator, because the exchange runs over HTTP
 * headers.
 */
#include "muro/pkg/auth/sso_authenticator.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/auth/schemes.h"
#include "common/http/message.h"
#include "common/krb/negotiate.h"
#include "common/ldap/ldap.h"
#include "common/spnego/spnego.h"
#include "common/strings/strings.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/session.h"

namespace muro::auth {
namespace {

class SsoAuthenticator final : public Authenticator {
 public:
  // Only references are kept, so the authenticator must not outlive the request and response of
  // its submission.
  SsoAuthenticator(common::http::Request& req, common::http::Response& resp) : req_(req), resp_(resp) {}

  common::Status Authenticate(const RequestScope& rq, Auth& a, common::pg::Executor& tx, session::Session&) override {
    const std::string list_name = a.list_name.value_or("");
    const common::auth::KerberosConfig* scheme = nullptr;
    if (rq.runtime != nullptr && rq.runtime->auth_schemes) {
      const auto& table = a.auth_type == "MICROSOFT_KERBEROS_SSO" ? rq.runtime->auth_schemes->microsoft_kerberos_sso
                                                                  : rq.runtime->auth_schemes->kerberos_sso;
      if (auto it = table.find(list_name); it != table.end()) scheme = it->second.get();
    }
    if (scheme == nullptr) {
      return common::Errf("Error authenticating: auth configuration with name = '{}' and type = '{}' not found\n",
                          list_name, a.auth_type);
    }

    auto who = common::krb::SpnegoKrb5Auth(req_, resp_, scheme->keytab);
    if (!who) {
      // Passed on as the same error, because the caller recognises it with Is and answers with the
      // challenge. The wrapping below would keep only its text.
      if (who.error().Is(common::spnego::ErrNoNegotiateHeader())) return common::Err(who.error());
      return common::Errf("Error authenticating user by spnego {}\n", who.error().text());
    }
    ASSIGN_OR_RETURN(std::unique_ptr<session::Session> s, session::CreateSession(rq, who->username, a.auth_type, tx));
    a.session = std::move(s);

    if (scheme->request_user_groups) {
      // A copy, so the defaults filled in below do not change the scheme shared by other requests.
      // It is declared before the client and therefore outlives it.
      common::auth::LdapConfig options = scheme->ldap_config.value_or(common::auth::LdapConfig{});
      // Defaults apply only where the scheme gives no filter. For "alice" the Microsoft type
      // searches for sAMAccountName=alice and the other for uid=alice.
      if (options.user_filter.empty()) {
        options.user_filter = common::strings::AsciiLower(a.auth_type) == "microsoft_kerberos_sso"
                                  ? "(&(objectClass=organizationalPerson)(sAMAccountName=%s))"
                                  : "(&(objectClass=organizationalPerson)(uid=%s))";
      }
      if (options.group_filter.empty()) options.group_filter = "(member=%s)";
      // There is no password to bind with, so the user's entry is only searched for, and its
      // distinguished name then leads to the groups.
      auto client = common::ldap::NewClient(&options);
      if (!client) return common::Errf("Error create LDAP client {}\n", client.error().text());
      // The client closes its connection when it goes out of scope.
      auto dn = (*client)->FindUser(who->username);
      if (!dn) return common::Errf("error find user '{}': {}", who->username, dn.error().text());
      auto groups = (*client)->GetGroupsOfUser(*dn);
      if (!groups) return common::Errf("error get user groups for  {}: {}", who->username, groups.error().text());
      a.session->Put("APP_USER_GROUPS", fmt::format("{}", fmt::join(*groups, ",")));
    }
    // Set after the groups, so a directory error ends the sign-in with success false although the
    // ticket was good.
    a.success = true;
    return common::Ok();
  }

 private:
  common::http::Request& req_;
  common::http::Response& resp_;
};

}  // namespace

void InstallKerberos(Runtime& runtime) {
  // Keeps a table that other types have already been plugged into.
  if (!runtime.authenticators) runtime.authenticators = std::make_shared<Plugins>();
  Plugins& table = *runtime.authenticators;
  for (const char* type : {"KERBEROS_SSO", "MICROSOFT_KERBEROS_SSO"}) {
    table.Set(type,
              [](const Auth&, common::http::Request& req,
                 common::http::Response& resp) -> common::Result<std::unique_ptr<Authenticator>> {
                // Made anew for every sign-in, as it is bound to one request and response.
                return std::unique_ptr<Authenticator>(std::make_unique<SsoAuthenticator>(req, resp));
              });
  }
}

}  // namespace muro::auth
