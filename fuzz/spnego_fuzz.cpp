// The Negotiate token layer and its DER reader: a token as bytes and as the
// text of an "Authorization" header.
//
// Properties: a read element lies within its input and encodes back to the
// same bytes; a read SPNEGO token is exactly one of Init and Resp; the
// acceptor's answer is authenticated with credentials only when the
// verifier accepted the AP-REQ; base64 decoding undoes encoding.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/spnego/der.h"
#include "common/spnego/spnego.h"
#include "fuzz/check.h"

using namespace common::spnego;

namespace {

// Accepts every AP-REQ as one user and counts the calls.
class Verifier final : public ApReqVerifier {
 public:
  common::Result<std::optional<Credentials>> VerifyApReq(std::string_view ap_req) override {
    ++calls;
    FUZZ_CHECK(!ap_req.empty());
    return std::optional<Credentials>(Credentials{"u", "R"});
  }
  int calls = 0;
};

void Accept(const SpnegoToken& t) {
  FUZZ_CHECK(t.init != t.resp);
  Verifier v;
  Verification result = AcceptSecContext(t, v);
  FUZZ_CHECK(!result.credentials || (result.authenticated && result.status.code == Code::kComplete));
  FUZZ_CHECK(!result.credentials || v.calls == 1);
  FUZZ_CHECK(!result.status.Text().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view bytes = fuzz::Text(data, size);

  std::string_view rest;
  auto e = der::Read(bytes, &rest);
  if (e) {
    FUZZ_CHECK(e->whole.data() == bytes.data() && e->whole.size() + rest.size() == bytes.size());
    FUZZ_CHECK(e->content.data() >= bytes.data() && e->content.data() + e->content.size() <= bytes.data() + size);
    FUZZ_CHECK(der::Encode(e->cls, e->constructed, e->tag, e->content) == e->whole);
    if (auto children = der::Children(*e)) {
      for (const der::Element& c : *children) (void)der::OidText(c), (void)der::Int32(c);
    }
  }

  if (auto t = SpnegoToken::Unmarshal(bytes)) Accept(*t);
  if (auto k = Krb5Token::Unmarshal(bytes)) {
    Verifier v;
    (void)k->Verify(v);
  }

  std::string www;
  if (auto t = ReadNegotiateHeader(bytes, www)) {
    Accept(*t);
  } else {
    FUZZ_CHECK(www == kChallenge || www == kAcceptIncomplete);
  }

  auto round = Base64Decode(Base64Encode(bytes));
  FUZZ_CHECK(round && *round == bytes);
  return 0;
}
