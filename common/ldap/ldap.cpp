/*
 * Signs users in against an LDAP server and looks up their groups through libldap. NewClient
 * checks a configuration and fills a Client without touching the network; the first FindUser or
 * GetGroupsOfUser opens the connection through Connect, and later calls reuse it until Close. Both
 * bind as the service account, when one is configured, before they search. Authenticate finds the
 * user's DN and then binds as that DN with the given password, which leaves the shared connection
 * bound as the user. Values enter a search filter through ExpandFilter, which escapes them.
 */
#include "common/ldap/ldap.h"

#include <fmt/core.h>
#include <ldap.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace common::ldap {
namespace {

// libldap reads ldap.conf, ~/.ldaprc and the LDAP* environment variables on
// its first use unless LDAPNOINIT is set; this runs before main, while the
// process has one thread.
[[maybe_unused]] const bool kNoInit = [] {
  ::setenv("LDAPNOINIT", "1", 1);
  return true;
}();

constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

// The library's own words for `rc`, with the server's diagnostic message.
Error LdapError(::ldap* ld, int rc) {
  std::string text = fmt::format("LDAP result code {} \"{}\"", rc, ldap_err2string(rc));
  char* diag = nullptr;
  // `ld` is null when there is no handle yet. The library allocates the message, so it is freed
  // here; rc 49 without one reads: LDAP result code 49 "Invalid credentials".
  if (ld != nullptr && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag) == LDAP_OPT_SUCCESS &&
      diag != nullptr) {
    if (*diag != '\0') text += fmt::format(": {}", diag);
    ldap_memfree(diag);
  }
  return Error::New(std::move(text));
}

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so that a later
// call does not report a stale error.
std::string OpenSslError(std::string_view what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

// The client certificate of the PEM texts: the first certificate of the
// chain and the private key, which must belong to it.
Result<ClientCertificate> ParseClientCertificate(const std::string& cert_pem, const std::string& key_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cbio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())),
                                                 &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cbio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  if (!cert) {
    ERR_clear_error();
    return Err("no certificate in the PEM text");
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> kbio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                 &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(kbio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return Err("no private key in the PEM text");
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Err("private key does not match public key");
  }
  ClientCertificate out;
  // With a null pointer i2d_X509 allocates the buffer itself; otherwise it would write to where
  // the pointer leads, which is why `der` is reset before the second call.
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return Err(OpenSslError("cannot encode the certificate"));
  out.cert.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  der = nullptr;
  n = i2d_PrivateKey(key.get(), &der);
  if (n <= 0) return Err(OpenSslError("cannot encode the private key"));
  out.key.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  // Wiped as well as freed, since it holds the private key.
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  return out;
}

// libldap writes to its sockets without MSG_NOSIGNAL: a server that drops
// the connection (a refused client certificate, say) would end the process
// with SIGPIPE. The guard blocks it on the calling thread for one operation
// and takes away one that arrived meanwhile.
class SigpipeGuard {
 public:
  // A SIGPIPE already pending before the block is not ours and is left alone. Guards may nest: an
  // inner one saves and restores a mask in which the signal is already blocked.
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // A zero timeout makes sigtimedwait take the signal or return at once. It must be taken
        // before the mask is restored, or it would be delivered then.
        const timespec zero{};
        (void)sigtimedwait(&pipe_, nullptr, &zero);  // nothing to do when none is left
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

timeval Seconds(std::chrono::seconds s) { return timeval{.tv_sec = static_cast<time_t>(s.count()), .tv_usec = 0}; }

// Entries of one search answer, freed with it.
struct Answer {
  // libldap may store an answer for a failed search too; the destructor frees it on each return
  // path.
  LDAPMessage* msg = nullptr;
  ~Answer() {
    if (msg != nullptr) ldap_msgfree(msg);
  }
};

}  // namespace

