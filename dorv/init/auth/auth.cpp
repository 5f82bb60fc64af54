/*
 * Decides what each built-in role may call, and turns the authentication configuration file into
 * tables of login schemes. Roles copies the grants into one record per role and links each role to
 * the next weaker one; CheckRole then finds a role by name and follows those links. Init runs
 * ReadSchemes, which decodes the file into generic entries, sorts them, and decodes the options of
 * an entry by its type into the matching table. An error in the file ends the whole read, so no
 * half-filled result gets out, and Init hands over the finished object as const.
 */
#include "dorv/init/auth/auth.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/json/value.h"
#include "common/log/log.h"
#include "common/strings/strings.h"

namespace dorv::auth {
// As the roles are written: VIEW, then what DEVELOPER adds (three of VIEW's
// GETs stand there again), then what ADMIN adds.
const std::vector<Grant> kGrants = {
    {kView, "GET", "/ds/pages"},
    {kView, "GET", "/ds/pages/{id:[0-9]+}"},
    {kView, "GET", "/ds/pages/{id:[0-9]+}/items"},
    {kView, "GET", "/ds/settings"},
    {kView, "GET", "/ds/users/current"},
    {kView, "GET", "/ds/logout"},
    {kView, "GET", "/ds/lists"},
    {kView, "GET", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}"},
    {kView, "GET", "/ds/app/settings"},
    {kView, "GET", "/ds/app/sources"},
    {kView, "GET", "/ds/lists/{id:[0-9]+}"},
    {kView, "PATCH", "/ds/users/{id:[0-9]+}"},

    {kDeveloper, "GET", "/ds/users"},
    {kDeveloper, "GET", "/ds/users/{id:[0-9]+}"},
    {kDeveloper, "GET", "/ds/lists/{id:[0-9]+}"},
    {kDeveloper, "GET", "/ds/app/settings"},
    {kDeveloper, "GET", "/ds/app/items"},
    {kDeveloper, "GET", "/ds/app/items/{id}"},
    {kDeveloper, "GET", "/ds/app/processes"},
    {kDeveloper, "GET", "/ds/app/processes/{id}"},
    {kDeveloper, "GET", "/ds/pages/{id:[0-9]+}/export"},
    {kDeveloper, "GET", "/ds/app/security/authentications"},
    {kDeveloper, "GET", "/ds/app/security/authorizations"},
    {kDeveloper, "GET", "/ds/app/security/authorizations/{id:[0-9]+}"},
    {kDeveloper, "GET", "/ds/pages/{id:[0-9]+}/unlock"},
    {kDeveloper, "GET", "/ds/app/sources"},
    {kDeveloper, "GET", "/ds/app/sources/{id:[0-9]+}/check"},
    {kDeveloper, "GET", "/ds/app/export"},
    {kDeveloper, "GET", "/ds/report/{id}"},
    {kDeveloper, "GET", "/ds/folders"},
    {kDeveloper, "GET", "/ds/grid/{id}"},
    {kDeveloper, "GET", "/ds/app/export/components"},
    {kDeveloper, "GET", "/ds/git/head"},
    {kDeveloper, "GET", "/ds/git/status"},
    {kDeveloper, "GET", "/ds/git/branches"},
    {kDeveloper, "GET", "/ds/git/commits"},
    {kDeveloper, "GET", "/ds/git/commits/branch/{branch}"},
    {kDeveloper, "GET", "/ds/git/commits/{hash:[0-9a-f]{40}}"},
    {kDeveloper, "GET", "/ds/git/remotes"},
    {kDeveloper, "POST", "/ds/pages/{id:[0-9]+}/save"},
    {kDeveloper, "POST", "/ds/pages"},
    {kDeveloper, "POST", "/ds/app/checkSqlBool"},
    {kDeveloper, "POST", "/ds/app/checkSql"},
    {kDeveloper, "POST", "/ds/app/validateProperty"},
    {kDeveloper, "POST", "/ds/app/checkBlock"},
    {kDeveloper, "POST", "/ds/pages/{id:[0-9]+}/copy"},
    {kDeveloper, "POST", "/ds/lists/{id:[0-9]+}/entries"},
    {kDeveloper, "POST", "/ds/lists"},
    {kDeveloper, "POST", "/ds/app/items"},
    {kDeveloper, "POST", "/ds/app/processes"},
    {kDeveloper, "POST", "/ds/app/import"},
    {kDeveloper, "POST", "/ds/app/security/authentications"},
    {kDeveloper, "POST", "/ds/app/security/authorizations"},
    {kDeveloper, "POST", "/ds/pages/{id:[0-9]+}/lock"},
    {kDeveloper, "POST", "/ds/report/{id}"},
    {kDeveloper, "POST", "/ds/grid/{id}"},
    {kDeveloper, "POST", "/ds/app/export/components"},
    {kDeveloper, "POST", "/ds/git/commits/{hash:[0-9a-f]{40}}/checkout"},
    {kDeveloper, "POST", "/ds/git/commits"},
    {kDeveloper, "POST", "/ds/git/rollback"},
    {kDeveloper, "POST", "/ds/git/rollback/{file}"},
    {kDeveloper, "POST", "/ds/git/init_repo"},
    {kDeveloper, "POST", "/ds/git/commits/{hash:[0-9a-f]{40}}/restore/{file}"},
    {kDeveloper, "POST", "/ds/git/stage"},
    {kDeveloper, "POST", "/ds/git/remotes"},
    {kDeveloper, "POST", "/ds/git/push"},
    {kDeveloper, "PUT", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}"},
    {kDeveloper, "PUT", "/ds/lists/{id:[0-9]+}"},
    {kDeveloper, "PUT", "/ds/app/settings"},
    {kDeveloper, "PUT", "/ds/app/processes/{id}"},
    {kDeveloper, "PUT", "/ds/app/security/authorizations/{id:[0-9]+}"},
    {kDeveloper, "PUT", "/ds/app/items/{id}"},
    {kDeveloper, "DELETE", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}"},
    {kDeveloper, "DELETE", "/ds/lists/{id:[0-9]+}"},
    {kDeveloper, "DELETE", "/ds/pages/{id:[0-9]+}"},
    {kDeveloper, "DELETE", "/ds/app/processes/{id}"},
    {kDeveloper, "DELETE", "/ds/app/security/authorizations/{id:[0-9]+}"},
    {kDeveloper, "DELETE", "/ds/app/items/{id}"},
    {kDeveloper, "DELETE", "/ds/git/stage"},
    {kDeveloper, "DELETE", "/ds/git/remotes"},

    {kAdmin, "POST", "/ds/users"},
    {kAdmin, "POST", "/ds/app/sources"},
    {kAdmin, "POST", "/ds/folders"},
    {kAdmin, "PUT", "/ds/users/{id:[0-9]+}"},
    {kAdmin, "PUT", "/ds/folders/{id:[-0-9]+}/page/{page:[0-9]+}"},
    {kAdmin, "PUT", "/ds/folders/{id:[-0-9]+}/folder/{folder:[-0-9]+}"},
    {kAdmin, "PATCH", "/ds/folders/{id:[0-9]+}"},
    {kAdmin, "DELETE", "/ds/users/{id:[0-9]+}"},
    {kAdmin, "DELETE", "/ds/folders/{id:[0-9]+}"},
};

// Compares the path as plain text with the granted patterns, so callers pass the route's pattern:
// "/ds/pages/{id:[0-9]+}" matches its grant, while "/ds/pages/7" does not.
bool Role::CheckAuth(std::string_view method, std::string_view path) const {
  auto it = actions.find(method);
  if (it != actions.end() && std::find(it->second.begin(), it->second.end(), path) != it->second.end()) {
    return true;
  }
  // A miss is passed to the first child, the weaker role. GET "/ds/pages" asked of kAdmin misses
  // there and in kDeveloper, then matches in kView. A role without children answers false.
  return !children.empty() && children.front()->CheckAuth(method, path);
}

// Creates the three roles before linking them. The child links are raw pointers to elements of
// roles_, so those elements must stay in place as long as the links are used. kGrants has to be
// initialised before a Roles is constructed, or the roles end up without grants.
Roles::Roles() {
  for (std::string_view name : {kAdmin, kDeveloper, kView}) roles_[std::string(name)].name = name;
  roles_[std::string(kAdmin)].children.push_back(&roles_[std::string(kDeveloper)]);
  roles_[std::string(kDeveloper)].children.push_back(&roles_[std::string(kView)]);
  for (const Grant& g : kGrants) {
    roles_[std::string(g.role)].actions[std::string(g.method)].emplace_back(g.path);
  }
}

// An unknown role name is an error, while false means that the role exists but neither it nor the
// roles below it hold the grant.
common::Result<bool> Roles::CheckRole(std::string_view name, std::string_view method, std::string_view path) const {
  auto it = roles_.find(name);
  if (it == roles_.end()) return common::Err("unknown role");
  return it->second.CheckAuth(method, path);
}

namespace {

// One entry of the file, whatever its type. The options stay an undecoded JSON value because their
// layout depends on the type, which is looked at only later.
struct SchemeConfig {
  std::string name;
  std::string label;
  std::string type;
  bool enabled = false;
  int order = 0;
  common::json::Value options;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &SchemeConfig::name),
      common::json::Field("label", &SchemeConfig::label),
      common::json::Field("type", &SchemeConfig::type),
      common::json::Field("enabled", &SchemeConfig::enabled),
      common::json::Field("order", &SchemeConfig::order),
      common::json::Field("options", &SchemeConfig::options),
  };
};

