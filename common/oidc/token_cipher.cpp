/*
 * Turns a configured 32-byte key into an AES-256-GCM cipher and seals and opens stored tokens with
 * it through OpenSSL's EVP calls. The key text passes from FromEnvironment to FromText, and a
 * failure on the way names the setting it came from. Seal fills one buffer with all the parts of a
 * stored value and encodes it; Open decodes the text, cuts it at the same offsets and returns the
 * token once the tag agrees. Both directions share the size constants, so a change of layout needs
 * a new version byte.
 */
#include "common/oidc/token_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/oidc/jws.h"
#include "common/strings/strings.h"

namespace common::oidc {
namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The copy gives getenv the terminating zero that a string_view does not promise. An unset
// variable reads the same as an empty one.
std::string Env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? "" : v;
}

}  // namespace

Result<TokenCipher> TokenCipher::FromText(std::string_view text) {
  text = Trim(text);
  std::optional<std::string> bytes;
  // Text of 64 characters that is not hexadecimal still goes on to base64, where it makes 48 bytes
  // and fails the size check below. A 32-byte key takes 43 base64 characters without padding.
  if (text.size() == 64) bytes = strings::HexDecode(text);
  if (!bytes) {
    std::string url;
    // Folds standard base64 into the unpadded URL-safe alphabet, so that one decoder reads both
    // spellings.
    for (char c : text) {
      if (c == '=') continue;
      url += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    auto decoded = Base64UrlDecode(url);
    if (decoded) bytes = std::move(*decoded);
  }
  if (!bytes || bytes->size() != 32) {
    return Errf("the token key must be 32 bytes, written as 64 hexadecimal digits or as base64");
  }
  std::array<unsigned char, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>((*bytes)[i]);
  return TokenCipher(key);
}

Result<std::optional<TokenCipher>> TokenCipher::FromEnvironment() {
  std::string text = Env(kTokenKeyVar);
  std::string_view source = kTokenKeyVar;
  // White space alone counts as unset. Any other text in the variable wins, and the file is then
  // not even opened.
  if (Trim(text).empty()) {
    const std::string path = Env(kTokenKeyFileVar);
    if (path.empty()) return std::optional<TokenCipher>();
    std::ifstream in(path, std::ios::binary);
    if (!in) return Errf("{}: cannot read {}", kTokenKeyFileVar, path);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    source = kTokenKeyFileVar;
  }
  // An empty key file fails here as a bad key; it does not count as a missing setting.
  auto c = FromText(text);
  if (!c) return Wrapf(c.error(), "{}", source);
  return std::optional<TokenCipher>(std::move(*c));
}

Result<std::optional<TokenCipher>> TokenCipher::ForSchemes(std::size_t oidc_schemes) {
  ASSIGN_OR_RETURN(std::optional<TokenCipher> cipher, FromEnvironment());
  if (!cipher && oidc_schemes > 0) {
    return Errf(
        "an OpenID Connect scheme needs the token key: set {} (64 hexadecimal digits or base64 of 32 bytes) or {} "
        "(a file holding it)",
        kTokenKeyVar, kTokenKeyFileVar);
  }
  return cipher;
}

Result<std::string> TokenCipher::Seal(std::string_view token) const {
  if (token.empty()) return std::string();
  // An 11-byte token gives 1 + 12 + 11 + 16 = 40 bytes, which become 54 characters of base64.
  std::string out(1 + kNonceSize + token.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kVersion;
  unsigned char* nonce = p + 1;
  unsigned char* body = nonce + kNonceSize;
  // GCM loses its protection when a nonce repeats under one key, so without random bytes nothing
  // is sealed.
  if (RAND_bytes(nonce, kNonceSize) != 1) return Err("error sealing token: no random nonce");
  CipherCtx c(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded. The
  // tag exists only after the final call.
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.get(), body, &n, reinterpret_cast<const unsigned char*>(token.data()),
                        static_cast<int>(token.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), body + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + token.size()) != 1) {
    return Err("error sealing token");
  }
  return Base64UrlEncode(out);
}

Result<std::string> TokenCipher::Open(std::string_view stored) const {
  if (stored.empty()) return std::string();
  auto raw = Base64UrlDecode(stored);
  // The shortest accepted value is 1 + 12 + 16 = 29 bytes. This check also keeps the subtraction
  // for the ciphertext size from wrapping below zero.
  if (!raw || raw->size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>((*raw)[0]) != kVersion) {
    return Err("error opening token: not a sealed token");
  }
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
  const unsigned char* nonce = p + 1;
  const unsigned char* body = nonce + kNonceSize;
  const size_t size = raw->size() - 1 - kNonceSize - kTagSize;
  std::string out(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx c(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The control call that sets the tag takes a non-const pointer, hence the copy.
  std::array<unsigned char, kTagSize> tag{};
  std::copy(body + size, body + size + kTagSize, tag.begin());
  // The update call writes plain text before anything is verified; only the final call compares
  // the tag, so `out` must not be used before it succeeds.
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key_.data(), nonce) != 1 ||
      EVP_DecryptUpdate(c.get(), dst, &n, body, static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), dst + n, &tail) != 1) {
    return Err("error opening token: wrong key or changed value");
  }
  return out;
}

}  // namespace common::oidc
