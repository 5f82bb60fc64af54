// The statements the package composes are the texts the repository test
// runs, with their values in placeholder order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dorv/pkg/app/items.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/app/security.h"

namespace dorv::app {
namespace {

using common::pg::Param;

// Needs no database: it compares only the text and arguments that the builders return, so a
// changed order of Set calls fails here.
TEST(MetadataStatementsTest, ComposedTexts) {
  struct Case {
    std::string name;
    qip::Statement built;
    std::string_view sql;
    std::vector<Param> args;
  };
  // The values pin the edge cases: an unset optional becomes a NULL argument, "A,,B" keeps its
  // empty middle element, an empty input becomes NULL rather than an empty array, and an unset
  // source id is sent as "0".
  const Case cases[] = {
      {"setting", UpdateSettingStatement("APP_NAME", ""), kUpdateSetting, {"", "APP_NAME"}},
      {"item", UpdateItemStatement(Item{.id = "u1", .name = "G_A", .temp = true}, "DEV"), kUpdateItem,
       {"G_A", "true", std::nullopt, "DEV", "u1"}},
      {"item delete", DeleteItemStatement("u1"), kDeleteItem, {"u1"}},
      {"scheme",
       UpdateAuthorizStatement(Authorization{.id = 7, .name = "S", .input = "A,,B", .source_id = 1}, "DEV"),
       kUpdateAuthoriz,
       {"S", std::nullopt, R"({"A","","B"})", std::nullopt, "1", "DEV", std::nullopt, std::nullopt, "7"}},
      {"scheme without input", UpdateAuthorizStatement(Authorization{.id = 7, .name = "S"}, "DEV"), kUpdateAuthoriz,
       {"S", std::nullopt, std::nullopt, std::nullopt, "0", "DEV", std::nullopt, std::nullopt, "7"}},
      {"scheme delete", DeleteAuthorizStatement(7), kDeleteAuthoriz, {"7"}},
  };
  // EXPECT does not stop at a failure, so every case is checked and the streamed name tells which
  // one differs.
  for (const Case& c : cases) {
    EXPECT_EQ(c.built.sql, c.sql) << c.name;
    EXPECT_EQ(c.built.args, c.args) << c.name;
  }
}

}  // namespace
}  // namespace dorv::app