// The decoder quotes the last bytes it read, which may be part of a secret.
common::Error WithoutQuotedInput(const common::Error& e) {
  // Cuts from the marker on: "bad value; last read: xyz" becomes "bad value". The marker has to
  // match the decoder's wording exactly; text without it is returned unchanged.
  size_t at = e.text().find("; last read: ");
  if (at == std::string::npos) return e;
  return common::Error::New(e.text().substr(0, at));
}

// Decodes the entry's options into the record type the caller picks. The error names only the
// entry's type.
template <class T>
common::Result<T> Decode(const SchemeConfig& entry) {
  T record{};
  // The decoder's own text would quote the value, which may be a secret.
  if (!common::json::DecodeValue(entry.options, record)) {
    return common::Errf("error read auth configuration: '{}' incorrect or corrupted", entry.type);
  }
  return record;
}

// Fills in filters the options leave empty. The caller supplies the default user filter, since it
// differs between the two LDAP types; the default group filter is the same for both.
common::Result<common::auth::LdapConfig> DecodeLdap(const SchemeConfig& entry, const char* user_filter) {
  ASSIGN_OR_RETURN(common::auth::LdapConfig c, Decode<common::auth::LdapConfig>(entry));
  if (c.user_filter.empty()) c.user_filter = user_filter;
  if (c.group_filter.empty()) c.group_filter = common::auth::kLdapGroupFilter;
  return c;
}

