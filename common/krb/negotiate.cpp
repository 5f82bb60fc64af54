/*
 * Runs one Negotiate step: decodes and parses the keytab, reads the token from the request, has
 * spnego check it with a Krb5Acceptor, and maps the result to a WWW-Authenticate value and either
 * the user or an error. The keytab comes first, so a bad one fails before the request's token is
 * read and leaves WWW-Authenticate unset.
 */
#include "common/krb/negotiate.h"

#include <optional>
#include <utility>

#include <openssl/crypto.h>

#include "common/http/message.h"
#include "common/krb/acceptor.h"
#include "common/krb/keytab.h"
#include "common/spnego/spnego.h"

namespace common::krb {

Result<AuthResult> SpnegoKrb5Auth(const http::Request& req, http::Response& resp, std::string_view keytab_base64,
                                  OtherRealm other_realm) {
  auto bytes = spnego::Base64Decode(keytab_base64);
  if (!bytes) return Err("Error decode keytab file\n");
  auto keytab = ParseKeytab(*bytes);
  // Comes before the check below so that the decoded bytes are wiped after a failed parse too; the
  // parsed entries hold their own copies.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  if (!keytab) return Err("Error unmarshal keytab file\n");

  Krb5Acceptor acceptor(*keytab, ClientIp(req.remote_addr));
  std::string www_authenticate;
  auto token = spnego::ReadNegotiateHeader(req.headers.Get("Authorization"), www_authenticate);
  if (!token) {
    resp.headers.Set("WWW-Authenticate", www_authenticate);
    return Err(token.error());
  }
  spnego::Verification v = spnego::AcceptSecContext(*token, acceptor);
  switch (v.status.code) {
    case spnego::Code::kComplete:
      if (v.authenticated && v.credentials) {
        resp.headers.Set("WWW-Authenticate", std::string(spnego::kAcceptCompleted));
        return AuthResult{std::move(v.credentials->user), std::move(v.credentials->realm)};
      }
      resp.headers.Set("WWW-Authenticate", std::string(spnego::kReject));
      return Errf("{} - SPNEGO Kerberos authentication failed", req.remote_addr);
    case spnego::Code::kContinueNeeded:
      resp.headers.Set("WWW-Authenticate", std::string(spnego::kAcceptIncomplete));
      return Errf("{} - SPNEGO GSS-API continue needed", req.remote_addr);
    default:
      resp.headers.Set("WWW-Authenticate", std::string(spnego::kReject));
      // The client is named only when the caller asked for it and the acceptor recorded one;
      // otherwise the general text below is used.
      if (other_realm == OtherRealm::kNamed && v.status.code == spnego::Code::kDefectiveCredential &&
          !acceptor.other_realm_client().empty()) {
        return Errf("the principal {} is not of the service's realm", acceptor.other_realm_client());
      }
      return Errf("{} - SPNEGO validation error: {}", req.remote_addr, v.status.Text());
  }
}

}  // namespace common::krb
