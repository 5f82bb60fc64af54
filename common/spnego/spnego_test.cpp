/*
 * Drives the negotiation code with tokens assembled from small DER helpers, so each case can break
 * one layer and leave the others sound. A Kerberos message is framed by Krb5, carried as the
 * mechanism token by Init, framed again by Gss and turned into a header value by Header. One table
 * feeds header values to ReadNegotiateHeader and checks the answer header and error text. Another
 * skips the header, unmarshals raw tokens and passes them to AcceptSecContext, where FakeVerifier
 * stands in for the ticket check, so the outcome depends on the token and the chosen mode alone.
 */
#include "common/spnego/spnego.h"

#include <string>

#include <gtest/gtest.h>

#include "common/spnego/der.h"
#include "common/testing/status_matchers.h"

namespace common::spnego {
namespace {

using namespace std::string_literals;
using der::Class;
using der::Encode;

// The helpers take content that is already encoded, so calls nest from the innermost element
// outwards and lengths come out right without being counted by hand.
std::string Seq(std::string_view content) { return Encode(Class::kUniversal, true, der::kTagSequence, content); }
// Wraps a whole element in a context tag and keeps the element's own tag inside: Ctx(1,
// der::EncodeInt(14)) is field 1 holding a complete INTEGER.
std::string Ctx(uint32_t tag, std::string_view content) { return Encode(Class::kContext, true, tag, content); }
std::string Octets(std::string_view content) { return Encode(Class::kUniversal, false, der::kTagOctetString, content); }

// A structurally sound Kerberos message [APPLICATION app] of `msg_type`.
std::string KrbMessage(uint32_t app, int32_t msg_type, std::string_view more) {
  // Fields 0 and 1, the version and the message type, are written here, so `more` must hold
  // complete fields with higher tags in ascending order. `app` and `msg_type` are separate so that
  // a test can make the outer tag and the inner type disagree.
  return Encode(Class::kApplication, true, app,
                Seq(Ctx(0, der::EncodeInt(5)) + Ctx(1, der::EncodeInt(msg_type)) + std::string(more)));
}
std::string ApReq() {
  // The `s` suffix matters: the literal holds zero bytes, and a string_view made from a plain
  // literal would end at the first of them. The ticket and the last field are empty shells, which
  // is enough for the message to be read and handed to the verifier.
  return KrbMessage(14, 14,
                    Ctx(2, "\x03\x05\x00\x20\x00\x00\x00"s) + Ctx(3, Encode(Class::kApplication, true, 1, "")) +
                        Ctx(4, Seq("")));
}
std::string KrbError(int32_t msg_type) {
  // The outer tag stays 30 whatever `msg_type` is, so KrbError(31) is well framed but names the
  // wrong type. The time literal is split because a hex escape takes every hex digit that follows
  // it, and the digits of the time would otherwise join the length byte.
  return KrbMessage(30, msg_type,
                    Ctx(4, "\x18\x0f" "20260101000000Z"s) + Ctx(5, der::EncodeInt(0)) + Ctx(6, der::EncodeInt(41)));
}
// The RFC 4121 framing of a Kerberos message.
std::string Krb5(std::string_view tok_id, std::string_view message, std::string_view oid = kOidKrb5) {
  // The token id and the message follow the OID as raw bytes without a DER header of their own.
  // Krb5("\x01"s, "") therefore leaves a single byte after the OID, which the acceptance table
  // expects to be reported as too short.
  return Encode(Class::kApplication, true, 0, der::EncodeOid(oid) + std::string(tok_id) + std::string(message));
}
// An empty list still yields field 0 with an empty sequence. That token unmarshals and is turned
// down later, in AcceptSecContext, whereas a token without field 0 already fails to unmarshal.
std::string MechList(std::initializer_list<std::string_view> oids) {
  std::string list;
  for (std::string_view o : oids) list += der::EncodeOid(o);
  return Ctx(0, Seq(list));
}
std::string Init(std::initializer_list<std::string_view> mechs, std::optional<std::string> token) {
  std::string fields = MechList(mechs);
  // With nullopt, field 2 is left out altogether rather than written as an empty octet string. The
  // acceptance table expects a request for continuation in that case.
  if (token) fields += Ctx(2, Octets(*token));
  return Ctx(0, Seq(fields));
}
// Puts the OID and the inner token under one application tag. The response tokens in these tests
// are passed without this framing, as a bare context tag 1.
std::string Gss(std::string_view inner, std::string_view oid = kOidSpnego) {
  return Encode(Class::kApplication, true, 0, der::EncodeOid(oid) + std::string(inner));
}
// Writes exactly one blank after the scheme. The header table shows that a second blank counts as
// base64 input and is rejected at byte 0.
std::string Header(std::string_view bytes) { return "Negotiate " + Base64Encode(bytes); }

// Accepts every AP-REQ as alice, or fails with `error`, or refuses.
class FakeVerifier final : public ApReqVerifier {
 public:
  // In the acceptance table kAccept leads to kComplete, kError to kDefectiveToken carrying the
  // verifier's error text, and kRefuse to kDefectiveCredential.
  enum class Mode { kAccept, kError, kRefuse };
  explicit FakeVerifier(Mode mode = Mode::kAccept) : mode_(mode) {}
  // The result has two layers that callers must keep apart: an error means the check could not be
  // carried out, while a success holding an empty optional means the ticket was checked and turned
  // down.
  Result<std::optional<Credentials>> VerifyApReq(std::string_view ap_req) override {
    // Recorded before the mode is looked at, so `seen` is filled on failures and refusals too.
    seen = std::string(ap_req);
    if (mode_ == Mode::kError) return Err("kvno 2 not found in keytab");
    if (mode_ == Mode::kRefuse) return std::optional<Credentials>();
    return std::optional<Credentials>(Credentials{"alice", "EXAMPLE.TEST"});
  }
  // An owned copy of the last message, because the argument is just a view of the caller's bytes.
  std::string seen;

