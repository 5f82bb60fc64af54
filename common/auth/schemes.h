// The authentication schemes of auth_config.json: named LDAP directories,
// Active Directory, Kerberos single sign-on (plain or for Active Directory)
// and OpenID Connect providers, each with its options. The applications'
// authentications refer to a scheme by name; the login, the logout, the
// OpenID Connect callback and the token upkeep take it from the table of its
// type.
//
// The file is a JSON list of entries {"name": ..., "type": ..., "options":
// {...}}; keys are matched without regard to letter case, unknown keys are
// ignored, a key that is absent or null keeps its default, and a value of
// the wrong JSON type fails the reading. The type is compared lower-cased:
// "ldap", "microsoft_ldap", "kerberos_sso", "microsoft_kerberos_sso",
// "oidc"; an unknown type is logged and skipped. The builder's entries in
// the same file also carry "enabled", "label" and "order": an "oidc" entry
// with "enabled": false is left out, as the builder leaves it out, so that
// no session of either server signs in through it and neither needs the
// token key for it; the other types ignore the flag.
//
// The records hold secrets (the service account's password, the client
// certificate's key, the keytab, the client secret): they are never logged,
// encoded or put into an error text.
//
// Thread-safety: InitConf runs once at start-up; the AuthSchemes it returns
// never changes and is read by every request without a lock.
//
//   ASSIGN_OR_RETURN(std::shared_ptr<const AuthSchemes> schemes, InitConf("auth_config.json"));
//   auto it = schemes->ldap.find(auth_name);
//   if (it == schemes->ldap.end()) ...   // not found: the reader says so in its own words
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"

namespace common::auth {

// An LDAP directory: the options of the types "ldap" and "microsoft_ldap",
// and the directory of a Kerberos scheme's group lookup.
struct LdapConfig {
  std::string host;        // also the TLS server name
  int port = 0;
  std::string base;        // base DN of every search
  std::string uid;         // accepted; has no effect
  std::string encryption;  // "plain", "start_tls" or "simple_tls", checked at login
  std::string bind_dn;     // the service account that searches the directory
  std::string password;    // the service account's password; secret
  bool verify_certificates = true;
  int timeout = 0;           // time limit of each search in seconds; 0: none
  std::string user_filter;   // "%s" stands for the user name
  std::string group_filter;  // "%s" stands for the user's DN
  std::string ca_file;       // PEM file of trusted certificate authorities
  std::string cert;          // client certificate (chain), PEM text
  std::string key;           // the client certificate's private key, PEM text; secret
  bool request_user_groups = false;  // store the user's groups in APP_USER_GROUPS

  static constexpr auto kJsonFields = std::tuple{
      json::Field("host", &LdapConfig::host),
      json::Field("port", &LdapConfig::port),
      json::Field("base", &LdapConfig::base),
      json::Field("uid", &LdapConfig::uid),
      json::Field("encryption", &LdapConfig::encryption),
      json::Field("bind_dn", &LdapConfig::bind_dn),
      json::Field("password", &LdapConfig::password),
      json::Field("verify_certificates", &LdapConfig::verify_certificates),
      json::Field("timeout", &LdapConfig::timeout),
      json::Field("user_filter", &LdapConfig::user_filter),
      json::Field("group_filter", &LdapConfig::group_filter),
      json::Field("ca_file", &LdapConfig::ca_file),
      json::Field("cert", &LdapConfig::cert),
      json::Field("key", &LdapConfig::key),
      json::Field("request_user_groups", &LdapConfig::request_user_groups),
  };
};

// Kerberos single sign-on: the options of "kerberos_sso" and
// "microsoft_kerberos_sso".
struct KerberosConfig {
  std::string keytab;  // the service's keytab, standard base64; secret
  bool request_user_groups = false;
  // The directory of the group lookup; required when request_user_groups
  // is set. Its filters get their defaults at login.
  std::optional<LdapConfig> ldap_config;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("keytab", &KerberosConfig::keytab),
      json::Field("request_user_groups", &KerberosConfig::request_user_groups),
      json::Field("ldap_config", &KerberosConfig::ldap_config),
  };
};

// The client registered at an OpenID Connect provider.
struct OidcClientOptions {
  std::string id;
  std::string secret;  // secret
  std::string redirect_uri;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("id", &OidcClientOptions::id),
      json::Field("secret", &OidcClientOptions::secret),
      json::Field("redirect_uri", &OidcClientOptions::redirect_uri),
  };
};

// An OpenID Connect provider: the options of "oidc".
struct OidcConfig {
  std::string name;  // the scheme's name, set from the entry; no JSON key
  std::vector<std::string> scope;  // accepted; has no effect
  std::string response_type;       // accepted; has no effect
  std::string issuer;              // the discovery document is fetched from it
  std::string client_auth_method;  // accepted; has no effect
  bool discovery = false;          // accepted; has no effect
  std::string uid_field;  // "name", "email", "given_name"; anything else: "preferred_username"
  bool pkce = false;      // PKCE with S256 in the authorization-code flow
  OidcClientOptions client_options;
  bool request_user_groups = false;  // accepted; has no effect
  int introspection_interval = 0;    // seconds between introspections of a session's token

  static constexpr auto kJsonFields = std::tuple{
      json::Field("scope", &OidcConfig::scope),
      json::Field("response_type", &OidcConfig::response_type),
      json::Field("issuer", &OidcConfig::issuer),
      json::Field("client_auth_method", &OidcConfig::client_auth_method),
      json::Field("discovery", &OidcConfig::discovery),
      json::Field("uid_field", &OidcConfig::uid_field),
      json::Field("pkce", &OidcConfig::pkce),
      json::Field("client_options", &OidcConfig::client_options),
      json::Field("request_user_groups", &OidcConfig::request_user_groups),
      json::Field("introspection_interval", &OidcConfig::introspection_interval),
  };
};

// Scheme name -> the scheme's options.
template <class T>
using SchemeTable = std::map<std::string, std::shared_ptr<const T>>;

// The schemes by type. One name may stand in several tables.
struct AuthSchemes {
  SchemeTable<LdapConfig> ldap;
  SchemeTable<LdapConfig> microsoft_ldap;
  SchemeTable<KerberosConfig> kerberos_sso;
  SchemeTable<KerberosConfig> microsoft_kerberos_sso;
  SchemeTable<OidcConfig> oidc;
};

// The default filters of the LDAP types, given to an empty filter.
inline constexpr const char* kLdapUserFilter = "(&(objectClass=organizationalPerson)(uid=%s))";
inline constexpr const char* kMicrosoftLdapUserFilter =
    "(&(objectClass=organizationalPerson)(sAMAccountName=%s))";
inline constexpr const char* kLdapGroupFilter = "(member=%s)";

// Reads the schemes from the file at `path`. No file: no schemes. Entries
// are taken in file order; a later entry replaces an earlier one of the
// same name and type. An empty user or group filter of an LDAP type gets
// the type's default; an OpenID Connect record gets the entry's name.
// Errors (reading stops at the first):
//   "error read auth configuration from '<path>': <cause>"  the file cannot
//       be read or is not a JSON list of entries;
//   "error read auth configuration from '<path>': '<type>' incorrect or
//       corrupted"  an entry's options do not fit its type's record (type as
//       written);
//   "error: auth configuration '<name>' incorrect or corrupted. Ldap
//       configuration is not provided to retrieve user groups"  a Kerberos
//       scheme asks for groups without ldap_config.
// An unknown type writes "warning: unknown type of auth: <type>" to the log.
Result<std::shared_ptr<const AuthSchemes>> InitConf(const std::string& path);

}  // namespace common::auth
