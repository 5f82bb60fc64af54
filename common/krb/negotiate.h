// One step of Kerberos single sign-on over HTTP Negotiate: reads the
// request's "Authorization: Negotiate ..." token, checks its AP-REQ against
// the scheme's keytab (standard base64 of a keytab file, from the
// authentication configuration) and sets "WWW-Authenticate" on the answer.
// No status and no body are written; the caller answers 401 for
// spnego::ErrNoNegotiateHeader() and 500 for any other error.
//
// The keytab is decoded and parsed on every call and its keys wiped
// afterwards; neither the keytab nor the token appears in an error.
//
// Thread-safety: each call makes its own objects; the krb5 replay cache is
// shared by the process.
//
//   auto who = krb::SpnegoKrb5Auth(req, resp, scheme.keytab);
//   if (!who && who.error().Is(spnego::ErrNoNegotiateHeader())) ...  // 401
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"

namespace common::http {
class Request;
struct Response;
}  // namespace common::http

namespace common::krb {

struct AuthResult {
  std::string username;  // the client principal without its realm
  std::string domain;    // its realm
};

// How a valid ticket of a client of another realm than its service is
// refused (it is refused either way: the user name drops the realm).
enum class OtherRealm {
  // As any credential the acceptor refuses: "<addr> - SPNEGO validation
  // error: defective credential detected: KRB5_AP_REQ token not valid".
  kDefectiveCredential,
  // Saying why: "the principal alice@OTHER.TEST is not of the service's
  // realm".
  kNamed,
};

Result<AuthResult> SpnegoKrb5Auth(const http::Request& req, http::Response& resp, std::string_view keytab_base64,
                                  OtherRealm other_realm = OtherRealm::kDefectiveCredential);

}  // namespace common::krb
