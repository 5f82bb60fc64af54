/*
 * Checks the pairs a column statistics region returns, its null body for no rows and its error for
 * a wrong number of columns. Each case replaces the query and the inputs of the same region.
 */
#include "muro/pkg/region/colstat/colstat.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::colstat {
namespace {

constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c2";

class ColStatTest : public muro::testing::RenderTest {};

TEST_F(ColStatTest, Rows) {
  // With P1_MIN at 2 the first query drops a (1), keeps b, whose NULL counts as 9, and keeps c
  // (3). The value is bound as $1, so the query casts it to int.
  session_.Put("P1_MIN", "2");
  struct Case {
    const char* name;
    const char* sql;
    const char* input;
    const char* want;
  } cases[] = {
      {"label and value per row", "$$select l, v from (values ('a', 1), ('b', null), ('c', 3)) t(l, v) "
                                  "where coalesce(v, 9) >= $1::int$$",
       "'{P1_MIN}'", R"({"body":[{"label":"b","value":null},{"label":"c","value":"3"}]})"},
      {"no rows", "$$select 1, 2 where false$$", "null", R"({"body":null})"},
      {"three columns", "$$select 1, 2, 3$$", "null", "error: sql: expected 3 destination arguments in Scan, not 2"},
  };
  AddRegion(kRegion, "stats", "COLSTAT", "'select 1, 2'");
  for (const Case& c : cases) {
    SetSource(kRegion, c.sql, "null", c.input);
    EXPECT_EQ(RenderJson(NewColStat(), kRegion), c.want) << c.name;
  }
}

}  // namespace
}  // namespace muro::region::colstat