ClientCertificate::~ClientCertificate() {
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

Client::~Client() {
  Close();
  if (!bind_password.empty()) OPENSSL_cleanse(bind_password.data(), bind_password.size());
}

void Client::Close() {
  if (conn_ != nullptr) {
    SigpipeGuard guard;
    // The handle's copies of the client certificate and key are not freed by
    // the unbind.
    if (!client_certificates.empty()) {
      (void)ldap_set_option(conn_, LDAP_OPT_X_TLS_CERT, nullptr);  // no failure to act on while closing
      (void)ldap_set_option(conn_, LDAP_OPT_X_TLS_KEY, nullptr);
    }
    ldap_unbind_ext_s(conn_, nullptr, nullptr);
    conn_ = nullptr;
  }
}

// Does nothing when a connection is open. `conn_` is set at the very end, so a failure at any step
// leaves it null and the next call starts over.
Status Client::Connect() {
  if (conn_ != nullptr) return Ok();
  SigpipeGuard guard;
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" becomes "[::1]".
  std::string host_part = host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
  std::string uri = fmt::format("{}://{}:{}", use_ssl ? "ldaps" : "ldap", host_part, port);
  for (const std::string& path : ca_cert_files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Errf("error: cannot read CA certificate file '{}', {}", path, std::strerror(errno));
  }

  ::ldap* ld = nullptr;
  int rc = ldap_initialize(&ld, uri.c_str());
  if (rc != LDAP_SUCCESS) return Err(LdapError(nullptr, rc));
  // Closed on every failure below.
  auto fail = [&](Error e) {
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return Err(std::move(e));
  };
  auto set = [&](int option, const void* value) -> Status {
    int r = ldap_set_option(ld, option, value);
    if (r != LDAP_OPT_SUCCESS) return Err(LdapError(ld, r));
    return Ok();
  };
  const int version = LDAP_VERSION3;
  const timeval connect_timeout = Seconds(kConnectTimeout);
  // `timeout` is the time limit sent to the server, where 0 means none; the client's own wait for
  // an answer adds kWaitMargin to it, or is kDefaultWait without a timeout.
  const timeval wait = Seconds(timeout > 0 ? std::chrono::seconds(timeout) + kWaitMargin : kDefaultWait);
  const int limit = timeout > 0 ? timeout : 0;
  const int require = insecure_skip_verify ? LDAP_OPT_X_TLS_NEVER : LDAP_OPT_X_TLS_DEMAND;
  // The conditional yields a new string, not a reference to the first file name; binding it to a
  // const reference keeps it alive until Connect returns.
  const std::string& roots = ca_cert_files.empty() ? std::string(kSystemRoots) : ca_cert_files.front();
  const int is_server = 0;
  Status st = set(LDAP_OPT_PROTOCOL_VERSION, &version);
  if (st) st = set(LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  if (st) st = set(LDAP_OPT_NETWORK_TIMEOUT, &connect_timeout);
  if (st) st = set(LDAP_OPT_TIMEOUT, &wait);
  if (st) st = set(LDAP_OPT_TIMELIMIT, &limit);
  if (st) st = set(LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
  if (st) st = set(LDAP_OPT_X_TLS_CACERTFILE, roots.c_str());
  if (st && !client_certificates.empty()) {
    const ClientCertificate& c = client_certificates.front();
    berval cert{.bv_len = c.cert.size(), .bv_val = const_cast<char*>(c.cert.data())};
    berval key{.bv_len = c.key.size(), .bv_val = const_cast<char*>(c.key.data())};
    st = set(LDAP_OPT_X_TLS_CERT, &cert);
    if (st) st = set(LDAP_OPT_X_TLS_KEY, &key);
  }
  // The TLS settings take effect with a new context, made last.
  if (st) st = set(LDAP_OPT_X_TLS_NEWCTX, &is_server);
  if (!st) return fail(st.error());

  rc = ldap_connect(ld);
  if (rc != LDAP_SUCCESS) return fail(LdapError(ld, rc));
  // StartTLS upgrades a plain connection and has to come before any bind, or the password would
  // cross the network in clear text.
  if (!use_ssl && !skip_tls) {
    rc = ldap_start_tls_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return fail(LdapError(ld, rc));
  }
  conn_ = ld;
  return Ok();
}

// Needs an open `conn_` and a SigpipeGuard held by the caller. A bind replaces the identity of the
// connection for the operations after it.
Status Client::Bind(std::string_view dn, std::string_view password) {
  std::string d(dn);
  berval cred{.bv_len = password.size(), .bv_val = const_cast<char*>(password.data())};
  int rc = ldap_sasl_bind_s(conn_, d.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) return Err(LdapError(conn_, rc));
  return Ok();
}

Result<std::string> Client::FindUser(std::string_view user) {
  SigpipeGuard guard;
  RETURN_IF_ERROR(Connect());
  // Done again on each call, because an earlier Authenticate may have left the connection bound as
  // a user. Without both values no bind is made, and a new connection searches anonymously.
  if (!bind_dn.empty() && !bind_password.empty()) {
    if (auto st = Bind(bind_dn, bind_password); !st) return Wrapf(st.error(), "ldap bind occur error");
  }
  std::string filter = ExpandFilter(user_filter, user);
  std::vector<char*> attrs;
  std::string dn_attr = "dn";
  for (std::string& a : attributes) attrs.push_back(a.data());
  attrs.push_back(dn_attr.data());
  attrs.push_back(nullptr);
  Answer answer;
  int rc = ldap_search_ext_s(conn_, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs.data(), 0, nullptr,
                             nullptr, nullptr, 0, &answer.msg);
  if (rc != LDAP_SUCCESS) return Wrapf(LdapError(conn_, rc), "error search request");
  // The name must match exactly one entry: with two, it would be unclear whose password to check.
  // A negative count means an error and is treated as no entry.
  int n = ldap_count_entries(conn_, answer.msg);
  if (n <= 0) return Err("user does not exist");
  if (n > 1) return Err("error find user: too many entries returned");
  char* dn = ldap_get_dn(conn_, ldap_first_entry(conn_, answer.msg));
  if (dn == nullptr) return Wrapf(LdapError(conn_, LDAP_DECODING_ERROR), "error search request");
  std::string out(dn);
  ldap_memfree(dn);
  return out;
}

Result<std::string> Client::Authenticate(std::string_view user, std::string_view password) {
  SigpipeGuard guard;
  auto dn = FindUser(user);
  if (!dn) return Wrapf(dn.error(), "error find user '{}'", user);
  // LDAP treats a simple bind with a DN and an empty password as unauthenticated, and a server may
  // report success for it, so an empty password must be stopped before Bind.
  if (dn->empty() || password.empty()) return Err("no username/password provided");
  if (auto st = Bind(*dn, password); !st) return Wrapf(st.error(), "error bind by user '{}'", user);
  return *dn;
}

Result<std::vector<std::string>> Client::GetGroupsOfUser(std::string_view dn) {
  SigpipeGuard guard;
  RETURN_IF_ERROR(Connect());
  if (!bind_dn.empty() && !bind_password.empty()) {
    if (auto st = Bind(bind_dn, bind_password); !st) return Wrapf(st.error(), "error bind by user '{}'", bind_dn);
  }
  std::string filter = ExpandFilter(group_filter, dn);
  std::string cn = "cn";
  char* attrs[] = {cn.data(), nullptr};
  Answer answer;
  int rc = ldap_search_ext_s(conn_, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0, nullptr, nullptr,
                             nullptr, 0, &answer.msg);
  if (rc != LDAP_SUCCESS) return Err(LdapError(conn_, rc));
  std::vector<std::string> groups;
  for (LDAPMessage* e = ldap_first_entry(conn_, answer.msg); e != nullptr; e = ldap_next_entry(conn_, e)) {
    BerElement* ber = nullptr;
    // The search asks for cn alone, and its first value is taken: a group with two cn values adds
    // one name.
    for (char* a = ldap_first_attribute(conn_, e, &ber); a != nullptr; a = ldap_next_attribute(conn_, e, ber)) {
      berval** values = ldap_get_values_len(conn_, e, a);
      if (values != nullptr && values[0] != nullptr) {
        groups.push_back(ToLowerUnicode(std::string_view(values[0]->bv_val, values[0]->bv_len)));
      }
      if (values != nullptr) ldap_value_free_len(values);
      ldap_memfree(a);
    }
    // The 0 leaves the buffer alone, which belongs to the answer; just the BerElement is freed.
    if (ber != nullptr) ber_free(ber, 0);
  }
  return groups;
}

Result<std::unique_ptr<Client>> NewClient(const auth::LdapConfig* options) {
  if (options == nullptr) return Err("error: ldap config is empty");
  const auth::LdapConfig& o = *options;
  if (o.encryption != "plain" && o.encryption != "start_tls" && o.encryption != "simple_tls") {
    return Errf("error: bad encryption method [{}]", o.encryption);
  }
  auto c = std::make_unique<Client>();
  if (!o.cert.empty() && !o.key.empty()) {
    auto cert = ParseClientCertificate(o.cert, o.key);
    if (!cert) return Wrapf(cert.error(), "error init client certificate");
    c->client_certificates.push_back(std::move(*cert));
  }
  if (!o.ca_file.empty()) c->ca_cert_files.push_back(o.ca_file);
  if (o.host.empty()) return Err("error: host is empty");
  if (o.port == 0) return Err("error: port is empty");
  if (o.bind_dn.empty()) return Err("error: bind_dn is empty");
  c->host = o.host;
  c->port = o.port;
  c->base = o.base;
  c->bind_dn = o.bind_dn;
  c->bind_password = o.password;
  c->insecure_skip_verify = !o.verify_certificates;
  c->server_name = o.host;
  // "plain" gives use_ssl false and skip_tls true; "start_tls" gives false and false; "simple_tls"
  // gives true and true, as its connection starts in TLS.
  c->use_ssl = o.encryption == "simple_tls";
  c->skip_tls = o.encryption != "start_tls";
  c->timeout = o.timeout;
  c->user_filter = o.user_filter;
  c->group_filter = o.group_filter;
  c->attributes = {"givenName", "sn", "mail", "uid"};
  return c;
}

// Writes the characters with a meaning in a filter as a backslash and two hex digits: "a*b"
// becomes "a\2ab". Unescaped, the name "*" would match any entry that has the attribute. Other
// bytes, UTF-8 included, are copied.
std::string EscapeFilterValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    if (ch == '*' || ch == '(' || ch == ')' || ch == '\\' || ch == '\0') {
      auto b = static_cast<unsigned char>(ch);
      out += '\\';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

// "(uid=%s)" and "a*" give "(uid=a\2a)". Each %s is replaced; a % before anything else is copied.
// The value goes straight to the output and is not scanned again, so a %s inside it stays.
std::string ExpandFilter(std::string_view filter, std::string_view value) {
  const std::string escaped = EscapeFilterValue(value);
  std::string out;
  for (size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] == '%' && i + 1 < filter.size() && filter[i + 1] == 's') {
      out += escaped;
      ++i;
    } else {
      out += filter[i];
    }
  }
  return out;
}

// Lower-cases UTF-8 one code point at a time with ICU's simple mapping, whatever the locale. The
// byte length may change: the Kelvin sign takes three bytes and its lower case k one.
std::string ToLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and has already moved `i` past it,
    // so those bytes are copied unchanged.
    if (c < 0) {
      out.append(reinterpret_cast<const char*>(s + start), static_cast<size_t>(i - start));
      continue;
    }
    uint8_t buf[U8_MAX_LENGTH];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, u_tolower(c));
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

}  // namespace common::ldap
