// The directory client: checks a user's password against an LDAP or Active
// Directory server and reads the user's groups. One client is made per login
// from a scheme's directory options and used by one task; it connects on
// first use, keeps its connection for the following operations and closes
// it on Close or when destroyed.
//
// Connections are steered only by the options: ldap.conf, ~/.ldaprc and the
// LDAP* environment variables are never read, the TLS settings belong to the
// connection, and referrals are not chased. Besides the time limit sent to
// the server with each search, the client stops waiting on its own: a
// directory that does not answer fails the operation after the limit plus
// kWaitMargin, or after kDefaultWait when there is no limit.
//
// The service account's password, the user's password and the client key
// are secrets: they never appear in an error text.
//
// Thread-safety: a Client is used by one thread at a time.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<ldap::Client> c, ldap::NewClient(&scheme));
//   ASSIGN_OR_RETURN(std::string dn, c->Authenticate(user, password));
//   ASSIGN_OR_RETURN(std::vector<std::string> groups, c->GetGroupsOfUser(dn));
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/auth/schemes.h"
#include "common/base/error.h"

struct ldap;

namespace common::ldap {

// How long the client waits for an answer beyond the search time limit, and
// in all when there is no limit.
inline constexpr std::chrono::seconds kWaitMargin{5};
inline constexpr std::chrono::seconds kDefaultWait{60};
// Time to open the connection.
inline constexpr std::chrono::seconds kConnectTimeout{60};

// A client certificate with its private key, both DER.
struct ClientCertificate {
  std::string cert;
  std::string key;  // secret
  ~ClientCertificate();
};

class Client {
 public:
  std::string host;
  int port = 0;
  std::string base;  // base DN of both searches
  std::string bind_dn;
  std::string bind_password;  // secret
  bool insecure_skip_verify = false;
  std::string server_name;  // the name the server's certificate must carry
  bool use_ssl = false;     // TLS from the first byte
  bool skip_tls = false;    // no StartTLS
  int timeout = 0;          // search time limit in seconds; 0: none
  std::string user_filter;
  std::string group_filter;
  std::vector<std::string> ca_cert_files;
  std::vector<ClientCertificate> client_certificates;
  std::vector<std::string> attributes;

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Opens the connection unless one is open.
  Status Connect();
  // The DN of the one entry that the user filter finds for `user`.
  Result<std::string> FindUser(std::string_view user);
  // Checks the password of `user` by binding as the user; success means the
  // user is authenticated, with the DN. An empty password is refused before
  // any bind.
  Result<std::string> Authenticate(std::string_view user, std::string_view password);
  // The first value of each attribute of the groups the group filter finds
  // for `dn` (only "cn" is asked for), lower-cased, in the answer's order.
  Result<std::vector<std::string>> GetGroupsOfUser(std::string_view dn);
  // Closes the connection, if one is open, and forgets it.
  void Close();

 private:
  Status Bind(std::string_view dn, std::string_view password);
  ::ldap* conn_ = nullptr;
};

// A client for the directory of `options` (null: none given). Opens no
// connection. Errors: "error: ldap config is empty", "error: bad encryption
// method [E]", "error init client certificate: CAUSE", "error: host is
// empty", "error: port is empty", "error: bind_dn is empty".
Result<std::unique_ptr<Client>> NewClient(const auth::LdapConfig* options);

// `value` escaped as a filter assertion value: "*", "(", ")", "\" and NUL
// become "\" and two hexadecimal digits.
std::string EscapeFilterValue(std::string_view value);

// `filter` with every "%s" replaced by the escaped `value`.
std::string ExpandFilter(std::string_view filter, std::string_view value);

// `text` (UTF-8) lower-cased code point by code point; bytes that are no
// UTF-8 are kept.
std::string ToLowerUnicode(std::string_view text);

}  // namespace common::ldap