 private:
  Mode mode_;
};

// Rebuilds each answer header from its negotiation state, 0, 1 or 2, and compares it with the
// constant, so neither the marshaller nor a constant can change alone. The reject answer names no
// mechanism.
TEST(Spnego, AnswerHeadersAreTheirNegTokenResps) {
  EXPECT_EQ("Negotiate " + Base64Encode(MarshalNegTokenResp(0, kOidKrb5)), kAcceptCompleted);
  EXPECT_EQ("Negotiate " + Base64Encode(MarshalNegTokenResp(1, kOidKrb5)), kAcceptIncomplete);
  EXPECT_EQ("Negotiate " + Base64Encode(MarshalNegTokenResp(2, std::nullopt)), kReject);
}

// The answer header depends on how far reading got. Without the exact prefix "Negotiate " the
// client is sent kChallenge to start negotiating; in the rows that have the prefix but fail later,
// on base64 or on the token, it is sent kAcceptIncomplete.
TEST(Spnego, ReadsTheHeader) {
  struct Case {
    const char* name;
    std::string authorization;
    std::string_view www_authenticate;  // set on failure
    std::string error;                  // empty: reads
  };
  const std::string init = Gss(Init({kOidKrb5}, Krb5(Krb5Token::kApReq, ApReq())));
  // The byte positions in the base64 errors count from just after the single blank: "a*b=" fails
  // at 1, and the unpadded text of six characters fails at 6, its end. The truncated row drops
  // three bytes, so the outer length promises more than is there. The oversized row is one byte
  // above the limit, 65536 + 1 = 65537, and must be reported for its size, not its content.
  const Case cases[] = {
      {"init token", Header(init), "", ""},
      {"bare response token", Header(MarshalNegTokenResp(1, kOidKrb5)), "", ""},
      {"bare Kerberos token", Header(Krb5(Krb5Token::kApReq, ApReq())), "", ""},
      {"base64 over lines", "Negotiate " + Base64Encode(init).insert(8, "\r\n"), "", ""},
      {"no header", "", kChallenge, "client did not provide a negotiation authorization header"},
      {"scheme alone", "Negotiate", kChallenge, "client did not provide a negotiation authorization header"},
      {"another scheme", "Basic YWxpY2U6cHc=", kChallenge, "client did not provide a negotiation authorization header"},
      {"scheme in lower case", "negotiate " + Base64Encode(init), kChallenge,
       "client did not provide a negotiation authorization header"},
      {"two blanks", "Negotiate  " + Base64Encode(init), kAcceptIncomplete,
       "error in base64 decoding negotiation header: illegal base64 data at input byte 0"},
      {"not base64", "Negotiate a*b=", kAcceptIncomplete,
       "error in base64 decoding negotiation header: illegal base64 data at input byte 1"},
      {"unpadded", "Negotiate YWJj" "ZA", kAcceptIncomplete,
       "error in base64 decoding negotiation header: illegal base64 data at input byte 6"},
      {"empty token", "Negotiate ", kAcceptIncomplete, "error in unmarshaling SPNEGO token: provided byte array is empty"},
      {"other framing OID", Header(Gss(Init({kOidKrb5}, std::nullopt), "1.3.6.1.4.1.311.2.2.10")), kAcceptIncomplete,
       "error in unmarshaling SPNEGO token: OID 1.3.6.1.4.1.311.2.2.10 does not match SPNEGO OID 1.3.6.1.5.5.2"},
      {"truncated", Header(init.substr(0, init.size() - 3)), kAcceptIncomplete,
       "error in unmarshaling SPNEGO token: not a valid SPNEGO token: asn1: data truncated"},
      {"unknown choice", Header(Gss(Ctx(2, Seq("")))), kAcceptIncomplete,
       "error in unmarshaling SPNEGO token: unknown choice type for NegotiationToken"},
      {"init without mechanism list", Header(Gss(Ctx(0, Seq(Ctx(2, Octets("x")))))), kAcceptIncomplete,
       "error in unmarshaling SPNEGO token: error unmarshalling NegotiationToken type 0 (Init): "
       "asn1: structure error: mechTypes missing"},
      {"fields out of order", Header(Gss(Ctx(0, Seq(Ctx(2, Octets("x")) + MechList({kOidKrb5}))))), kAcceptIncomplete,
       "error in unmarshaling SPNEGO token: error unmarshalling NegotiationToken type 0 (Init): "
       "asn1: structure error: unexpected field in sequence"},
      {"response without state", Header(Ctx(1, Seq(Ctx(1, der::EncodeOid(kOidKrb5))))), kAcceptIncomplete,
       "error in unmarshaling SPNEGO token: error unmarshalling NegotiationToken type 1 (Resp/Targ): "
       "asn1: structure error: negState missing"},
      {"oversized", Header(std::string(kMaxTokenBytes + 1, '\x60')), kAcceptIncomplete,
       "error in unmarshaling SPNEGO token: token of 65537 bytes is larger than 65536"},
  };
  for (const Case& c : cases) {
    std::string www;
    auto t = ReadNegotiateHeader(c.authorization, www);
    // Checked for successful rows too: they expect an empty string, so a good token must leave the
    // answer header unset.
    EXPECT_EQ(www, c.www_authenticate) << c.name;
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_OK(t) << c.name;
      // A token that was read is of exactly one kind, never both and never neither.
      EXPECT_NE(t->init, t->resp) << c.name;
    } else {
      EXPECT_ERROR_TEXT(t, c.error) << c.name;
    }
  }
}

// Compares the error by identity instead of by text, since callers may need to tell a missing
// header from a broken one.
TEST(Spnego, MissingHeaderIsTheSharedError) {
  std::string www;
  auto t = ReadNegotiateHeader("Bearer x", www);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().Is(ErrNoNegotiateHeader()));
}

