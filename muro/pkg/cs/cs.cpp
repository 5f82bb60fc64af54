/*
 * Signs text with HMAC-SHA256 and checks it when it comes back. Compute makes the checksum and
 * Check recomputes and compares it; the hexadecimal, item and signed-value forms convert the text
 * or the checksum around these two. The checking side tests the key with CheckKey, whereas Compute
 * and the encoding functions accept an empty one. DecodeWithChecksum verifies before it decodes,
 * so base64 is parsed from text whose checksum matched.
 */
#include "muro/pkg/cs/cs.h"

#include <cassert>
#include <cstdint>
#include <optional>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/strings/strings.h"

namespace muro::cs {

namespace {

// Every character is checked before the length, so a bad digit is reported
// even in a text of odd length.
common::Result<std::vector<unsigned char>> HexDecode(std::string_view hex) {
  for (char c : hex) {
    if (common::strings::HexValue(c) < 0) {
      // char may be signed; the cast keeps a byte such as 0xD0 at 208, so it is reported as
      // U+00D0.
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F) return common::Errf("hex: invalid byte: U+{:04X} '{}'", byte, c);
      return common::Errf("hex: invalid byte: U+{:04X}", byte);
    }
  }
  // Only digits are left, so only an odd length can fail the decoding.
  std::optional<std::string> bytes = common::strings::HexDecode(hex);
  if (!bytes) return common::Err("hex: odd length hex string");
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

std::string Base64Encode(std::string_view text) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((text.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard padded base64 (RFC 4648 section 4): groups of four characters,
// "=" only as the padding of the last group.
common::Result<std::string> Base64Decode(std::string_view b64) {
  auto illegal = [](size_t at) { return common::Errf("base64: illegal data at input byte {}", at); };
  std::string out;
  out.reserve(b64.size() / 4 * 3);
  for (size_t g = 0; g < b64.size(); g += 4) {
    uint32_t bits = 0;
    size_t chars = 0;  // data characters in this group
    for (size_t k = 0; k < 4; ++k) {
      const size_t at = g + k;
      // An incomplete last group reports the input length as the position: "YWJ" fails at byte 3.
      if (at >= b64.size()) return illegal(b64.size());
      const char c = b64[at];
      if (c == '=') {
        // Padding: at places 3 or 4 of the last group, and only "=" after it.
        const bool last_group = g + 4 == b64.size();
        // The last_group test comes first, which keeps b64[at + 1] within the text when k is 2.
        if (!last_group || k < 2 || (k == 2 && b64[at + 1] != '=')) return illegal(at);
        break;
      }
      const int v = Base64Value(c);
      if (v < 0) return illegal(at);
      // "YQ==" puts 24 at bit 18 and 16 at bit 12, so bits >> 16 is 97, the letter "a". Padding is
      // refused before the third place, so the first output byte has its eight bits.
      bits |= static_cast<uint32_t>(v) << (18 - 6 * k);
      ++chars;
    }
    out += static_cast<char>(bits >> 16);
    if (chars > 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (chars > 3) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace

common::Status CheckKey(std::string_view key) {
  if (key.empty()) return common::Err("empty checksum key");
  return common::Ok();
}

Checksum Compute(std::string_view text, std::string_view key) {
  static const unsigned char kNoBytes = 0;  // a valid pointer for empty input
  Checksum sum{};
  unsigned int len = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoBytes) : key.data();
  const auto* text_bytes =
      text.empty() ? &kNoBytes : reinterpret_cast<const unsigned char*>(text.data());
  // Read by the assert alone, which vanishes under NDEBUG.
  [[maybe_unused]] const unsigned char* done =
      HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), text_bytes, text.size(), sum.data(), &len);
  assert(done != nullptr && len == kChecksumSize);  // SHA-256 is built into every libcrypto
  return sum;
}

bool Check(std::string_view text, std::span<const unsigned char> checksum, std::string_view key) {
  if (!CheckKey(key)) return false;
  const Checksum want = Compute(text, key);
  // The size goes first because CRYPTO_memcmp reads want.size() bytes from both sides.
  return checksum.size() == want.size() && CRYPTO_memcmp(checksum.data(), want.data(), want.size()) == 0;
}

common::Result<bool> CheckHexEncoded(std::string_view text, std::string_view hex, std::string_view key) {
  // Tested here as well as in Check, which would answer a plain false for an empty key instead of
  // the error.
  RETURN_IF_ERROR(CheckKey(key));
  ASSIGN_OR_RETURN(std::vector<unsigned char> checksum, HexDecode(hex));
  return Check(text, checksum, key);
}

std::string ComputeHex(std::string_view text, std::string_view key) {
  return common::strings::HexEncode(Compute(text, key));
}

namespace {
std::string ItemText(std::string_view name, std::string_view value) {
  std::string text(name);
  // The separator keeps "P1_ID" with "42" apart from "P1_I" with "D42", which would otherwise join
  // to the same bytes.
  text += '\0';
  text += value;
  return text;
}
}  // namespace

std::string ComputeItemHex(std::string_view name, std::string_view value, std::string_view key) {
  return ComputeHex(ItemText(name, value), key);
}

common::Result<bool> CheckItemHex(std::string_view name, std::string_view value, std::string_view hex,
                                  std::string_view key) {
  return CheckHexEncoded(ItemText(name, value), hex, key);
}

std::string EncodeWithChecksum(std::string_view text, std::string_view key) {
  std::string out = Base64Encode(text);
  // Taken before "/" is appended, since DecodeWithChecksum checks the part in front of the last
  // slash, without the slash.
  const Checksum sum = Compute(out, key);
  out += '/';
  out += common::strings::HexEncode(sum);
  return out;
}

common::Result<std::string> DecodeWithChecksum(std::string_view signed_value, std::string_view key) {
  RETURN_IF_ERROR(CheckKey(key));
  // Hexadecimal digits hold no slash, so the last one is the separator even when the base64 is
  // "YWI/" and two slashes stand side by side.
  const size_t slash = signed_value.rfind('/');
  if (slash == std::string_view::npos) return common::Err("encoded message not valid");
  const std::string_view b64 = signed_value.substr(0, slash);
  ASSIGN_OR_RETURN(std::vector<unsigned char> checksum, HexDecode(signed_value.substr(slash + 1)));
  if (!Check(b64, checksum, key)) return common::Err("checksum not valid");
  return Base64Decode(b64);
}

}  // namespace muro::cs
