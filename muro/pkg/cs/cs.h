// Keyed checksums of values that the browser must send back unchanged:
// HMAC-SHA256 under bytes only the server knows (as a rule the session's
// salt), either as a bare checksum sent beside the value, or as a signed
// value that carries both: the value in standard padded base64, "/", and the
// lower-case hexadecimal checksum of that base64 text. Base64 may itself
// hold "/", so a signed value splits at its last "/".
//
// Keys are byte strings. An empty key would make every checksum forgeable,
// so the checking side refuses it: CheckKey says whether a key may be used
// (a session whose salt fails it is not valid), and Check, CheckHexEncoded
// and DecodeWithChecksum answer no for an empty key.
//
// Pure functions; safe from any thread. Nothing is logged.
//
//   std::string signed_value = EncodeWithChecksum("a,b", salt);
//   ASSIGN_OR_RETURN(std::string value, DecodeWithChecksum(signed_value, salt));
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace muro::cs {

inline constexpr size_t kChecksumSize = 32;
using Checksum = std::array<unsigned char, kChecksumSize>;

// Fails with "empty checksum key" for an empty key.
common::Status CheckKey(std::string_view key);

// The HMAC-SHA256 of the bytes of `text` under `key`. Senders write it as
// lower-case hexadecimal.
Checksum Compute(std::string_view text, std::string_view key);

// Compute as senders write it: 64 lower-case hexadecimal digits.
std::string ComputeHex(std::string_view text, std::string_view key);

// True when `checksum` has the size of a checksum and equals that of `text`
// under `key`, compared in time independent of where they differ; false for
// an empty key.
bool Check(std::string_view text, std::span<const unsigned char> checksum, std::string_view key);

// Check with the checksum in hexadecimal digits of either case. A text that
// is no hexadecimal (a non-digit, an odd number of digits) fails with the
// decoder's error; an empty key fails as CheckKey does. Empty hexadecimal
// text decodes to no bytes and so answers false.
common::Result<bool> CheckHexEncoded(std::string_view text, std::string_view hex, std::string_view key);

// The checksum that the page model sends beside the value of a protected
// item: the checksum of the item's name, a NUL byte and the value, so that
// it belongs to that item alone and cannot be moved to another one.
std::string ComputeItemHex(std::string_view name, std::string_view value, std::string_view key);
// CheckHexEncoded of an item's checksum as ComputeItemHex makes it.
common::Result<bool> CheckItemHex(std::string_view name, std::string_view value, std::string_view hex,
                                  std::string_view key);

// The signed value of `text`: its base64, "/", and the 64 lower-case
// hexadecimal digits of the checksum of that base64 text.
std::string EncodeWithChecksum(std::string_view text, std::string_view key);

// The text that was signed. Fails with "encoded message not valid" when
// there is no "/", with the hexadecimal decoder's error for the part after
// the last "/", with "checksum not valid" when that checksum is not the one
// of the part before it, then with the base64 decoder's error; an empty key
// fails as CheckKey does.
common::Result<std::string> DecodeWithChecksum(std::string_view signed_value, std::string_view key);

}  // namespace muro::cs
