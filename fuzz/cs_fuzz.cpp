// The checksum check: CheckHexEncoded on a text and a hexadecimal checksum,
// and DecodeWithChecksum on a signed value, under a key from the input.
//
// Input: one byte giving the key's length (modulo 16, so 0 is an empty
// key), the key, then the text, a line feed and the checksum or signed
// value.
//
// Properties: the empty key is refused; the checksum of a text, in either
// case, checks; a signed value decodes back to its text.
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "muro/pkg/cs/cs.h"

namespace cs = muro::cs;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input = fuzz::Text(data + 1, size - 1);
  std::string_view key = input.substr(0, data[0] % 16);
  auto [text, hex] = fuzz::SplitLine(input.substr(key.size()));

  auto checked = cs::CheckHexEncoded(text, hex, key);
  auto decoded = cs::DecodeWithChecksum(hex, key);
  if (key.empty()) {
    FUZZ_CHECK(!checked.has_value());
    FUZZ_CHECK(!decoded.has_value());
    return 0;
  }
  std::string good = cs::ComputeHex(text, key);
  auto good_checked = cs::CheckHexEncoded(text, good, key);
  FUZZ_CHECK(good_checked.has_value() && *good_checked);
  for (char& c : good) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto upper_checked = cs::CheckHexEncoded(text, good, key);
  FUZZ_CHECK(upper_checked.has_value() && *upper_checked);
  if (checked.has_value() && *checked) FUZZ_CHECK(cs::Check(text, cs::Compute(text, key), key));

  auto round = cs::DecodeWithChecksum(cs::EncodeWithChecksum(text, key), key);
  FUZZ_CHECK(round.has_value() && *round == text);
  return 0;
}
