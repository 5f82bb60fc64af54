/*
 * Checks column filling and link checking with tables of inputs and expected results. Neither
 * needs a request, session or database, so the functions are called directly; FillLink and
 * FillText are not exercised here.
 */
#include "muro/pkg/component/data_text.h"

#include <gtest/gtest.h>

namespace muro::component {
namespace {

TEST(FillColumnsTest, ReplacesColumnsEscapedForTheirPlace) {
  const std::vector<std::string> names = {"ID", "NAME", "a-b"};
  // Values pair with names by index. The NAME value mixes markup, a substitution string, a space,
  // "/" and "?", so one value shows both escapings: "<" becomes "&lt;" in HTML and "%3C" in a
  // link.
  const std::vector<std::string> texts = {"7", "<b>&SESSION. x/y?", "z"};
  struct Case {
    const char* name;
    const char* tmpl;
    TemplateKind kind;
    const char* want;
  } cases[] = {
      {"html value escaped, not substituted", "<i>#NAME#</i>", TemplateKind::kHtml,
       "<i>&lt;b&gt;&amp;SESSION. x/y?</i>"},
      {"link value percent-encoded", "/content/3?id=#ID#&n=#NAME#", TemplateKind::kLink,
       "/content/3?id=7&n=%3Cb%3E%26SESSION.%20x%2Fy%3F"},
      {"unknown name stays", "#NOPE##ID#", TemplateKind::kLink, "#NOPE#7"},
      {"names are case-sensitive", "#id#", TemplateKind::kHtml, "#id#"},
      {"dash in a name", "#a-b#", TemplateKind::kHtml, "z"},
      {"lone hashes", "# #ID", TemplateKind::kHtml, "# #ID"},
      {"name of 51 characters is no reference", "#AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA#",
       TemplateKind::kHtml, "#AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA#"},
      {"empty template", "", TemplateKind::kLink, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FillColumns(c.tmpl, names, texts, c.kind), c.want) << c.name;
}

TEST(SafeLinkTest, KeepsOnlyWebAndRelativeTargets) {
  struct Case {
    const char* href;
    bool want;
  } cases[] = {
      {"", true},
      {"https://example.org/a", true},
      {"HTTP://example.org", true},
      {"/content/5?id=1", true},
      {"page?x=a:b", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"//evil.example", false},
      {"/\\evil.example", false},
  };
  // The upper-case and mixed-case rows rely on SafeLink lowering the text first, and "page?x=a:b"
  // on the colon coming after the "?".
  for (const Case& c : cases) EXPECT_EQ(SafeLink(c.href), c.want) << c.href;
}

}  // namespace
}  // namespace muro::component
