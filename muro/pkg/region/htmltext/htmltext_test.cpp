/*
 * Renders one HTML text region repeatedly, giving it a new source before each render, and compares
 * the JSON or the error text. The cases cover the three source types, an unknown type, a bound
 * session item and the reading of a single row.
 */
#include "muro/pkg/region/htmltext/htmltext.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::htmltext {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c1";

class HtmlTextTest : public muro::testing::RenderTest {};

TEST_F(HtmlTextTest, Sources) {
  session_.Put("P1_NAME", "<Ann>");
  // The text, type and input are SQL expressions, hence the inner quotes, the bare null and the $$
  // quoting, which lets a query contain single quotes.
  struct Case {
    const char* name;
    const char* text;
    const char* type;
    const char* input;
    const char* want;
  } cases[] = {
      {"literal keeps the developer's HTML, escapes the value", "$$<b>&P1_NAME.</b>$$", "'TEXT'", "null",
       R"({"text":"\u003cb\u003e\u0026lt;Ann\u0026gt;\u003c/b\u003e"})"},
      {"query: first column of the first row", "$$select v, 'x' from (values ('one'), ('two'), ('three')) t(v)$$",
       "'SQL'", "null", R"({"text":"one"})"},
      // The second row would divide by zero: only the first is read.
      {"query: the second row is not read", "$$select 'first ' || 10 / (2 - g) from generate_series(1, 2) g$$", "'SQL'",
       "null", R"({"text":"first 10"})"},
      {"query without a row", "$$select 'x' where false$$", "'SQL'", "null", R"({"text":""})"},
      {"query with a bound item", "$$select 'hi ' || $1$$", "'SQL'", "'{P1_NAME}'", R"({"text":"hi \u003cAnn\u003e"})"},
      {"code block on PostgreSQL", "$$return 'x';$$", "'FUNC_BODY_RETURNING_STRING'", "null",
       "error: Not supported for postgresql database"},
      {"unknown type", "$$text$$", "'PLSQL'", "null", R"({"text":""})"},
  };
  AddRegion(kRegion, "html", "HTML_TEXT", "null");
  for (const Case& c : cases) {
    SetSource(kRegion, c.text, c.type, c.input);
    EXPECT_EQ(RenderJson(NewHtmlText(), kRegion), c.want) << c.name;
  }
}

}  // namespace
}  // namespace muro::region::htmltext
