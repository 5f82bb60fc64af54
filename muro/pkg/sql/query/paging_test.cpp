/*
 * Compares the SQL built by PageInOrder for both dialects and checks that wrapping a statement
 * keeps its binds.
 */
#include "muro/pkg/sql/query/paging.h"

#include <gtest/gtest.h>

#include <string>

namespace muro::query {
namespace {

struct PagingCase {
  const char* name;
  const char* dialect;
  int64_t limit;
  int64_t offset;
  std::string want;
};

TEST(PageInOrderTest, Texts) {
  // Opens the two outer levels, p for the window and a for the numbering; the expected texts close
  // them after the ordered statement.
  const std::string ora_head = "select * from (\nselect a.*,rownum dorv$rownum from (\n";
  const std::string inner = "select src.x from (\nselect x from t where y = :y\n) src ORDER BY src.x DESC";
  const PagingCase cases[] = {
      // Oracle numbers the ordered rows, then keeps a window of them.
      {"oracle page", "oracle", 11, 20, ora_head + inner + "\n) a\n) p WHERE dorv$rownum between 21 and 31"},
      {"oracle first page", "oracle", 11, 0, ora_head + inner + "\n) a\n) p WHERE dorv$rownum <= 11"},
      {"oracle rows after an offset", "oracle", 0, 5, ora_head + inner + "\n) a\n) p WHERE dorv$rownum > 5"},
      // Without a bound the statement stays as it is.
      {"oracle unpaged", "oracle", 0, 0, inner},
      {"oracle negative bounds", "oracle", -1, -3, inner},
      // PostgreSQL keeps its LIMIT and OFFSET, which follow the ORDER BY.
      {"postgresql page", "postgresql", 11, 20, inner + " LIMIT 11 OFFSET 20"},
  };
  for (const PagingCase& c : cases) {
    // Built anew for each case, since PageInOrder takes the wrapper over by move.
    Wrapper w = Wrapper::NewWithDialect(c.dialect, "select x from t where y = :y", "src");
    w.Select({"src.x"}).Sort("src.x DESC");
    Wrapper paged = PageInOrder(std::move(w), c.limit, c.offset);
    EXPECT_EQ(paged.Build().sql, c.want) << c.name;
  }
}

TEST(PageInOrderTest, OracleKeepsTheBindList) {
  Wrapper w = Wrapper::NewWithDialect("oracle", "select x from t where y = :y", "src",
                                      {common::datasource::Bind::Named("y", "1")});
  w.Select({"src.x"});
  // Var adds a second bind, dovpar1, after the given "y" and returns the text that stands for it
  // in the condition.
  w.Where("src.x = " + w.Var("2"));
  Wrapper paged = PageInOrder(std::move(w), 3, 0);
  Statement st = paged.Build();
  // Still two: the limit 3 is written into the SQL as a number, so paging adds no bind, and both
  // earlier ones must pass through the two new levels in order.
  ASSERT_EQ(st.binds.size(), 2u);
  EXPECT_EQ(st.binds[0].name, "y");
  EXPECT_EQ(st.binds[1].name, "dovpar1");
}

}  // namespace
}  // namespace muro::query
