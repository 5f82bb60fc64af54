#include "muro/pkg/region/tabular/tabular.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace muro::region::tabular {
namespace {

// The paging the table and the report share, and the one rule in which
// they part: a page size that is set but not positive.
TEST(TabularTest, CutPage) {
  constexpr NonPositiveLimit kAll = NonPositiveLimit::kAllRows;
  constexpr NonPositiveLimit kAsWritten = NonPositiveLimit::kAsWritten;
  struct Case {
    const char* name;
    size_t rows, per_record;
    std::optional<int64_t> limit;
    int64_t offset;
    NonPositiveLimit rule;
    std::optional<int64_t> read;  // RowsToRead
    size_t kept;
    const char* next;
    const char* prev;
    const char* current;
  };
  const Case cases[] = {
      // The record beyond the page goes, and says there is a next page.
      {"look-ahead dropped", 3, 1, 2, 0, kAll, 3, 2, "2", "", "1 - 2"},
      {"last page", 1, 1, 2, 4, kAsWritten, 3, 1, "", "2", "5 - 5"},
      // A record of COLVAL is one row per shown column.
      {"rows per record", 6, 2, 2, 2, kAll, 3, 4, "4", "0", "3 - 4"},
      {"nothing on a later page", 0, 1, 10, 20, kAll, 11, 0, "", "10", ""},
      {"no size", 5, 1, std::nullopt, 0, kAsWritten, std::nullopt, 5, "", "", "1 - 5"},
      // A size of 0: every record for the report, a page of none for the
      // table.
      {"zero size, all rows", 4, 1, 0, 0, kAll, std::nullopt, 4, "", "", "1 - 4"},
      {"zero size as written", 1, 1, 0, 3, kAsWritten, 1, 0, "3", "3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RowsToRead(c.limit, c.rule), c.read) << c.name;
    Page page = CutPage(c.rows, c.per_record, c.limit, c.offset, c.rule);
    EXPECT_EQ(page.rows, c.kept) << c.name;
    EXPECT_EQ(page.links.next, c.next) << c.name;
    EXPECT_EQ(page.links.prev, c.prev) << c.name;
    EXPECT_EQ(page.links.current, c.current) << c.name;
  }
}

}  // namespace
}  // namespace muro::region::tabular
