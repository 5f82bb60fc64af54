/*
 * Checks that sealed tokens open again under the same key, that altered or foreign values are
 * refused, and that the key is read from each of its spellings and settings. The cases build their
 * ciphers from fixed keys and run in tables, naming the failing row. The environment test changes
 * variables of the whole process, so its steps depend on their order and it clears both variables
 * before and after.
 */
#include "common/oidc/token_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/oidc/jws.h"
#include "common/testing/status_matchers.h"

namespace common::oidc {
namespace {

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Differs from kKey in the first byte only, so a near miss must fail like any other key.
constexpr const char* kOtherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Takes only keys that FromText accepts: the result is dereferenced even when the expectation has
// failed.
TokenCipher Cipher(const char* key) {
  auto c = TokenCipher::FromText(key);
  EXPECT_OK(c);
  return *c;
}

TEST(TokenCipherTest, SealsAndOpens) {
  const TokenCipher c = Cipher(kKey);
  const std::string tokens[] = {"at-12345678", "eyJhbGciOiJSUzI1NiJ9.payload.signature", std::string(5000, 'x')};
  for (const std::string& token : tokens) {
    auto sealed = c.Seal(token);
    ASSERT_OK(sealed);
    EXPECT_EQ(sealed->find(token.substr(0, 8)), std::string::npos) << "the stored text hides the token";
    auto opened = c.Open(*sealed);
    ASSERT_OK(opened);
    EXPECT_EQ(*opened, token);
    // Sealing the same token twice must give different texts, or equal tokens could be recognised
    // in the table.
    EXPECT_NE(*c.Seal(token), *sealed) << "every value gets a fresh nonce";
  }
  EXPECT_EQ(*c.Seal(""), "");
  EXPECT_EQ(*c.Open(""), "");
}

TEST(TokenCipherTest, RefusesWhatItDidNotSeal) {
  const TokenCipher c = Cipher(kKey);
  const std::string sealed = *c.Seal("secret-token");
  std::string raw = *Base64UrlDecode(sealed);
  // Flips the lowest bit of one decoded byte and encodes again, so the value stays valid base64
  // and only its content is wrong. Offset 0 is the version, 1 the start of the nonce and 13 the
  // first ciphertext byte.
  auto flipped = [&](size_t at) {
    std::string r = raw;
    r[at] = static_cast<char>(r[at] ^ 1);
    return Base64UrlEncode(r);
  };
  struct Case {
    const char* name;
    const TokenCipher cipher;
    std::string stored;
  } cases[] = {
      {"another key", Cipher(kOtherKey), sealed},
      {"changed ciphertext", c, flipped(1 + 12)},
      {"changed nonce", c, flipped(1)},
      {"changed tag", c, flipped(raw.size() - 1)},
      {"unknown version", c, flipped(0)},
      {"cut short", c, sealed.substr(0, sealed.size() - 4)},
      {"only a header", c, Base64UrlEncode(raw.substr(0, 20))},
      {"a clear token", c, "secret-token"},
      {"not base64", c, "***"},
  };
  for (const Case& k : cases) {
    auto opened = k.cipher.Open(k.stored);
    ASSERT_FALSE(opened.has_value()) << k.name;
    // The clear token case passes "secret-token" itself as the stored value, so an error that
    // quoted its input would show up here.
    EXPECT_EQ(opened.error().text().find("secret"), std::string::npos) << k.name << ": " << opened.error().text();
  }
}

TEST(TokenCipherTest, KeySetting) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"hexadecimal", kKey, true},
      {"hexadecimal, upper case, new line", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n",
       true},
      {"base64", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", true},
      {"base64 without padding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", true},
      {"too short", "000102", false},
      {"31 bytes", std::string(kKey).substr(0, 62), false},
      {"not hexadecimal", std::string(64, 'g'), false},
      {"empty", "", false},
  };
  // The 62 digits of the 31-byte case are not tried as hexadecimal; read as base64 they make 46
  // bytes, which the size check refuses.
  for (const Case& k : cases) {
    auto c = TokenCipher::FromText(k.text);
    EXPECT_EQ(c.has_value(), k.ok) << k.name;
  }
  // The base64 and the hexadecimal form are the same key.
  EXPECT_EQ(*Cipher("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=").Open(*Cipher(kKey).Seal("t")), "t");
}

TEST(TokenCipherTest, FromEnvironment) {
  const std::string file = ::testing::TempDir() + "/token_key";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read. The new line checks the trimming.
  std::ofstream(file) << kKey << "\n";
  ::unsetenv("MURO_TOKEN_KEY");
  ::unsetenv("MURO_TOKEN_KEY_FILE");
  auto none = TokenCipher::FromEnvironment();
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());

  ::setenv("MURO_TOKEN_KEY_FILE", file.c_str(), 1);
  auto from_file = TokenCipher::FromEnvironment();
  ASSERT_OK(from_file);
  ASSERT_TRUE(from_file->has_value());
  // Opening with a cipher made directly from kKey proves that the file gave that very key.
  EXPECT_EQ(*Cipher(kKey).Open(*(*from_file)->Seal("t")), "t");

  ::setenv("MURO_TOKEN_KEY_FILE", (file + ".missing").c_str(), 1);
  auto missing = TokenCipher::FromEnvironment();
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("MURO_TOKEN_KEY_FILE"), std::string::npos) << missing.error().text();

  ::setenv("MURO_TOKEN_KEY", "short", 1);
  // The file setting still names the missing file, so an error that starts with MURO_TOKEN_KEY
  // shows that the variable is taken first.
  auto bad = TokenCipher::FromEnvironment();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text().rfind("MURO_TOKEN_KEY: ", 0), 0u) << bad.error().text();
  ::unsetenv("MURO_TOKEN_KEY");
  ::unsetenv("MURO_TOKEN_KEY_FILE");
}

}  // namespace
}  // namespace common::oidc
