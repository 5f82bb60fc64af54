// MapToHstore against the server's hstore input: every value reads back
// exactly and none is NULL.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/testing/test_database.h"
#include "muro/pkg/utils/params.h"

namespace muro::utils {
namespace {

class HstoreTest : public common::testing::DatabaseTest {};

TEST_F(HstoreTest, RoundTripThroughTheServer) {
  // These texts hold what hstore's syntax gives a meaning to: quotes, backslashes, arrows, commas
  // and the word NULL, which unquoted would read back as a null.
  const std::map<std::string, std::string> values = {
      {"k", "plain"},
      {"QUOTE", R"(say "hi")"},
      {R"(back\slash)", R"(C:\dir\)"},
      {R"(\")", R"("\)"},
      {"arrow", R"(a=>b, "c"=>"d")"},
      {"comma, space", " lead and trail "},
      {"NULL", "NULL"},
      {"empty", ""},
      {"unicode", "Отсутствует ✓"},
      {"", "empty key"},
  };
  const std::string literal = MapToHstore(values);
  // The lookups below ask only for known keys, so an extra pair split off by bad quoting would
  // show up only in this count.
  auto count = Query("select count(*) from each($1::hstore)", {literal});
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count.value(0, 0), std::to_string(values.size()));
  for (const auto& [key, value] : values) {
    auto r = Query("select $1::hstore -> $2::text", {literal, key});
    ASSERT_TRUE(r.ok()) << r.error();
    // The -> operator gives NULL for an absent key too, so this also proves that the key was
    // found.
    EXPECT_FALSE(r.is_null(0, 0)) << key;
    EXPECT_EQ(r.value(0, 0), value) << key;
  }
}

}  // namespace
}  // namespace muro::utils
