/*
 * Verifies compact JWS tokens against a JWK set with OpenSSL, and supplies the base64 coding
 * around it. VerifyJws takes the token apart, holds its algorithm against the caller's list and
 * goes through the keys: KeyFits rules keys out by their JSON members, PublicKey builds the
 * OpenSSL key, and Verify checks the signature. The payload is handed out only once a key has
 * verified it. Calls share nothing but constant tables and one sentinel error.
 */
#include "common/oidc/jws.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace common::oidc {
namespace {

// Public-key signatures only. "none" and the HMAC names are absent, so a token naming them is
// refused even if the caller's list contains them.
constexpr std::array<std::string_view, 9> kAlgorithms = {"RS256", "RS384", "RS512", "PS256", "PS384",
                                                         "PS512", "ES256", "ES384", "ES512"};

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from kStd in the last two characters only; UrlValue must map the same order back.
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Turns three bytes into four characters. A rest of one byte gives two characters and a rest of
// two gives three: "f" (0x66) splits into 25 and 32, so it becomes "Zg", or "Zg==" with padding.
std::string Encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The uint8_t casts matter: a negative char would spread its sign over the bits of its
    // neighbours.
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Gives -1 for everything outside the alphabet, including "=", so padded text is refused by the
// decoder.
int UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct Alg {
  char family;  // 'R' (PKCS#1 v1.5), 'P' (PSS), 'E' (ECDSA)
  const EVP_MD* md;
  const char* curve;  // JWK "crv" of ECDSA
  size_t coord;       // bytes of one ECDSA coordinate
};

// Gives the parameters for a JWS algorithm name, or nothing for a name outside kAlgorithms.
std::optional<Alg> AlgOf(std::string_view name) {
  const EVP_MD* md = nullptr;
  if (name.ends_with("256")) md = EVP_sha256();
  if (name.ends_with("384")) md = EVP_sha384();
  if (name.ends_with("512")) md = EVP_sha512();
  // The suffix alone is not enough: "HS256" has a digest by now but is not in the table.
  if (std::find(kAlgorithms.begin(), kAlgorithms.end(), name) == kAlgorithms.end() || md == nullptr) {
    return std::nullopt;
  }
  if (name[0] == 'R') return Alg{'R', md, nullptr, 0};
  if (name[0] == 'P') return Alg{'P', md, nullptr, 0};
  if (name == "ES256") return Alg{'E', md, "P-256", 32};
  if (name == "ES384") return Alg{'E', md, "P-384", 48};
  // 521 bits need 65.125 bytes, hence 66 per coordinate, not 64 as the name ES512 might suggest.
  return Alg{'E', md, "P-521", 66};
}

const std::string* StringOf(const json::Value& key, std::string_view name) {
  const json::Value* v = key.Find(name);
  return v == nullptr ? nullptr : v->GetString();
}

// Whether the JWK may verify signatures of `alg` at all (before its numbers
// are read).
bool KeyFits(const json::Value& key, std::string_view alg_name, const Alg& alg) {
  // Tying the key type to the algorithm keeps an RSA key from being tried for an ECDSA token and
  // the other way round.
  const std::string* kty = StringOf(key, "kty");
  if (kty == nullptr || *kty != (alg.family == 'E' ? "EC" : "RSA")) return false;
  if (alg.family == 'E') {
    const std::string* crv = StringOf(key, "crv");
    if (crv == nullptr || *crv != alg.curve) return false;
  }
  // "use" and "key_ops" are optional: when absent they restrict nothing, when present they must
  // allow verifying.
  if (const std::string* use = StringOf(key, "use"); use != nullptr && *use != "sig") return false;
  if (const json::Value* ops = key.Find("key_ops"); ops != nullptr && !ops->is_null()) {
    const auto* list = ops->GetArray();
    if (list == nullptr) return false;
    bool verify = false;
    for (const auto& op : *list) verify = verify || (op.GetString() != nullptr && *op.GetString() == "verify");
    if (!verify) return false;
  }
  // A key bound to one algorithm serves that one only. A name that is no
  // algorithm of ours binds nothing we could check.
  if (const std::string* bound = StringOf(key, "alg"); bound != nullptr && AlgOf(*bound) && *bound != alg_name) {
    return false;
  }
  return true;
}

// Decodes one number of the key. An empty value counts as bad, and the error names the member
// without quoting its content.
Result<std::string> Member(const json::Value& key, std::string_view name) {
  const std::string* v = StringOf(key, name);
  if (v == nullptr) return Errf("invalid key: no \"{}\"", name);
  auto bytes = Base64UrlDecode(*v);
  if (!bytes || bytes->empty()) return Errf("invalid key: bad \"{}\"", name);
  return *bytes;
}

// Expects a key that passed KeyFits, since only `alg` decides which members are read and which
// curve is set.
Result<Pkey> PublicKey(const json::Value& key, const Alg& alg) {
  struct BldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  };
  struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  };
  struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  };
  struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
  };
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  // These and `point` are declared outside the branches because the builder keeps only pointers to
  // them until OSSL_PARAM_BLD_to_param copies the data.
  std::unique_ptr<BIGNUM, BnFree> n, e;
  std::string point;
  const char* type = alg.family == 'E' ? "EC" : "RSA";
  if (alg.family == 'E') {
    ASSIGN_OR_RETURN(std::string x, Member(key, "x"));
    ASSIGN_OR_RETURN(std::string y, Member(key, "y"));
    // Coordinates have a fixed width with leading zeros kept; a shorter one would shift the
    // boundary between x and y in the joined point.
    if (x.size() != alg.coord || y.size() != alg.coord) return Err("invalid key: wrong coordinate size");
    // The byte 0x04 marks an uncompressed point; for P-256 the result has 1 + 32 + 32 = 65 bytes.
    point = "\x04" + x + y;
    const char* group = alg.coord == 32 ? "prime256v1" : alg.coord == 48 ? "secp384r1" : "secp521r1";
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  } else {
    ASSIGN_OR_RETURN(std::string nb, Member(key, "n"));
    ASSIGN_OR_RETURN(std::string eb, Member(key, "e"));
    n.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(nb.data()), int(nb.size()), nullptr));
    e.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(eb.data()), int(eb.size()), nullptr));
    if (!n || !e) return Err("invalid key: bad RSA numbers");
    // Counts significant bits, so leading zero bytes in "n" cannot make a short key look long.
    if (BN_num_bits(n.get()) < 2048) return Err("invalid key: RSA key shorter than 2048 bits");
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0 || raw == nullptr) {
    return Err("invalid key: not a public key");
  }
  Pkey pkey(raw);
  if (alg.family == 'E') {
    // The point must lie on the curve.
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return Err("invalid key: point not on the curve");
  }
  return pkey;
}

