// The sealing of the OpenID Connect tokens kept in app.t_oidc_sessions:
// AES-256-GCM with a key from the server's setting, a fresh 12-byte nonce
// for every value. A stored value is the URL-safe base64 (no padding) of
// the version byte 1, the nonce, the ciphertext and the 16-byte tag. An
// empty token stays empty (nothing to hide, and "no refresh token" stays
// visible to the session check).
//
// The key is 32 bytes, written as 64 hexadecimal digits or as base64; it
// comes from MURO_TOKEN_KEY, or from the file MURO_TOKEN_KEY_FILE names
// (its text, surrounding white space ignored). Both servers read the same
// setting. No key is built in: a server with an OpenID Connect scheme in use
// and no key refuses to start (ForSchemes, the one rule of both servers).
//
// Errors never quote a token or the key.
//
// Thread-safety: a TokenCipher is immutable; Seal and Open may run on any
// number of threads.
//
//   ASSIGN_OR_RETURN(std::optional<TokenCipher> c, TokenCipher::FromEnvironment());
//   ASSIGN_OR_RETURN(std::string stored, c->Seal(token.access_token));
//   ASSIGN_OR_RETURN(std::string clear, c->Open(stored));
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace common::oidc {

// The names of the key setting.
inline constexpr std::string_view kTokenKeyVar = "MURO_TOKEN_KEY";
inline constexpr std::string_view kTokenKeyFileVar = "MURO_TOKEN_KEY_FILE";

class TokenCipher {
 public:
  // The key written as 64 hexadecimal digits or as base64 (standard or
  // URL-safe, padding optional) of 32 bytes.
  static Result<TokenCipher> FromText(std::string_view text);
  // The key of the setting: MURO_TOKEN_KEY, else the file MURO_TOKEN_KEY_FILE
  // names; nullopt when neither is set (or both are empty).
  static Result<std::optional<TokenCipher>> FromEnvironment();
  // The key of the setting for a server with `oidc_schemes` OpenID Connect
  // schemes in use (a scheme the file disables is left out of the tables,
  // common/auth and the builder's reader, so it needs no key); nullopt
  // without a key and without such a scheme. A scheme in use and no key:
  // "an OpenID Connect scheme needs the token key: set MURO_TOKEN_KEY ...".
  static Result<std::optional<TokenCipher>> ForSchemes(std::size_t oidc_schemes);

  // The stored form of `token`; "" for "".
  Result<std::string> Seal(std::string_view token) const;
  // The token of a stored value; "" for "". A value sealed with another key,
  // changed or cut short fails.
  Result<std::string> Open(std::string_view stored) const;

 private:
  explicit TokenCipher(const std::array<unsigned char, 32>& key) : key_(key) {}
  std::array<unsigned char, 32> key_;
};

}  // namespace common::oidc
