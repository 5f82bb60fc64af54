/*
 * Checks the parameter helpers in memory, without a server. PrepareParams is tried with both an
 * ordered and an unordered map, MapToHstore against the exact text it should build, and Max at
 * compile time.
 */
#include "muro/pkg/utils/params.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace muro::utils {
namespace {

using common::datasource::Bind;
using common::datasource::Text;

TEST(PrepareParamsTest, OnePositionalBindPerNameEmptyAndMissingAreNull) {
  const std::map<std::string, std::string, std::less<>> session = {
      {"P1_DEPT", "10"}, {"P1_EMPTY", ""}, {"P1_NAME", "O'Brien"}};
  // One name is asked for twice and must give two binds, since each stands for its own position.
  // "p1_dept" must give NULL, because names are matched with their case.
  const std::vector<std::string> names = {"P1_NAME", "P1_EMPTY", "P1_MISSING", "P1_DEPT", "p1_dept", "P1_NAME"};
  std::vector<Bind> binds = PrepareParams(session, names);
  const std::vector<Text> want = {"O'Brien", std::nullopt, std::nullopt, "10", std::nullopt, "O'Brien"};
  ASSERT_EQ(binds.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(binds[i].value, want[i]) << names[i];
    EXPECT_TRUE(binds[i].name.empty()) << names[i];
    EXPECT_EQ(binds[i].dir, Bind::Dir::kIn) << names[i];
  }
  EXPECT_TRUE(PrepareParams(session, {}).empty());
}

TEST(PrepareParamsTest, AcceptsAnUnorderedMap) {
  const std::unordered_map<std::string, std::string> session = {{"A", "1"}};
  // A brace list of names goes through the initializer_list overload, which passes it on as a
  // span.
  std::vector<Bind> binds = PrepareParams(session, {"A", "B"});
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0].value, "1");
  EXPECT_EQ(binds[1].value, std::nullopt);
}

TEST(MapToHstoreTest, QuotesEveryKeyAndValue) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    std::string want;
  };
  // In the third row the value v\"x has its backslash doubled and its quote escaped, which gives
  // v\\\"x.
  const Case cases[] = {
      {"no values", {}, ""},
      {"plain", {{"A", "1"}, {"B", ""}}, R"("A"=>"1", "B"=>"")"},
      {"quote and backslash", {{R"(k"\)", R"(v\"x)"}}, R"("k\"\\"=>"v\\\"x")"},
      {"the text NULL is a text", {{"N", "NULL"}}, R"("N"=>"NULL")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapToHstore(c.values), c.want) << c.name;
  }
}

TEST(MaxTest, LargestOfOneOrMore) {
  static_assert(Max(3) == 3);
  static_assert(Max(1, 5, 2) == 5);
  // With negative numbers only, a maximum that started from zero would give 0 here.
  static_assert(Max(-7, -3) == -3);
  static_assert(Max<int64_t>(int64_t{1} << 40, 2) == int64_t{1} << 40);
}

}  // namespace
}  // namespace muro::utils
