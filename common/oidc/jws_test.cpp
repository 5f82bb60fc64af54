#include "common/oidc/jws.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/status_matchers.h"

namespace common::oidc {
namespace {

json::Value Load(const std::string& name) {
  std::ifstream in(std::string(OIDC_TESTDATA) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  auto v = json::Parse(s.str());
  EXPECT_TRUE(v.has_value()) << name;
  return v ? *v : json::Value();
}

json::Value KeySet(const json::Value* key);
json::Value KeySetOf(const json::Value::Object& key) {
  const json::Value k(key);
  return KeySet(&k);
}

std::vector<std::string> AllAlgorithms() {
  std::vector<std::string> out;
  for (std::string_view a : SupportedJwsAlgorithms()) out.emplace_back(a);
  return out;
}

json::Value KeySet(const json::Value* key) {
  json::Value::Array keys;
  if (key != nullptr && !key->is_null()) keys.push_back(*key);
  return json::Value(json::Value::Object{{"keys", json::Value(std::move(keys))}});
}

// The Wycheproof signature cases: every valid public-key signature verifies
// and everything else is refused: modified parts, broken base64, keys and
// algorithms confused, embedded keys, and every HMAC token even when its MAC
// is right (no shared-secret token is taken).
TEST(JwsTest, WycheproofVectors) {
  json::Value doc = Load("wycheproof/json_web_signature_test.json");
  const auto algorithms = AllAlgorithms();
  int valid = 0, refused = 0;
  for (const json::Value& group : *doc.Find("testGroups")->GetArray()) {
    const json::Value* pub = group.Find("public");
    const json::Value jwks = KeySet(pub);
    for (const json::Value& t : *group.Find("tests")->GetArray()) {
      const std::string* jws = t.Find("jws")->GetString();
      if (jws == nullptr) continue;  // the JSON serialisation is not ours
      bool expect = *t.Find("result")->GetString() == "valid" && pub != nullptr;
      // Stricter than the vectors: a key bound to one of our algorithms
      // ("alg") signs with that one only.
      if (expect && pub->Find("alg") != nullptr) {
        auto header = json::Parse(Base64UrlDecode(jws->substr(0, jws->find('.'))).value_or(""));
        const std::string& bound = *pub->Find("alg")->GetString();
        const bool ours = std::find(algorithms.begin(), algorithms.end(), bound) != algorithms.end();
        if (ours && header && *header->Find("alg")->GetString() != bound) expect = false;
      }
      auto got = VerifyJws(*jws, jwks, algorithms);
      EXPECT_EQ(got.has_value(), expect)
          << "tcId " << *t.Find("tcId")->GetInt() << " " << *t.Find("comment")->GetString() << ": "
          << (got ? std::string("verified") : got.error().text());
      (expect ? valid : refused)++;
    }
  }
  EXPECT_GT(valid, 20);
  EXPECT_GT(refused, 300);
}

// The cookbook's RS256, PS384 and ES512 examples verify with the public
// half of their key and give the payload; its HS256 example is refused.
TEST(JwsTest, CookbookExamples) {
  struct Case {
    const char* file;
    bool ok;
  } cases[] = {
      {"jose-cookbook/4_1.rsa_v15_signature.json", true},
      {"jose-cookbook/4_2.rsa-pss_signature.json", true},
      {"jose-cookbook/4_3.ecdsa_signature.json", true},
      {"jose-cookbook/4_4.hmac-sha2_integrity_protection.json", false},
  };
  for (const Case& c : cases) {
    json::Value doc = Load(c.file);
    json::Value::Object key = *doc.Find("input")->Find("key")->GetObject();
    for (const char* secret : {"d", "p", "q", "dp", "dq", "qi"}) key.erase(secret);
    const json::Value jwks = KeySetOf(key);
    auto got = VerifyJws(*doc.Find("output")->Find("compact")->GetString(), jwks, AllAlgorithms());
    ASSERT_EQ(got.has_value(), c.ok) << c.file << ": " << (got ? "" : got.error().text());
    if (c.ok) {
      EXPECT_EQ(*got, *doc.Find("input")->Find("payload")->GetString()) << c.file;
    }
  }
}

// A valid token whose algorithm the provider does not publish is refused,
// and a key set without the token's key says so with the shared value (the
// caller then fetches the keys again).
TEST(JwsTest, AlgorithmListAndMissingKey) {
  json::Value doc = Load("jose-cookbook/4_1.rsa_v15_signature.json");
  json::Value::Object key = *doc.Find("input")->Find("key")->GetObject();
  key.erase("d");
  const std::string token = *doc.Find("output")->Find("compact")->GetString();
  const std::vector<std::string> only_es256 = {"ES256"};
  EXPECT_ERROR_TEXT(VerifyJws(token, KeySetOf(key), only_es256),
                    "unsupported signing algorithm \"RS256\"");
  key["kid"] = json::Value("other");
  auto missing = VerifyJws(token, KeySetOf(key), AllAlgorithms());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNoMatchingKey()));
}

TEST(JwsTest, Base64Vectors) {
  json::Value doc = Load("pkce-and-base64.json");
  for (const json::Value& v : *doc.Find("base64")->GetArray()) {
    const std::string& in = *v.Find("input")->GetString();
    EXPECT_EQ(Base64Encode(in), *v.Find("std_padded")->GetString());
    EXPECT_EQ(Base64UrlEncode(in), *v.Find("url_unpadded")->GetString());
    EXPECT_THAT(Base64UrlDecode(*v.Find("url_unpadded")->GetString()), ::testing::Optional(in));
  }
  for (const char* bad : {"Zg==", "Z", "Zh", "Zm+v", "Zm/v", "Zm9 v"}) {
    EXPECT_FALSE(Base64UrlDecode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace common::oidc
