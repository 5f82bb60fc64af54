// The statements composed with qip give the texts that the repository test
// runs, with their values in placeholder order.
#include "dorv/pkg/user/user.h"

#include <gtest/gtest.h>

#include "dorv/pkg/user/statements.h"

namespace dorv::user {
namespace {

TEST(UserStatementsTest, ComposedTexts) {
  qip::Statement count = CountUserNameStatement("jsmith");
  EXPECT_EQ(count.sql, kCountUserName);
  EXPECT_EQ(count.args, (std::vector<common::pg::Param>{"jsmith"}));
  qip::Statement patch = PatchStatement(UserInfo{.id = 12, .lang = "de"});
  EXPECT_EQ(patch.sql, kPatchUserLang);
  EXPECT_EQ(patch.args, (std::vector<common::pg::Param>{"de", "12"}));
}

}  // namespace
}  // namespace dorv::user