// Looking up a user's groups goes through LDAP, so an entry that requests groups without an LDAP
// configuration is refused here, while the file is being read.
common::Result<common::auth::KerberosConfig> DecodeKerberos(const SchemeConfig& entry) {
  ASSIGN_OR_RETURN(common::auth::KerberosConfig c, Decode<common::auth::KerberosConfig>(entry));
  if (c.request_user_groups && !c.ldap_config) {
    return common::Errf(
        "error: auth configuration '{}' incorrect or corrupted. Ldap configuration is not provided to "
        "retrieve user groups",
        entry.name);
  }
  return c;
}

// A second record under the same name replaces the first. Records are shared as const, so they
// can't be changed through the table.
template <class T>
void Store(common::auth::SchemeTable<T>& table, const std::string& name, T record) {
  table.insert_or_assign(name, std::make_shared<const T>(std::move(record)));
}

}  // namespace

// Returns either the complete set of schemes or an error; one entry with bad options fails the
// whole file, unless it is skipped before decoding.
common::Result<Schemes> ReadSchemes(const std::string& path) {
  Schemes s;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is a valid setup and yields a default Schemes. Other open failures are
    // errors. errno must be read before another call can overwrite it.
    if (errno == ENOENT) return s;
    return common::Errf("error read auth configuration from '{}': {}", path, std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return common::Errf("error read auth configuration from '{}': read failed", path);
  std::vector<SchemeConfig> entries;
  if (auto st = common::json::Decode(text.str(), entries); !st) {
    return common::Err(common::Error::Wrap(fmt::format("error read auth configuration from '{}'", path),
                                           WithoutQuotedInput(st.error())));
  }
  // Sorting first puts the UI list in ascending order, so orders 20, 5, 10 are listed as 5, 10,
  // 20. It also means that, of two entries with the same name and type, the one with the higher
  // order is applied last and wins.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.order < b.order; });

  bool custom_seen = false;
  bool custom_enabled = false;
  for (const SchemeConfig& e : entries) {
    // The type is matched without regard to ASCII case, so "LDAP" works like "ldap"; the UI list
    // and the warning keep the spelling from the file.
    const std::string type = common::strings::AsciiLower(e.type);
    // Called for enabled entries only, so disabled schemes add nothing to the UI list.
    auto list = [&](bool redirect) {
      s.for_ui.push_back({.name = e.name, .label = e.label, .type = e.type, .order = e.order, .redirect = redirect});
    };
    if (type == "custom") {
      custom_seen = true;
      custom_enabled = custom_enabled || e.enabled;
      if (e.enabled) {
        // Lifts a mark left by an earlier disabled entry of the same name.
        s.disabled_custom.erase(e.name);
        list(false);
      } else {
        s.disabled_custom.insert(e.name);
      }
    } else if (type == "ldap" || type == "microsoft_ldap") {
      const bool ms = type == "microsoft_ldap";
      ASSIGN_OR_RETURN(auto c, DecodeLdap(e, ms ? common::auth::kMicrosoftLdapUserFilter
                                                 : common::auth::kLdapUserFilter));
      // LDAP records are decoded and stored even when disabled, with the name also put in the
      // disabled set. Bad options in a disabled LDAP entry therefore still fail the read.
      Store(ms ? s.tables.microsoft_ldap : s.tables.ldap, e.name, std::move(c));
      auto& disabled = ms ? s.disabled_microsoft_ldap : s.disabled_ldap;
      if (e.enabled) {
        disabled.erase(e.name);
        list(false);
      } else {
        disabled.insert(e.name);
      }
    } else if (type == "kerberos_sso" || type == "microsoft_kerberos_sso") {
      // Unlike LDAP, a disabled entry is dropped before its options are decoded, so it leaves no
      // record and its options can't cause an error.
      if (!e.enabled) continue;
      ASSIGN_OR_RETURN(auto c, DecodeKerberos(e));
      Store(type == "kerberos_sso" ? s.tables.kerberos_sso : s.tables.microsoft_kerberos_sso, e.name, std::move(c));
      list(false);
    } else if (type == "oidc") {
      if (!e.enabled) continue;
      ASSIGN_OR_RETURN(auto c, Decode<common::auth::OidcConfig>(e));
      // The record takes the entry's name, replacing a name decoded from the options. This must
      // come before the record is moved into the table.
      c.name = e.name;
      Store(s.tables.oidc, e.name, std::move(c));
      // OIDC is the one type listed with the redirect flag set.
      list(true);
    } else {
      // An unknown type is logged and skipped, and the remaining entries are still read.
      common::log::Printf("warning: unknown type of auth: {}", e.type);
    }
  }
  // Open when the file has no custom entry or at least one enabled one. A single disabled entry
  // gives false; one disabled plus one enabled gives true.
  s.custom_open = !custom_seen || custom_enabled;
  return s;
}

// Fills the object while it is still mutable, then converts the pointer to const, so holders of
// the result share it read-only.
common::Result<std::shared_ptr<const Auth>> Init(const std::string& path) {
  auto a = std::make_shared<Auth>();
  ASSIGN_OR_RETURN(a->schemes, ReadSchemes(path));
  return std::shared_ptr<const Auth>(std::move(a));
}

}  // namespace dorv::auth
