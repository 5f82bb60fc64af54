// Signed JSON Web Tokens (JWS compact form) checked against a provider's
// key set (JWKS), and the base64 forms they use.
//
// Only public-key algorithms are accepted: RS256/384/512 (RSASSA-PKCS1-v1_5),
// PS256/384/512 (RSASSA-PSS) and ES256/384/512 (ECDSA on P-256, P-384,
// P-521). "none" and the HMAC algorithms are always refused: a token signed
// with a shared secret could be forged by anyone who knows the client secret,
// and one without a signature by anyone at all. The key comes from the key
// set only (never from the token's own header), chosen by the token's "kid";
// it must fit the algorithm (type, curve, at least 2048 bits for RSA) and,
// where the key says so, be meant for signatures.
//
// Thread-safety: plain functions.
//
//   ASSIGN_OR_RETURN(std::string payload, oidc::VerifyJws(id_token, jwks, {"RS256"}));
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/json/value.h"

namespace common::oidc {

// The algorithms VerifyJws accepts at most.
std::span<const std::string_view> SupportedJwsAlgorithms();

// Standard base64 with padding (RFC 4648 section 4).
std::string Base64Encode(std::string_view bytes);
// URL-safe base64 without padding (section 5), as JOSE writes it.
std::string Base64UrlEncode(std::string_view bytes);
// Reads URL-safe base64 without padding, strictly: any other character,
// padding, an impossible length or unused bits that are not zero fail.
Result<std::string> Base64UrlDecode(std::string_view text);

// No key of the key set fits the token (by "kid", or by type when the token
// names none). Callers fetch the key set again once and retry. Shared value.
const Error& ErrNoMatchingKey();

// Checks the compact JWS `token` with a key of `jwks` (an object with
// "keys") and an algorithm of `algorithms` (which are intersected with
// SupportedJwsAlgorithms) and returns its payload. Errors: "malformed jwt:
// ...", "unsupported signing algorithm \"X\"", ErrNoMatchingKey(),
// "invalid key: ...", "failed to verify signature".
Result<std::string> VerifyJws(std::string_view token, const json::Value& jwks,
                              std::span<const std::string> algorithms);

}  // namespace common::oidc
