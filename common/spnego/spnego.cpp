/*
 * Turns the value of an Authorization header into a decoded token, and that token into a
 * verification result. ReadNegotiateHeader decodes the base64, limits the size and tries SPNEGO
 * first, then a bare Kerberos token. AcceptSecContext checks the mechanism and passes the token
 * through the Verify methods down to Krb5Token::Verify, which hands an AP-REQ to the caller's
 * verifier. The DER helpers work on views into the input, while the tokens they fill own copies,
 * so a token may outlive the bytes it was read from.
 */
#include "common/spnego/spnego.h"

#include <utility>

#include "common/spnego/der.h"

namespace common::spnego {
namespace {

using der::Class;
using der::Element;

// Both OIDs count when a mechanism is chosen, but Krb5Token::Unmarshal takes only kOidKrb5 in the
// framing of the token itself.
bool IsKrb5(std::string_view oid) { return oid == kOidKrb5 || oid == kOidKrb5Microsoft; }

Verification Status(Code code, std::string message, bool authenticated = false) {
  Verification v;
  v.authenticated = authenticated;
  v.status = VerifyStatus{code, std::move(message)};
  return v;
}

// The explicitly tagged fields [0], [1], ... of a SEQUENCE, by tag; each tag
// at most once, in ascending order, none above `max_tag`.
Result<std::vector<std::optional<Element>>> TaggedFields(const Element& seq, uint32_t max_tag) {
  if (!seq.Is(Class::kUniversal, der::kTagSequence) || !seq.constructed) {
    return Err("asn1: structure error: sequence expected");
  }
  ASSIGN_OR_RETURN(std::vector<Element> children, der::Children(seq));
  // One slot per tag from 0 to max_tag, so callers can index any of them without a size check; a
  // field that is absent stays empty.
  std::vector<std::optional<Element>> fields(max_tag + 1);
  // Starting at -1 lets tag 0 pass, and the signed 64-bit type holds both -1 and every uint32_t
  // tag. Because equal tags fail too, 0, 2 is accepted while 0, 2, 1 and 0, 0 are refused.
  int64_t last = -1;
  for (const Element& child : children) {
    // The max_tag test must come before the assignment below, which uses the tag as an index.
    if (child.cls != Class::kContext || child.tag > max_tag || static_cast<int64_t>(child.tag) <= last) {
      return Err("asn1: structure error: unexpected field in sequence");
    }
    last = child.tag;
    ASSIGN_OR_RETURN(Element inner, der::Explicit(child));
    fields[child.tag] = inner;
  }
  return fields;
}

// Returns a copy, so the result doesn't depend on the input buffer. The constructed form is
// refused, since DER allows only the primitive one.
Result<std::string> OctetString(const Element& e) {
  if (!e.Is(Class::kUniversal, der::kTagOctetString) || e.constructed) {
    return Err("asn1: structure error: octet string expected");
  }
  return std::string(e.content);
}

// The explicit content of a [n] choice or an [APPLICATION n] message: one
// SEQUENCE.
Result<Element> SequenceInside(const Element& e) {
  ASSIGN_OR_RETURN(Element seq, der::Explicit(e));
  if (!seq.Is(Class::kUniversal, der::kTagSequence) || !seq.constructed) {
    return Err("asn1: structure error: sequence expected");
  }
  return seq;
}

// Reads the fields of a NegTokenInit, of which only mechTypes is required. The OIDs keep their
// order, because AcceptSecContext decides by the first one.
Result<NegTokenInit> ReadInit(const Element& choice) {
  ASSIGN_OR_RETURN(Element seq, SequenceInside(choice));
  ASSIGN_OR_RETURN(auto f, TaggedFields(seq, 3));
  if (!f[0]) return Err("asn1: structure error: mechTypes missing");
  NegTokenInit t;
  if (!f[0]->Is(Class::kUniversal, der::kTagSequence)) return Err("asn1: structure error: mechTypes is not a sequence");
  ASSIGN_OR_RETURN(std::vector<Element> mechs, der::Children(*f[0]));
  for (const Element& m : mechs) {
    ASSIGN_OR_RETURN(std::string oid, der::OidText(m));
    t.mech_types.push_back(std::move(oid));
  }
  if (f[1]) {
    // The content of a bit string starts with a byte counting its unused bits, so even an empty
    // bit string has one content byte. That byte stays at the front of req_flags.
    if (!f[1]->Is(Class::kUniversal, der::kTagBitString) || f[1]->constructed || f[1]->content.empty()) {
      return Err("asn1: structure error: reqFlags is not a bit string");
    }
    t.req_flags = std::string(f[1]->content);
  }
  if (f[2]) {
    ASSIGN_OR_RETURN(std::string token, OctetString(*f[2]));
    t.mech_token_bytes = std::move(token);
  }
  // An absent field and one of zero length both leave mech_list_mic empty, unlike the optional
  // mech_token_bytes, which tells them apart.
  if (f[3]) {
    ASSIGN_OR_RETURN(t.mech_list_mic, OctetString(*f[3]));
  }
  return t;
}

// Mirrors ReadInit for the response: negState must be present, and the other fields are filled
// only when the token has them.
Result<NegTokenResp> ReadResp(const Element& choice) {
  ASSIGN_OR_RETURN(Element seq, SequenceInside(choice));
  ASSIGN_OR_RETURN(auto f, TaggedFields(seq, 3));
  if (!f[0] || !f[0]->Is(Class::kUniversal, der::kTagEnumerated)) {
    return Err("asn1: structure error: negState missing");
  }
  NegTokenResp t;
  ASSIGN_OR_RETURN(t.neg_state, der::Int32(*f[0]));
  if (f[1]) {
    ASSIGN_OR_RETURN(std::string oid, der::OidText(*f[1]));
    t.supported_mech = std::move(oid);
  }
  if (f[2]) {
    ASSIGN_OR_RETURN(std::string token, OctetString(*f[2]));
    t.response_token = std::move(token);
  }
  if (f[3]) {
    ASSIGN_OR_RETURN(t.mech_list_mic, OctetString(*f[3]));
  }
  return t;
}

// The GSS-API initial token framing: [APPLICATION 0] { OID, inner token }.
struct Framing {
  std::string oid;
  std::string_view inner;
};
// The returned inner view points into `bytes`, which must stay alive while it is used. ReadOne
// also refuses bytes after the outer element.
Result<Framing> ReadFraming(std::string_view bytes) {
  ASSIGN_OR_RETURN(Element app, der::ReadOne(bytes));
  if (!app.Is(Class::kApplication, 0) || !app.constructed) {
    return Err("asn1: structure error: GSS-API initial token expected");
  }
  Framing f;
  // Read rather than ReadOne, because the inner token follows the OID. It is left undecoded: for
  // Kerberos it starts with two raw id bytes, which are not DER.
  ASSIGN_OR_RETURN(Element oid, der::Read(app.content, &f.inner));
  ASSIGN_OR_RETURN(f.oid, der::OidText(oid));
  return f;
}

// A Kerberos message [APPLICATION app] SEQUENCE { [0] pvno, [1] msg-type,
// ... } with the fields that must be there.
struct KrbMessage {
  int32_t msg_type = 0;
  std::vector<std::optional<Element>> fields;
};
// Checks the parts the Kerberos messages share. Each tag in `required` is used as an index, so
// none may exceed max_tag, and max_tag must be at least 1 for pvno and msg-type. The msg-type is
// returned without being compared with `app`; the fields are views into `bytes`.
Result<KrbMessage> ReadKrbMessage(std::string_view bytes, uint32_t app, uint32_t max_tag,
                                  std::initializer_list<uint32_t> required) {
  ASSIGN_OR_RETURN(Element e, der::ReadOne(bytes));
  if (!e.Is(Class::kApplication, app) || !e.constructed) {
    return Errf("asn1: structure error: tags don't match (application {} expected)", app);
  }
  ASSIGN_OR_RETURN(Element seq, SequenceInside(e));
  KrbMessage m;
  ASSIGN_OR_RETURN(m.fields, TaggedFields(seq, max_tag));
  if (!m.fields[0] || !m.fields[1]) return Err("asn1: structure error: pvno or msg-type missing");
  ASSIGN_OR_RETURN(int32_t pvno, der::Int32(*m.fields[0]));
  if (pvno != 5) return Errf("asn1: structure error: pvno is {}, not 5", pvno);
  ASSIGN_OR_RETURN(m.msg_type, der::Int32(*m.fields[1]));
  for (uint32_t tag : required) {
    if (!m.fields[tag]) return Errf("asn1: structure error: field [{}] missing", tag);
  }
  return m;
}

// Gives an empty string when no Kerberos OID is offered, which NegTokenInit::Verify uses as its
// test.
std::string FirstKrb5(const std::vector<std::string>& mechs) {
  for (const std::string& m : mechs) {
    if (IsKrb5(m)) return m;
  }
  return {};
}

// What NegTokenInit and NegTokenResp share once the mechanism is chosen.
Verification VerifyMechToken(const std::optional<Krb5Token>& decoded, const std::optional<std::string>& bytes,
                             ApReqVerifier& verifier) {
  // No token at all means the exchange goes on, which differs from a present but empty token: that
  // one fails in Unmarshal and counts as defective. A token that is already decoded takes
  // precedence, which saves parsing it twice.
  if (!decoded && !bytes) return Status(Code::kContinueNeeded, "");
  if (decoded) return decoded->Verify(verifier);
  auto token = Krb5Token::Unmarshal(*bytes);
  if (!token) return Status(Code::kDefectiveToken, token.error().text());
  return token->Verify(verifier);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

const Error& ErrNoNegotiateHeader() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together.
  static const Error e = Error::Sentinel("client did not provide a negotiation authorization header");
  return e;
}

std::string VerifyStatus::Text() const {
  std::string_view d;
  switch (code) {
    case Code::kComplete:
      d = "normal completion";
      break;
    case Code::kContinueNeeded:
      d = "continuation call to routine required";
      break;
    case Code::kBadMech:
      d = "unsupported mechanism requested";
      break;
    case Code::kDefectiveCredential:
      d = "defective credential detected";
      break;
    case Code::kDefectiveToken:
      d = "defective token detected";
      break;
    case Code::kFailure:
      d = "failure, unspecified at GSS-API level";
      break;
    case Code::kUnavailable:
      d = "operation unavailable";
      break;
  }
  std::string out(d);
  if (!message.empty()) out += ": " + message;
  return out;
}

// After the framing come two id bytes and then the DER message. The id selects which application
// tag, highest field and required fields are checked; the message is then stored undecoded, since
// the verifier takes the raw AP-REQ.
Result<Krb5Token> Krb5Token::Unmarshal(std::string_view bytes) {
  auto framing = ReadFraming(bytes);
  if (!framing) return Wrapf(framing.error(), "error unmarshalling KRB5Token OID");
  if (framing->oid != kOidKrb5) {
    return Errf("error unmarshalling KRB5Token, OID is {} not {}", framing->oid, kOidKrb5);
  }
  // substr(2) below throws when fewer than two bytes are there, so this must come first.
  if (framing->inner.size() < 2) return Err("krb5token too short");
  Krb5Token t;
  t.oid = framing->oid;
  t.tok_id = std::string(framing->inner.substr(0, 2));
  const std::string_view rest = framing->inner.substr(2);
  if (t.tok_id == kApReq) {
    auto m = ReadKrbMessage(rest, 14, 4, {2, 3, 4});
    if (!m) return Wrapf(m.error(), "error unmarshalling KRB5Token AP_REQ");
    if (m->msg_type != 14) return Errf("error unmarshalling KRB5Token AP_REQ: msg-type is {}, not 14", m->msg_type);
    t.krb_msg_type = m->msg_type;
  } else if (t.tok_id == kApRep) {
    auto m = ReadKrbMessage(rest, 15, 2, {2});
    if (!m) return Wrapf(m.error(), "error unmarshalling KRB5Token AP_REP");
    t.krb_msg_type = m->msg_type;
  } else if (t.tok_id == kKrbError) {
    auto m = ReadKrbMessage(rest, 30, 12, {4, 5, 6});
    if (!m) return Wrapf(m.error(), "error unmarshalling KRB5Token KRBError");
    // Field 6 can be dereferenced because it is in the required list above.
    auto code = der::Int32(*m->fields[6]);
    if (!code) return Wrapf(code.error(), "error unmarshalling KRB5Token KRBError");
    t.krb_msg_type = m->msg_type;
    t.krb_error_code = *code;
  } else {
    // An unknown id is not a read error: the token comes back with an empty message, and Verify
    // then reports it as a defective token.
    return t;
  }
  t.message = std::string(rest);
  return t;
}

Verification Krb5Token::Verify(ApReqVerifier& verifier) const {
  if (tok_id == kApReq) {
    // Three outcomes: an error becomes a defective token with the verifier's text, an empty
    // optional a defective credential, and credentials a completed, authenticated result.
    auto creds = verifier.VerifyApReq(message);
    if (!creds) return Status(Code::kDefectiveToken, creds.error().text());
    if (!*creds) return Status(Code::kDefectiveCredential, "KRB5_AP_REQ token not valid");
    Verification v = Status(Code::kComplete, "", true);
    v.credentials = std::move(**creds);
    return v;
  }
  if (tok_id == kApRep) return Status(Code::kFailure, "verifying an AP_REP is not supported");
  if (tok_id == kKrbError) {
    // msg-type 30 is KRB_ERROR: the peer says the exchange failed.
    if (krb_msg_type == 30) return Status(Code::kUnavailable, "", true);
    return Status(Code::kDefectiveToken, "KRB5_Error token not valid");
  }
  return Status(Code::kDefectiveToken, "unknown TOK_ID in KRB5 token");
}

Verification NegTokenInit::Verify(ApReqVerifier& verifier) const {
  // A Kerberos OID anywhere in the list is enough here. AcceptSecContext is stricter and has
  // already refused a list whose first entry is another mechanism.
  if (FirstKrb5(mech_types).empty()) return Status(Code::kBadMech, "no supported mechanism specified in negotiation");
  return VerifyMechToken(mech_token, mech_token_bytes, verifier);
}

Verification NegTokenResp::Verify(ApReqVerifier& verifier) const {
  if (!supported_mech || !IsKrb5(*supported_mech)) {
    return Status(Code::kBadMech, "no supported mechanism specified in negotiation");
  }
  return VerifyMechToken(mech_token, response_token, verifier);
}

// Sets exactly one of init and resp on success, which SpnegoToken::Verify relies on.
Result<SpnegoToken> UnmarshalNegToken(std::string_view bytes) {
  auto e = der::ReadOne(bytes);
  if (!e) return Wrapf(e.error(), "error unmarshalling NegotiationToken");
  SpnegoToken t;
  if (e->cls == Class::kContext && e->tag == 0) {
    auto init = ReadInit(*e);
    if (!init) return Wrapf(init.error(), "error unmarshalling NegotiationToken type {} (Init)", e->tag);
    t.init = true;
    t.neg_token_init = std::move(*init);
  } else if (e->cls == Class::kContext && e->tag == 1) {
    auto resp = ReadResp(*e);
    if (!resp) return Wrapf(resp.error(), "error unmarshalling NegotiationToken type {} (Resp/Targ)", e->tag);
    t.resp = true;
    t.neg_token_resp = std::move(*resp);
  } else {
    return Err("unknown choice type for NegotiationToken");
  }
  return t;
}

Result<SpnegoToken> SpnegoToken::Unmarshal(std::string_view bytes) {
  if (bytes.empty()) return Err("provided byte array is empty");
  // a1 is the identifier of a constructed [1] element, a response, which arrives without the
  // GSS-API framing. The cast matters where char is signed: the byte would otherwise compare as
  // -95 and never match.
  if (static_cast<uint8_t>(bytes[0]) == 0xa1) return UnmarshalNegToken(bytes);
  auto framing = ReadFraming(bytes);
  if (!framing) return Wrapf(framing.error(), "not a valid SPNEGO token");
  if (framing->oid != kOidSpnego) return Errf("OID {} does not match SPNEGO OID {}", framing->oid, kOidSpnego);
  return UnmarshalNegToken(framing->inner);
}

Verification SpnegoToken::Verify(ApReqVerifier& verifier) const {
  // Equal flags mean that neither or both are set; a default-constructed token ends here.
  if (init == resp) {
    return Status(Code::kDefectiveToken, "invalid SPNEGO token, unclear if NegTokenInit or NegTokenResp");
  }
  return init ? neg_token_init.Verify(verifier) : neg_token_resp.Verify(verifier);
}

// A token without a mechanism leaves `mech` empty, which is no Kerberos OID, so it is refused
// before the verifier is called.
Verification AcceptSecContext(const SpnegoToken& token, ApReqVerifier& verifier) {
  std::string mech;
  if (token.init && !token.neg_token_init.mech_types.empty()) mech = token.neg_token_init.mech_types.front();
  if (token.resp && token.neg_token_resp.supported_mech) mech = *token.neg_token_resp.supported_mech;
  if (!IsKrb5(mech)) return Status(Code::kDefectiveToken, "SPNEGO OID of MechToken is not of type KRB5");
  return token.Verify(verifier);
}

// www_authenticate is written only on failure; after a success it still holds what the caller put
// there.
Result<SpnegoToken> ReadNegotiateHeader(std::string_view authorization, std::string& www_authenticate) {
  const size_t blank = authorization.find(' ');
  if (blank == std::string_view::npos || authorization.substr(0, blank) != "Negotiate") {
    www_authenticate = kChallenge;
    return Err(ErrNoNegotiateHeader());
  }
  auto bytes = Base64Decode(authorization.substr(blank + 1));
  if (!bytes) {
    www_authenticate = kAcceptIncomplete;
    return Wrapf(bytes.error(), "error in base64 decoding negotiation header");
  }
  // The limit applies to the decoded bytes, before any DER is parsed; exactly kMaxTokenBytes still
  // passes.
  if (bytes->size() > kMaxTokenBytes) {
    www_authenticate = kAcceptIncomplete;
    return Errf("error in unmarshaling SPNEGO token: token of {} bytes is larger than {}", bytes->size(),
                kMaxTokenBytes);
  }
  auto token = SpnegoToken::Unmarshal(*bytes);
  if (token) return token;
  // If the bare reading fails as well, the error returned is the one from the SPNEGO attempt.
  auto bare = Krb5Token::Unmarshal(*bytes);
  if (!bare) {
    www_authenticate = kAcceptIncomplete;
    return Wrapf(token.error(), "error in unmarshaling SPNEGO token");
  }
  SpnegoToken t;
  t.init = true;
  // The OID is copied before `bare` is moved from below; swapping these steps would offer an
  // emptied mechanism.
  t.neg_token_init.mech_types = {bare->oid};
  t.neg_token_init.mech_token_bytes = std::move(*bytes);
  t.neg_token_init.mech_token = std::move(*bare);
  return t;
}

// Built from the inside out, since each length depends on its content. With state 0 and kOidKrb5
// the fields take 5 and 13 bytes, the SEQUENCE 20 and the whole 22. The outer tag 1 selects the
// response, while the inner tag 1 marks the supported mechanism.
std::string MarshalNegTokenResp(int32_t neg_state, std::optional<std::string_view> supported_mech) {
  std::string fields = der::Encode(Class::kContext, true, 0, der::EncodeInt(neg_state, der::kTagEnumerated));
  if (supported_mech) fields += der::Encode(Class::kContext, true, 1, der::EncodeOid(*supported_mech));
  return der::Encode(Class::kContext, true, 1, der::Encode(Class::kUniversal, true, der::kTagSequence, fields));
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int chars = 0;    // data characters in the current group
  int padding = 0;  // "=" seen at the end
  size_t at = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // One character carries only 6 bits, less than a byte, so padding needs at least two before
      // it. This also refuses padding after a full group, as in "QUJD=".
      if (chars < 2) return Errf("illegal base64 data at input byte {}", at);
      ++padding;
      if (chars + padding > 4) return Errf("illegal base64 data at input byte {}", at);
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || padding > 0) return Errf("illegal base64 data at input byte {}", at);
    // Each character adds 6 bits, so four of them make the 24 bits of three bytes.
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++chars == 4) {
      out += static_cast<char>(bits >> 16 & 0xff);
      out += static_cast<char>(bits >> 8 & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      chars = 0;
    }
  }
  if (chars == 0 && padding == 0) return out;
  // Padding is required: "QQ" ends with 2 + 0 and is refused, while "QQ==" gives 4.
  if (chars + padding != 4) return Errf("illegal base64 data at input byte {}", at);
  // Only 2 or 3 characters can be left here. Two hold 12 bits, of which the low 4 are dropped:
  // "QQ" is 1040, and 1040 >> 4 is 65, "A". Three hold 18 bits and drop 2.
  if (chars == 2) {
    out += static_cast<char>(bits >> 4 & 0xff);
  } else {
    out += static_cast<char>(bits >> 10 & 0xff);
    out += static_cast<char>(bits >> 2 & 0xff);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This is the exact output size, as each started group of three bytes gives four characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The uint8_t casts keep bytes from 80 up from being sign-extended into the other bits of n.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    // Missing input bytes become padding: the single byte "A" gives n = 0x410000, so the digits
    // are 16 and 16, and the result is "QQ==".
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

}  // namespace common::spnego
