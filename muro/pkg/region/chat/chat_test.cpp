/*
 * Checks the JSON of a chat region for hostile-looking texts, for column names in mixed case and
 * for an empty result. One region and one options record serve all cases; only the source changes
 * between renders.
 */
#include "muro/pkg/region/chat/chat.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::chat {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c3";

class ChatTest : public muro::testing::RenderTest {};

TEST_F(ChatTest, Comments) {
  // Gives &SESSION. a value it could be replaced with, so the unchanged text in the expected JSON
  // proves that no substitution took place.
  session_.Put("SESSION", "secret-id");
  struct Case {
    const char* name;
    const char* sql;
    const char* want;
  } cases[] = {
      {"data escaped, never substituted; upper-case columns match; unknown ignored",
       "$$select '<script>&SESSION.' as \"COMMENT_TEXT\", 'Ann' as USER_NAME, 'x\" onclick=\"y' as user_icon, "
       "'<r>' as align, 1 as other$$",
       R"({"options":{"height":"300px","maxHeight":null,"scrollToBottom":true},"items":[{"commentModifier":null,)"
       R"("iconModifier":null,"actions":null,"commentDate":null,)"
       R"("commentText":"\u0026lt;script\u0026gt;\u0026amp;SESSION.","userName":"Ann",)"
       R"("userIcon":"x\u0026#34; onclick=\u0026#34;y","align":"\u003cr\u003e"}]})"},
      {"the user's name escaped", "$$select 'hi' as comment_text, '<img src=x onerror=alert(1)>' as user_name$$",
       R"({"options":{"height":"300px","maxHeight":null,"scrollToBottom":true},"items":[{"commentModifier":null,)"
       R"("iconModifier":null,"actions":null,"commentDate":null,"commentText":"hi",)"
       R"("userName":"\u0026lt;img src=x onerror=alert(1)\u0026gt;","userIcon":null,"align":null}]})"},
      {"no rows: an empty list", "$$select 'x' as comment_text where false$$",
       R"({"options":{"height":"300px","maxHeight":null,"scrollToBottom":true},"items":[]})"},
  };
  AddRegion(kRegion, "chat", "CHAT", "null");
  // max_height is not set, hence the null maxHeight in each expected result.
  Exec(fmt::format("insert into cmp.t_chat (id, id_page, height, scroll_bottom) values ('{}', '{}', '300px', true)",
                   kRegion, muro::testing::kRenderPage));
  for (const Case& c : cases) {
    SetSource(kRegion, c.sql);
    EXPECT_EQ(RenderJson(NewChat(), kRegion), c.want) << c.name;
  }
}

}  // namespace
}  // namespace muro::region::chat
