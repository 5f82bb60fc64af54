// The server side of the HTTP Negotiate scheme (RFC 4559) over SPNEGO
// (RFC 4178) with Kerberos 5 as the only mechanism: reading the token of an
// "Authorization: Negotiate ..." header (a NegTokenInit or NegTokenResp in
// its GSS-API framing, or a bare Kerberos 5 token), choosing the mechanism,
// and deciding the answer by the verification status. Checking the
// Kerberos AP-REQ itself is left to an ApReqVerifier (common/krb has the
// one on MIT krb5), so this layer has no Kerberos library of its own.
//
// Every token is read with the bounded DER reader (der.h); a malformed or
// truncated token is an error, never an over-read. Token bytes never appear
// in an error text.
//
// Thread-safety: free functions and plain values; a verifier is used by one
// request at a time.
//
//   std::string www_authenticate;
//   ASSIGN_OR_RETURN(SpnegoToken t, ReadNegotiateHeader(req.headers.Get("Authorization"), www_authenticate));
//   Verification v = AcceptSecContext(t, verifier);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::spnego {

inline constexpr std::string_view kOidSpnego = "1.3.6.1.5.5.2";
inline constexpr std::string_view kOidKrb5 = "1.2.840.113554.1.2.2";
inline constexpr std::string_view kOidKrb5Microsoft = "1.2.840.48018.1.2.2";

// The values of "WWW-Authenticate": DER NegTokenResps in base64, without a
// response token.
inline constexpr std::string_view kAcceptCompleted = "Negotiate oRQwEqADCgEAoQsGCSqGSIb3EgECAg==";
inline constexpr std::string_view kAcceptIncomplete = "Negotiate oRQwEqADCgEBoQsGCSqGSIb3EgECAg==";
inline constexpr std::string_view kReject = "Negotiate oQcwBaADCgEC";
// The challenge to a request without a Negotiate header.
inline constexpr std::string_view kChallenge = "Negotiate";

// The key under which an accepted context carries the client's credentials.
inline constexpr std::string_view kCtxCredentials = "ctxCredentials";

// Decoded tokens larger than this are refused before they are read.
inline constexpr size_t kMaxTokenBytes = 64 * 1024;

// "client did not provide a negotiation authorization header": the request
// has no "Authorization" header of the Negotiate scheme. One shared value.
const Error& ErrNoNegotiateHeader();

// The outcome codes of a verification (RFC 2743's major statuses).
enum class Code {
  kComplete,
  kContinueNeeded,
  kBadMech,
  kDefectiveCredential,
  kDefectiveToken,
  kFailure,
  kUnavailable,
};

struct VerifyStatus {
  Code code = Code::kFailure;
  std::string message;
  // The code's description, then ": " and the message when there is one:
  // "defective token detected: unknown TOK_ID in KRB5 token".
  std::string Text() const;
};

// The client of an accepted AP-REQ.
struct Credentials {
  std::string user;   // the principal without its realm ("alice", "user/admin")
  std::string realm;  // "EXAMPLE.TEST"
};

// What a verification gives: authenticated or not, the status, and with a
// valid ticket the client's credentials (the context's kCtxCredentials).
struct Verification {
  bool authenticated = false;
  VerifyStatus status;
  std::optional<Credentials> credentials;
};

// Checks a Kerberos AP-REQ (the DER [APPLICATION 14] message). An error is
// the Kerberos facility's own (wrong key version, skew, replay...); an empty
// result is a refusal.
class ApReqVerifier {
 public:
  virtual ~ApReqVerifier() = default;
  virtual Result<std::optional<Credentials>> VerifyApReq(std::string_view ap_req) = 0;
};

// A Kerberos 5 GSS-API token (RFC 4121 section 4.1): the framing OID, the
// two-byte token id and the Kerberos message of that kind.
struct Krb5Token {
  static constexpr std::string_view kApReq{"\x01\x00", 2};
  static constexpr std::string_view kApRep{"\x02\x00", 2};
  static constexpr std::string_view kKrbError{"\x03\x00", 2};

  std::string oid;
  std::string tok_id;
  std::string message;         // the DER Kerberos message (AP-REQ, AP-REP or KRB-ERROR)
  int32_t krb_msg_type = 0;    // its msg-type
  int32_t krb_error_code = 0;  // a KRB-ERROR's error-code

  static Result<Krb5Token> Unmarshal(std::string_view bytes);
  Verification Verify(ApReqVerifier& verifier) const;
};

struct NegTokenInit {
  std::vector<std::string> mech_types;  // dotted OIDs
  std::string req_flags;                // read, not checked
  std::optional<std::string> mech_token_bytes;
  std::string mech_list_mic;            // read, not checked
  std::optional<Krb5Token> mech_token;  // already decoded (a bare Kerberos token)

  Verification Verify(ApReqVerifier& verifier) const;
};

struct NegTokenResp {
  int32_t neg_state = 0;  // 0 accept-completed, 1 accept-incomplete, 2 reject
  std::optional<std::string> supported_mech;
  std::optional<std::string> response_token;
  std::string mech_list_mic;
  std::optional<Krb5Token> mech_token;

  Verification Verify(ApReqVerifier& verifier) const;
};

struct SpnegoToken {
  bool init = false;
  bool resp = false;
  NegTokenInit neg_token_init;
  NegTokenResp neg_token_resp;

  static Result<SpnegoToken> Unmarshal(std::string_view bytes);
  Verification Verify(ApReqVerifier& verifier) const;
};

// Reads a NegotiationToken element (a [0] Init or a [1] Resp).
Result<SpnegoToken> UnmarshalNegToken(std::string_view bytes);

// One step of the acceptor: the mechanism (the first MechTypes entry, or
// SupportedMech) must be a Kerberos 5 OID, then the token is verified.
Verification AcceptSecContext(const SpnegoToken& token, ApReqVerifier& verifier);

// Reads the token of an "Authorization" header value and sets
// `www_authenticate` as the answer to a failure: the challenge and
// ErrNoNegotiateHeader() without the Negotiate scheme, the accept-incomplete
// header for bad base64 or a token that is neither SPNEGO nor a bare
// Kerberos token (the latter wrapped as an init token offering Kerberos 5).
Result<SpnegoToken> ReadNegotiateHeader(std::string_view authorization, std::string& www_authenticate);

// The DER NegTokenResp (with its [1] choice tag) of `neg_state` and an
// optional supported mechanism.
std::string MarshalNegTokenResp(int32_t neg_state, std::optional<std::string_view> supported_mech);

// Standard padded base64 that skips CR and LF.
Result<std::string> Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view bytes);

}  // namespace common::spnego
