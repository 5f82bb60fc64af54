// The OpenID Connect client's reading of what the provider sends: a compact
// JWS (the ID token) on the first line, the key set (JWKS) as JSON text
// after it.
//
// Properties: a verified token has three parts and its payload is the
// second one decoded; no token passes without a signature part; a text
// that URL-safe base64 reads is the encoding of what it read, and every
// encoding reads back.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/oidc/jws.h"
#include "fuzz/check.h"

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text = fuzz::Text(data, size);
  fuzz::Split split = fuzz::SplitLine(text);
  const std::string_view token = split.head;

  auto parsed = json::Parse(split.rest);
  const json::Value jwks = parsed ? *parsed : json::Value();
  static const std::vector<std::string> algorithms = [] {
    std::vector<std::string> out;
    for (std::string_view a : oidc::SupportedJwsAlgorithms()) out.emplace_back(a);
    return out;
  }();
  if (auto payload = oidc::VerifyJws(token, jwks, algorithms)) {
    FUZZ_CHECK(std::count(token.begin(), token.end(), '.') == 2);
    const std::size_t first = token.find('.');
    const std::size_t second = token.find('.', first + 1);
    FUZZ_CHECK(second + 1 < token.size());
    auto decoded = oidc::Base64UrlDecode(token.substr(first + 1, second - first - 1));
    FUZZ_CHECK(decoded && *decoded == *payload);
  }

  if (auto decoded = oidc::Base64UrlDecode(token)) FUZZ_CHECK(oidc::Base64UrlEncode(*decoded) == token);
  auto round = oidc::Base64UrlDecode(oidc::Base64UrlEncode(text));
  FUZZ_CHECK(round && *round == text);
  (void)oidc::Base64Encode(text);
  return 0;
}