// A client may send the Kerberos token without any SPNEGO around it. It must come out as an init
// token offering Kerberos alone, so that AcceptSecContext needs no separate path for it.
TEST(Spnego, BareKerberosTokenIsAnInitOfferingKerberos) {
  const std::string bare = Krb5(Krb5Token::kApReq, ApReq());
  std::string www;
  auto t = ReadNegotiateHeader(Header(bare), www);
  ASSERT_OK(t);
  ASSERT_TRUE(t->init);
  EXPECT_EQ(t->neg_token_init.mech_types, std::vector<std::string>{std::string(kOidKrb5)});
  // The mechanism token keeps its whole Kerberos framing, OID and token id included. value_or
  // turns a missing token into a failed comparison instead of an access to an empty optional.
  EXPECT_EQ(t->neg_token_init.mech_token_bytes.value_or(""), bare);
  FakeVerifier v;
  EXPECT_TRUE(AcceptSecContext(*t, v).authenticated);
  // By the time the verifier is called that framing has been stripped, and it sees the bare
  // AP-REQ.
  EXPECT_EQ(v.seen, ApReq());
}

// Each token here must unmarshal, so the expected failures come from AcceptSecContext. The first
// mechanism in the list decides: a list that starts with a foreign OID is turned down although
// Kerberos stands second.
TEST(Spnego, AcceptsByStatus) {
  using Mode = FakeVerifier::Mode;
  struct Case {
    const char* name;
    std::string token;
    // Rows that must fail before the verifier is reached use kAccept, so their failure cannot come
    // from the fake.
    Mode mode;
    bool authenticated;
    Code code;
    std::string text;
  };
  const std::string ap_req = Krb5(Krb5Token::kApReq, ApReq());
  const Case cases[] = {
      {"valid ticket", Gss(Init({kOidKrb5}, ap_req)), Mode::kAccept, true, Code::kComplete, "normal completion"},
      {"Microsoft OID first", Gss(Init({kOidKrb5Microsoft, kOidKrb5}, ap_req)), Mode::kAccept, true, Code::kComplete,
       "normal completion"},
      {"facility error", Gss(Init({kOidKrb5}, ap_req)), Mode::kError, false, Code::kDefectiveToken,
       "defective token detected: kvno 2 not found in keytab"},
      {"refused", Gss(Init({kOidKrb5}, ap_req)), Mode::kRefuse, false, Code::kDefectiveCredential,
       "defective credential detected: KRB5_AP_REQ token not valid"},
      {"NTLM first", Gss(Init({"1.3.6.1.4.1.311.2.2.10", kOidKrb5}, ap_req)), Mode::kAccept, false,
       Code::kDefectiveToken, "defective token detected: SPNEGO OID of MechToken is not of type KRB5"},
      {"empty mechanism list", Gss(Init({}, ap_req)), Mode::kAccept, false, Code::kDefectiveToken,
       "defective token detected: SPNEGO OID of MechToken is not of type KRB5"},
      {"no mechanism token", Gss(Init({kOidKrb5}, std::nullopt)), Mode::kAccept, false, Code::kContinueNeeded,
       "continuation call to routine required"},
      // The mechanism token itself must carry the standard OID.
      {"Microsoft OID inside", Gss(Init({kOidKrb5Microsoft}, Krb5(Krb5Token::kApReq, ApReq(), kOidKrb5Microsoft))),
       Mode::kAccept, false, Code::kDefectiveToken,
       "defective token detected: error unmarshalling KRB5Token, OID is 1.2.840.48018.1.2.2 not 1.2.840.113554.1.2.2"},
      {"mechanism token too short", Gss(Init({kOidKrb5}, Krb5("\x01"s, ""))), Mode::kAccept, false,
       Code::kDefectiveToken, "defective token detected: krb5token too short"},
      {"garbled AP-REQ", Gss(Init({kOidKrb5}, Krb5(Krb5Token::kApReq, "\x6e\x03\x30\x01"s))), Mode::kAccept, false,
       Code::kDefectiveToken,
       "defective token detected: error unmarshalling KRB5Token AP_REQ: asn1: data truncated"},
      {"AP-REQ of another version", Gss(Init({kOidKrb5}, Krb5(Krb5Token::kApReq, KrbMessage(14, 14, "")))),
       Mode::kAccept, false, Code::kDefectiveToken,
       "defective token detected: error unmarshalling KRB5Token AP_REQ: asn1: structure error: field [2] missing"},
      {"AP-REP", Gss(Init({kOidKrb5}, Krb5(Krb5Token::kApRep, KrbMessage(15, 15, Ctx(2, Seq("")))))), Mode::kAccept,
       false, Code::kFailure, "failure, unspecified at GSS-API level: verifying an AP_REP is not supported"},
      // A KRB-ERROR is never a sign-in, though the status says authenticated.
      {"KRB-ERROR", Gss(Init({kOidKrb5}, Krb5(Krb5Token::kKrbError, KrbError(30)))), Mode::kAccept, true,
       Code::kUnavailable, "operation unavailable"},
      {"KRB-ERROR of another type", Gss(Init({kOidKrb5}, Krb5(Krb5Token::kKrbError, KrbError(31)))), Mode::kAccept,
       false, Code::kDefectiveToken, "defective token detected: KRB5_Error token not valid"},
      {"unknown token id", Gss(Init({kOidKrb5}, Krb5("\x04\x04"s, "junk"))), Mode::kAccept, false,
       Code::kDefectiveToken, "defective token detected: unknown TOK_ID in KRB5 token"},
      {"response with Kerberos token",
       Ctx(1, Seq(Ctx(0, der::EncodeInt(1, der::kTagEnumerated)) + Ctx(1, der::EncodeOid(kOidKrb5)) +
                  Ctx(2, Octets(ap_req)))),
       Mode::kAccept, true, Code::kComplete, "normal completion"},
      {"response without token", MarshalNegTokenResp(1, kOidKrb5), Mode::kAccept, false, Code::kContinueNeeded,
       "continuation call to routine required"},
      {"response without mechanism", MarshalNegTokenResp(1, std::nullopt), Mode::kAccept, false,
       Code::kDefectiveToken, "defective token detected: SPNEGO OID of MechToken is not of type KRB5"},
  };
  for (const Case& c : cases) {
    auto t = SpnegoToken::Unmarshal(c.token);
    // A row that does not unmarshal ends the whole test, because the token is dereferenced below.
    ASSERT_OK(t) << c.name;
    FakeVerifier verifier(c.mode);
    Verification v = AcceptSecContext(*t, verifier);
    EXPECT_EQ(v.authenticated, c.authenticated) << c.name;
    EXPECT_EQ(v.status.code, c.code) << c.name;
    EXPECT_EQ(v.status.Text(), c.text) << c.name;
    // Credentials must be present exactly when the code is kComplete and the context is
    // authenticated. Both conditions are needed: the KRB-ERROR row is authenticated with
    // kUnavailable and must yield no credentials, so a caller cannot go by `authenticated` alone.
    EXPECT_EQ(v.credentials.has_value(), c.code == Code::kComplete && c.authenticated) << c.name;
  }
}

// Builds the token by hand because a successfully read one has a kind. The mechanism list is
// filled in to show that Verify goes by the kind flags and does not infer an init token from its
// contents.
TEST(Spnego, TokenOfNeitherKind) {
  FakeVerifier verifier;
  SpnegoToken t;
  t.neg_token_init.mech_types = {std::string(kOidKrb5)};
  EXPECT_EQ(t.Verify(verifier).status.Text(),
            "defective token detected: invalid SPNEGO token, unclear if NegTokenInit or NegTokenResp");
}

}  // namespace
}  // namespace common::spnego
