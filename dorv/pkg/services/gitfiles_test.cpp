/*
 * Covers the pure text functions behind component files, so nothing here needs a database or a
 * work tree: parsing a script's header, splitting a file name, shaping a component's data and
 * printing a duration. All but the duration test loop over a local table, and a new case is a new
 * row. The tests share no state and can run in any order.
 */
#include "dorv/pkg/services/gitfiles.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/status_matchers.h"

namespace dorv::services {
namespace {

TEST(InitHeaderTest, ReadsTheHeaderLines) {
  struct Case {
    const char* name;
    const char* script;
    // Rows fill this in the order version, name, id, type, subtype; a script without a subtype
    // line expects an empty string there.
    SqlHeader want;
  };
  const Case cases[] = {
      {"with a subtype",
       "-- DORV_VERSION: 6.5.1\n-- NAME: Orders\n-- ID: 12\n-- TYPE: PAGE\n-- SUBTYPE: NORMAL\ninsert ...",
       {"6.5.1", "Orders", "12", "PAGE", "NORMAL"}},
      {"without a subtype line",
       "-- DORV_VERSION: 6.5\n-- NAME: Menu\n-- ID: 3\n-- TYPE: LIST_ITEM\ncall list.x();",
       {"6.5", "Menu", "3", "LIST_ITEM", ""}},
      {"trailing blanks of the name are kept",
       "-- DORV_VERSION: 1\n-- NAME: a b  \n-- ID: 0a-f\n-- TYPE: APP_ITEM\n",
       {"1", "a b  ", "0a-f", "APP_ITEM", ""}},
      {"any spacing after the colons, anywhere in the text",
       "set x;\n-- DORV_VERSION:6.5\n-- NAME:N\n-- ID:7\n-- TYPE:LIST",
       {"6.5", "N", "7", "LIST", ""}},
  };
  for (const Case& c : cases) {
    auto h = InitHeader(c.script);
    // Stops the whole test on a parse failure, because the lines below dereference the result;
    // later rows are then not tried.
    ASSERT_OK(h) << c.name;
    EXPECT_EQ(h->dorv_version, c.want.dorv_version) << c.name;
    EXPECT_EQ(h->name, c.want.name) << c.name;
    EXPECT_EQ(h->id, c.want.id) << c.name;
    EXPECT_EQ(h->type, c.want.type) << c.name;
    EXPECT_EQ(h->subtype, c.want.subtype) << c.name;
  }
}

// The id "ABC" is refused while "0a-f" passes in the test above, so letter case matters in an id.
TEST(InitHeaderTest, RefusesTextsWithoutTheHeader) {
  const char* cases[] = {
      "-- DORV_VERSION: 6.5\n-- NAME: x\n-- ID: 12\n",           // no TYPE line
      "-- DORV_VERSION: 6.5\n-- NAME: x\n-- ID: ABC\n-- TYPE: PAGE",  // capital id
      "",
  };
  for (const char* script : cases) {
    // One text stands for every cause, so callers cannot learn from it which header line was
    // missing or malformed.
    EXPECT_ERROR_TEXT(InitHeader(script), "file has incorrect header format") << script;
  }
}

TEST(FileNameTest, SplitsAtExactlyOnePoint) {
  struct Case {
    const char* name;
    const char* id;
    const char* type;
  };
  const Case cases[] = {
      {"5.PAGE", "5", "PAGE"},
      {"a.b.PAGE", "a.b.PAGE", ""},  // two points: no type
      {"README", "README", ""},
      {".PAGE", "", "PAGE"},  // empty id: the status skips it
  };
  for (const Case& c : cases) {
    // For ".PAGE" the point is at index 0, so the id is the empty text before it and the type is
    // what follows.
    auto [id, type] = GetIdAndTypeFromFilename(c.name);
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
}

TEST(RepoFileDataTest, ShowsPageNamesWithOnePointSplit) {
  struct Case {
    const char* type;
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"PAGE", "Orders.Edit", "Orders - Edit"},
      {"PAGE", "a.b.c", "a.b.c"},        // two points stay
      {"LIST", "Orders.Edit", "Orders.Edit"},  // other types stay
      {"PAGE", "Orders", "Orders"},
  };
  for (const Case& c : cases) {
    app::ExportComponent e{.type = c.type, .id = "12", .name = c.name, .author = "DEV", .date = "01.02.2026 03:04:05",
                           .folder = std::nullopt, .subtype = std::nullopt};
    auto d = ExportComponentToRepoFileData(e);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->data.name, c.shown) << c.type << " " << c.name;
    // The component's own type lands in `component`, while its subtype lands in `data.type`; the
    // two are easily confused.
    EXPECT_EQ(d->component, c.type);
    EXPECT_EQ(d->data.editor, "DEV");
    EXPECT_EQ(d->data.type, "");  // a NULL subtype
  }
  EXPECT_FALSE(ExportComponentToRepoFileData(std::nullopt).has_value());
}

// The unit is the largest one that the duration reaches: 12500ns is at least 1µs but under 1ms, so
// it is divided by 1000 and printed as 12.5, without trailing zeros.
TEST(DurationTextTest, PicksTheUnit) {
  using namespace std::chrono_literals;
  EXPECT_EQ(DurationText(850ns), "850ns");
  EXPECT_EQ(DurationText(12500ns), "12.5µs");
  EXPECT_EQ(DurationText(1500us), "1.5ms");
  EXPECT_EQ(DurationText(2250ms), "2.25s");
}

}  // namespace
}  // namespace dorv::services
