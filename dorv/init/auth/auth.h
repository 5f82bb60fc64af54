// The builder's authentication state, built once at start-up: the role
// table that says which role may call which route, and the sign-in schemes
// of auth_config.json with the list the login screen shows.
//
// Roles are nested: ADMIN may do all that DEVELOPER may, DEVELOPER all that
// VIEW may. A route is named by its method and its template exactly as the
// router registers it ("/ds/pages/{id:[0-9]+}").
//
// auth_config.json is a JSON list of entries {"name", "label", "type",
// "enabled", "order", "options"}; the option records are those of
// common/auth/schemes.h. Types are compared lower-cased. Per type:
//   custom                    listed when enabled, named in the disabled
//                             set when not; no options;
//   ldap, microsoft_ldap      always stored, listed when enabled, named in
//                             the disabled set when not; default filters;
//   kerberos_sso, microsoft_kerberos_sso, oidc
//                             only when enabled: stored and listed (oidc
//                             with redirect true); Kerberos asking for
//                             groups needs ldap_config;
//   anything else             "warning: unknown type of auth: <type>".
// The custom login is open when an enabled "custom" entry exists, or when
// the file has no "custom" entry at all (a fresh install); a login naming a
// disabled entry is refused all the same.
//
// Thread-safety: built before serving, then only read.
//
//   ASSIGN_OR_RETURN(std::shared_ptr<const auth::Auth> a, auth::Init("auth_config.json"));
//   ASSIGN_OR_RETURN(bool ok, a->roles.CheckRole(info.role, req.method, req.route_template));
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/auth/schemes.h"
#include "common/base/error.h"
#include "common/json/json.h"

namespace dorv::auth {

inline constexpr std::string_view kAdmin = "ADMIN";
inline constexpr std::string_view kDeveloper = "DEVELOPER";
inline constexpr std::string_view kView = "VIEW";

// One route a role grants.
struct Grant {
  std::string_view role;
  std::string_view method;
  std::string_view path;
};

// The role table: each route under its least role.
extern const std::vector<Grant> kGrants;

struct Role {
  std::string name;
  std::vector<const Role*> children;  // only the first is consulted
  std::map<std::string, std::vector<std::string>, std::less<>> actions;  // method -> templates

  bool CheckAuth(std::string_view method, std::string_view path) const;
};

class Roles {
 public:
  // The three roles over kGrants.
  Roles();
  Roles(const Roles&) = delete;
  Roles& operator=(const Roles&) = delete;

  // Whether role `name` may call (method, template); a name that is not one
  // of the three (exact case) is the error "unknown role".
  common::Result<bool> CheckRole(std::string_view name, std::string_view method, std::string_view path) const;

 private:
  std::map<std::string, Role, std::less<>> roles_;
};

// One entry of the login screen's list.
struct SchemeForUI {
  std::string name;
  std::string label;
  std::string type;  // as written in the file
  int order = 0;
  bool redirect = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &SchemeForUI::name),
      common::json::Field("label", &SchemeForUI::label),
      common::json::Field("type", &SchemeForUI::type),
      common::json::Field("order", &SchemeForUI::order),
      common::json::Field("redirect", &SchemeForUI::redirect),
  };
};

struct Schemes {
  common::auth::AuthSchemes tables;
  std::vector<SchemeForUI> for_ui;  // by order
  bool custom_open = true;          // whether the custom login is accepted
  // The names of the disabled "custom" entries, refused at login.
  std::set<std::string, std::less<>> disabled_custom;
  // The names of the disabled "ldap" and "microsoft_ldap" schemes: stored
  // in the tables, refused at login.
  std::set<std::string, std::less<>> disabled_ldap;
  std::set<std::string, std::less<>> disabled_microsoft_ldap;
};

// Reads auth_config.json at `path` (missing: no schemes, custom open).
// Errors: "error read auth configuration from '<path>': <cause>" (the cause
// never quotes the file's text); "error read auth configuration: '<type>'
// incorrect or corrupted"; the Kerberos group check's message.
common::Result<Schemes> ReadSchemes(const std::string& path);

struct Auth {
  Roles roles;
  Schemes schemes;
};

// The role table, then the schemes of `path`.
common::Result<std::shared_ptr<const Auth>> Init(const std::string& path);

}  // namespace dorv::auth
