/*
 * Tests the checksum functions against fixed digests, round trips and tables of altered inputs.
 * Many checksums are made with Compute itself, so the published HMAC vector and the literals in
 * the format test are what pin the actual bytes. The error cases compare the exact text, which
 * also fixes the order in which the functions run their checks.
 */
#include "muro/pkg/cs/cs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/strings/strings.h"
#include "common/testing/status_matchers.h"

namespace muro::cs {
namespace {

constexpr std::string_view kSalt = "salt";

// Written out here so that the expected text does not depend on common::strings::HexEncode, which
// the tested code uses; 0x5b becomes "5" and "b".
std::string Hex(const Checksum& sum) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sum) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// The digest is fixed by the standard, so a wrong algorithm or a swapped text and key shows up
// here.
TEST(ComputeTest, Rfc4231TestCase2) {
  EXPECT_EQ(Hex(Compute("what do ya want for nothing?", "Jefe")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(ComputeHex("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CheckTest, ComparesWholeChecksum) {
  const Checksum good = Compute("value", kSalt);
  Checksum flipped = good;
  // Changes a single bit in the last of 32 bytes, which a comparison that stops early would miss.
  flipped[31] ^= 0x01;
  const std::vector<unsigned char> longer = [&] {
    std::vector<unsigned char> v(good.begin(), good.end());
    v.push_back(0);
    return v;
  }();
  struct Case {
    const char* name;
    std::span<const unsigned char> checksum;
    std::string_view key;
    bool want;
  } cases[] = {
      {"same checksum", good, kSalt, true},
      {"last byte differs", flipped, kSalt, false},
      {"one byte short", std::span(good).first(31), kSalt, false},
      {"one byte more", longer, kSalt, false},
      {"other key", good, "pepper", false},
      {"empty key", Compute("value", ""), "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Check("value", c.checksum, c.key), c.want) << c.name;
}

TEST(CheckHexEncodedTest, AcceptsEitherCaseAndReportsDecoderErrors) {
  const std::string hex = Hex(Compute("value", kSalt));
  // Well-formed digits of the wrong length, such as 62 for 31 bytes, are answered with false; an
  // error is expected where the decoding or the key fails. The 63-character case ending in "x" has
  // both an odd length and a bad digit, and the bad digit must be the one reported.
  struct Case {
    const char* name;
    std::string hex;
    std::string_view key;
    bool want;
    std::string error;  // empty when no error is expected
  } cases[] = {
      {"lower case", hex, kSalt, true, ""},
      {"upper case", common::strings::AsciiUpper(hex), kSalt, true, ""},
      {"one byte short", hex.substr(0, 62), kSalt, false, ""},
      {"empty", "", kSalt, false, ""},
      {"other key", hex, "pepper", false, ""},
      {"no hex digit", "zz" + hex.substr(2), kSalt, false, "hex: invalid byte: U+007A 'z'"},
      {"bad digit in odd length", hex.substr(0, 62) + "x", kSalt, false, "hex: invalid byte: U+0078 'x'"},
      {"odd length", hex.substr(0, 63), kSalt, false, "hex: odd length hex string"},
      {"empty key", Hex(Compute("value", "")), "", false, "empty checksum key"},
  };
  for (const auto& c : cases) {
    common::Result<bool> got = CheckHexEncoded("value", c.hex, c.key);
    if (c.error.empty()) {
      ASSERT_OK(got) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_ERROR_TEXT(got, c.error) << c.name;
    }
  }
}

// An item's checksum belongs to its name and value together.
TEST(ItemChecksumTest, BindsNameAndValue) {
  const std::string hex = ComputeItemHex("P1_ID", "42", kSalt);
  // The last row joins to "P1_ID42" just like the signed pair, so it is refused only while a
  // separator stands between name and value.
  struct Case {
    const char* name;
    std::string_view item, value;
    bool want;
  } cases[] = {
      {"same item and value", "P1_ID", "42", true},
      {"other value", "P1_ID", "43", false},
      {"moved to another item", "P1_OTHER", "42", false},
      {"name and value cut elsewhere", "P1_I", "D42", false},
  };
  for (const auto& c : cases) {
    auto got = CheckItemHex(c.item, c.value, hex, kSalt);
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_NE(hex, ComputeHex("42", kSalt)) << "not the checksum of the bare value";
}

TEST(CheckKeyTest, RefusesEmptyKey) {
  // The length is given because a plain literal would be read up to its NUL and make an empty key.
  EXPECT_OK(CheckKey(std::string_view("\0", 1)));  // any byte will do
  EXPECT_ERROR_TEXT(CheckKey(""), "empty checksum key");
}

// Empty text has empty base64, so the result starts with the slash. The last six bits of "ab?" are
// 63, written as "/", which puts two slashes side by side.
TEST(EncodeWithChecksumTest, Format) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string want;
  } cases[] = {
      {"empty text", "", "/379d7f7966f400cb6e3c0b2cca4bf8a2db03b8c81fef8020015b5a3103c30460"},
      // The checksum is that of the base64 text, which itself holds "/".
      {"base64 holding a slash", "ab?", "YWI//e54c39c11ad2810ef99d80b77e8599867bdfd968e632ce0dd55aefcdfe7b978b"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeWithChecksum(c.text, kSalt), c.want) << c.name;
}

TEST(DecodeWithChecksumTest, RoundTrip) {
  // Lengths 1, 2 and 3 cover two, one and no padding characters; the last text shows that NUL and
  // bytes that are not UTF-8 survive.
  const std::string_view texts[] = {"", "ab?", "Привет", "a", "ab", "abc", std::string_view("\0\xff", 2)};
  for (std::string_view text : texts) {
    common::Result<std::string> got = DecodeWithChecksum(EncodeWithChecksum(text, kSalt), kSalt);
    ASSERT_OK(got) << text;
    EXPECT_EQ(*got, text);
  }
}

TEST(DecodeWithChecksumTest, Refusals) {
  const std::string good = EncodeWithChecksum("Привет", kSalt);  // "0J/RgNC40LLQtdGC/..."
  const size_t slash = good.rfind('/');
  const std::string b64 = good.substr(0, slash);
  const std::string hex = good.substr(slash + 1);
  std::string tampered_value = good;
  // "K" is also a base64 character, so the text would still decode and the checksum is what
  // refuses it.
  tampered_value[1] = 'K';
  std::string tampered_checksum = good;
  // Swaps the last digit for a different one whatever it was, and keeps the text hexadecimal.
  tampered_checksum.back() = tampered_checksum.back() == '0' ? '1' : '0';
  // The two base64 error cases carry a matching checksum, since the decoder is reached only after
  // Check succeeds. For "YWJ" the fourth character is missing at byte 3; in "YQ==YQ==" the padding
  // at byte 2 is not in the last group.
  struct Case {
    const char* name;
    std::string signed_value;
    std::string_view key;
    std::string want;  // the decoded text, or the error text when `fails`
    bool fails;
  } cases[] = {
      {"upper-case checksum accepted", b64 + "/" + common::strings::AsciiUpper(hex), kSalt, "Привет", false},
      {"signed with another salt", EncodeWithChecksum("Привет", "pepper"), kSalt, "checksum not valid", true},
      {"base64 changed by one character", tampered_value, kSalt, "checksum not valid", true},
      {"checksum changed", tampered_checksum, kSalt, "checksum not valid", true},
      {"checksum cut short", good.substr(0, good.size() - 2), kSalt, "checksum not valid", true},
      {"empty checksum", b64 + "/", kSalt, "checksum not valid", true},
      {"no slash", "YWJj", kSalt, "encoded message not valid", true},
      {"checksum not hexadecimal", b64 + "/" + hex.substr(0, 63) + "g", kSalt, "hex: invalid byte: U+0067 'g'", true},
      // A correct checksum over text that is no base64 reaches the decoder.
      {"not base64", "YWJ/" + Hex(Compute("YWJ", kSalt)), kSalt, "base64: illegal data at input byte 3", true},
      {"padding inside", "YQ==YQ==/" + Hex(Compute("YQ==YQ==", kSalt)), kSalt, "base64: illegal data at input byte 2",
       true},
      {"empty key", EncodeWithChecksum("Привет", ""), "", "empty checksum key", true},
  };
  for (const auto& c : cases) {
    common::Result<std::string> got = DecodeWithChecksum(c.signed_value, c.key);
    if (c.fails) {
      // The message reads *got, which is evaluated only when the assertion fails, that is, when a
      // value is present.
      ASSERT_FALSE(got.has_value()) << c.name << ": " << *got;
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    } else {
      ASSERT_OK(got) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace muro::cs
