/*
 * Checks a user name and password from the submitting session against a directory and makes the
 * user's new session. The scheme is looked up by name in the table of the authentication's type,
 * the password is tried with a client made for this sign-in, and only then is a session created
 * and, if the scheme asks, filled with groups. InstallLdap registers one class for both types,
 * which differ only in the table they read.
 */
#include "muro/pkg/auth/ldap_authenticator.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/auth/schemes.h"
#include "common/ldap/ldap.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/session.h"

namespace muro::auth {
namespace {

class LdapAuthenticator final : public Authenticator {
 public:
  common::Status Authenticate(const RequestScope& rq, Auth& a, common::pg::Executor& tx,
                              session::Session& current) override {
    const std::string list_name = a.list_name.value_or("");
    // Borrowed from the Runtime's schemes; it stays null when there is no runtime, no schemes or
    // no entry of that name.
    const common::auth::LdapConfig* scheme = nullptr;
    if (rq.runtime != nullptr && rq.runtime->auth_schemes) {
      const auto& table =
          a.auth_type == "MICROSOFT_LDAP" ? rq.runtime->auth_schemes->microsoft_ldap : rq.runtime->auth_schemes->ldap;
      if (auto it = table.find(list_name); it != table.end()) scheme = it->second.get();
    }
    // The password leaves the session on every way out, found or not.
    const std::string user = a.ldap_user ? current.Get(*a.ldap_user) : std::string();
    std::string password = a.ldap_pass ? current.Get(*a.ldap_pass) : std::string();
    if (a.ldap_pass) current.Remove(*a.ldap_pass);
    if (scheme == nullptr) {
      return common::Errf("Error authenticating: ldap configuration with name = '{}' not found\n", list_name);
    }

    auto client = common::ldap::NewClient(scheme);
    if (!client) return common::Errf("Error create LDAP client {}\n", client.error().text());
    // The client closes its connection when it goes out of scope.
    auto dn = (*client)->Authenticate(user, password);
    password.assign(password.size(), '\0');
    if (!dn) return common::Errf("Error authenticating user {}: {}\n", user, dn.error().text());

    // Comes after the password check, so a refused user leaves no session behind.
    ASSIGN_OR_RETURN(std::unique_ptr<session::Session> s, session::CreateSession(rq, user, a.auth_type, tx));
    a.session = std::move(s);
    if (scheme->request_user_groups) {
      auto groups = (*client)->GetGroupsOfUser(*dn);
      if (!groups) return common::Errf("error get user groups for  {}: {}", user, groups.error().text());
      // Two groups are stored as "admins,devs"; a user in no group gets an empty value.
      a.session->Put("APP_USER_GROUPS", fmt::format("{}", fmt::join(*groups, ",")));
    }
    // Set last, so a failed group lookup returns with success still false.
    a.success = true;
    return common::Ok();
  }
};

}  // namespace

void InstallLdap(Runtime& runtime) {
  // An existing table is kept, so authenticators plugged in earlier stay.
  if (!runtime.authenticators) runtime.authenticators = std::make_shared<Plugins>();
  Plugins& table = *runtime.authenticators;
  for (const char* type : {"LDAP", "MICROSOFT_LDAP"}) {
    table.Set(type, [](const Auth&, common::http::Request&,
                       common::http::Response&) -> common::Result<std::unique_ptr<Authenticator>> {
      return std::unique_ptr<Authenticator>(std::make_unique<LdapAuthenticator>());
    });
  }
}

}  // namespace muro::auth