// The DER form of a raw r||s ECDSA signature.
std::optional<std::string> EcdsaDer(std::string_view raw, size_t coord) {
  // Must come first, because the two reads below take coord bytes each without looking at the
  // size. ES256 needs exactly 64 bytes, ES512 132.
  if (raw.size() != 2 * coord) return std::nullopt;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), int(coord), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + coord), int(coord), nullptr);
  // Only a successful ECDSA_SIG_set0 hands r and s over to sig; until then all three are freed
  // separately, and the free functions accept null.
  if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return std::nullopt;
  }
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is released below once copied.
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), size_t(len));
  OPENSSL_free(der);
  return out;
}

// Returns false for a wrong signature and for any OpenSSL failure alike, so the caller just moves
// on to the next key.
bool Verify(EVP_PKEY* pkey, const Alg& alg, std::string_view input, std::string_view signature) {
  // Lives as long as the function, because `signature` becomes a view of it for ECDSA.
  std::string der;
  if (alg.family == 'E') {
    auto d = EcdsaDer(signature, alg.coord);
    if (!d) return false;
    der = std::move(*d);
    signature = der;
  }
  struct MdFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  };
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  // Belongs to the digest context and must not be freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, alg.md, nullptr, pkey) != 1) return false;
  if (alg.family == 'P') {
    // The PS algorithms fix the salt length to the digest length and use the same digest for MGF1,
    // so both are set explicitly.
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, alg.md) != 1) {
      return false;
    }
  } else if (alg.family == 'R') {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
  }
  // The comparison with 1 is deliberate: a mismatch gives 0, and other errors can be negative,
  // which would count as true.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

}  // namespace

