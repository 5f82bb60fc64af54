// The Kerberos 5 acceptor on MIT krb5: checks an AP-REQ against a keytab
// that we parsed ourselves (keytab.h). The keys are loaded into a MEMORY:
// keytab of a unique name for one check and removed again, so no key is
// written to disk; the KDC is never contacted. krb5_rd_req applies the
// library's clock skew (300 s by default), the process's replay cache and,
// when the client's IP address is known, the ticket's address list.
//
// A ticket is refused when its client belongs to another realm than its
// service: the user name drops the realm, so alice@OTHER.REALM must not
// sign in as the local alice.
//
// Thread-safety: one acceptor serves one request; each check makes its own
// krb5 context.
//
//   Krb5Acceptor acceptor(keytab, ClientIp(req.remote_addr));
//   spnego::Verification v = spnego::AcceptSecContext(token, acceptor);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/krb/keytab.h"
#include "common/spnego/spnego.h"

namespace common::krb {

// The IP address of a peer "ip:port" or "[ip6]:port"; nothing when it is
// not an address with a port.
std::optional<std::string> ClientIp(std::string_view remote_addr);

class Krb5Acceptor final : public spnego::ApReqVerifier {
 public:
  // `keytab` must outlive the acceptor; `client_ip` is the client's IP
  // address in text form, or nothing.
  Krb5Acceptor(const Keytab& keytab, std::optional<std::string> client_ip);
  Krb5Acceptor(const Krb5Acceptor&) = delete;
  Krb5Acceptor& operator=(const Krb5Acceptor&) = delete;

  // The client of a valid AP-REQ; an error with krb5's own text otherwise
  // ("Request is a replay"); nothing for a client of another realm.
  Result<std::optional<spnego::Credentials>> VerifyApReq(std::string_view ap_req) override;

  // The client ("alice@OTHER.REALM") of the last valid AP-REQ that was
  // refused for its realm, or empty text.
  const std::string& other_realm_client() const { return other_realm_client_; }

 private:
  const Keytab& keytab_;
  std::optional<std::string> client_ip_;
  std::string other_realm_client_;
};

}  // namespace common::krb