std::span<const std::string_view> SupportedJwsAlgorithms() { return kAlgorithms; }

std::string Base64Encode(std::string_view bytes) { return Encode(bytes, kStd, true); }
std::string Base64UrlEncode(std::string_view bytes) { return Encode(bytes, kUrl, false); }

Result<std::string> Base64UrlDecode(std::string_view text) {
  // A single left-over character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Err("illegal base64 data: length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = UrlValue(c);
    if (v < 0) return Err("illegal base64 data: character");
    // Bits already written fall off the top of the unsigned accumulator; at most 12 are pending at
    // a time.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Left-over bits must be zero, so that each byte string has one accepted spelling: "Zg" decodes
  // to "f", while "Zh" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Err("illegal base64 data: trailing bits");
  return out;
}

// One shared sentinel lets callers tell a missing key from a signature that failed.
const Error& ErrNoMatchingKey() {
  static const Error e = Error::Sentinel("no key of the provider's key set matches the token");
  return e;
}

Result<std::string> VerifyJws(std::string_view token, const json::Value& jwks,
                              std::span<const std::string> algorithms) {
  const size_t dot1 = token.find('.');
  // Without the test for npos, dot1 + 1 would wrap to 0 and the search would start over.
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return Err("malformed jwt: expected three parts");
  }
  auto header_bytes = Base64UrlDecode(token.substr(0, dot1));
  auto payload = Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = Base64UrlDecode(token.substr(dot2 + 1));
  if (!header_bytes || !payload || !signature) return Err("malformed jwt: bad base64");
  if (signature->empty()) return Err("malformed jwt: empty signature");
  auto header = json::Parse(*header_bytes);
  if (!header || header->GetObject() == nullptr) return Err("malformed jwt: header is not a JSON object");
  const std::string* alg_name = StringOf(*header, "alg");
  if (alg_name == nullptr) return Err("malformed jwt: no \"alg\"");
  // Critical extensions are none that we understand.
  if (header->Find("crit") != nullptr) return Err("malformed jwt: unsupported \"crit\"");
  std::optional<Alg> alg = AlgOf(*alg_name);
  // The token may only choose among what the caller allows and this code implements; both must
  // hold.
  if (!alg || std::find(algorithms.begin(), algorithms.end(), *alg_name) == algorithms.end()) {
    return Errf("unsupported signing algorithm \"{}\"", *alg_name);
  }
  const std::string* kid = StringOf(*header, "kid");
  const json::Value* keys = jwks.Find("keys");
  const json::Value::Array* list = keys == nullptr ? nullptr : keys->GetArray();
  // The signature covers the first two parts as received, still encoded and with the dot between
  // them; encoding them anew could change the bytes.
  const std::string_view input = token.substr(0, dot2);
  bool candidate = false;
  std::optional<Error> key_error;
  if (list != nullptr) {
    for (const json::Value& key : *list) {
      // A token with a "kid" is tried only against keys carrying the same one; without it, every
      // fitting key gets a try.
      if (kid != nullptr) {
        const std::string* key_id = StringOf(key, "kid");
        if (key_id == nullptr || *key_id != *kid) continue;
      }
      if (!KeyFits(key, *alg_name, *alg)) continue;
      // Set before the key is built, so a matching but unusable key reports its own error, not
      // ErrNoMatchingKey.
      candidate = true;
      auto pkey = PublicKey(key, *alg);
      if (!pkey) {
        // One bad key does not end the search; a later key may still verify the token.
        key_error = pkey.error();
        continue;
      }
      if (Verify(pkey->get(), *alg, input, *signature)) return std::move(*payload);
    }
  }
  if (!candidate) return Err(ErrNoMatchingKey());
  // Reached when no key verified; an unusable key is then reported in preference to a failed
  // signature.
  if (key_error) return Err(*key_error);
  return Err("failed to verify signature");
}

}  // namespace common::oidc
