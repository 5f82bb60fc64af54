/*
 * Checks which bind names are found in Oracle code and how names, found or given, are matched with
 * session values.
 */
#include "muro/pkg/sql/query/bind_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace muro::query {
namespace {

using common::datasource::Bind;

TEST(OracleBindNamesTest, DistinctNamesInOrder) {
  struct Case {
    const char* name;
    std::string_view code;
    std::vector<std::string> want;
  } cases[] = {
      {"repeated bind", "select :B, :A, :B from dual", {"B", "A"}},
      {"case kept", "begin :P1 := :p1 || :P1; end;", {"P1", "p1"}},
      {"binds hidden by quotes and comments", "select ':X', \":Y\" /* :Z */ from dual -- :W", {}},
      {"dollar quotes are not Oracle's", "select '$$' || :A || $$ :B $$ from dual", {"A", "B"}},
  };
  // Names differing in case count separately: ":P1 := :p1 || :P1" gives P1 and p1. In "$$ :B $$"
  // the B is found, as only PostgreSQL would read that as a quoted text.
  for (const auto& c : cases) EXPECT_EQ(OracleBindNames(c.code), c.want) << c.name;
}

TEST(NamedBindsTest, SessionValueOrEmptyText) {
  // std::less<> lets find take the string_view without building a string.
  const std::map<std::string, std::string, std::less<>> session = {{"P1", "one"}, {"P2", ""}};
  const ValueLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = session.find(name);
    if (it == session.end()) return std::nullopt;
    return it->second;
  };
  const std::vector<std::string> names = {"P1", "p1", "P2"};
  const std::vector<Bind> binds = NamedBinds(names, lookup);
  struct Want {
    const char* name;
    const char* value;
  } want[] = {
      {"P1", "one"},
      {"p1", ""},  // no such value: names match exactly
      {"P2", ""},
  };
  // Fatal on a mismatch, because the loop indexes `want` by the size of `binds`.
  ASSERT_EQ(binds.size(), std::size(want));
  for (size_t i = 0; i < binds.size(); ++i) {
    EXPECT_EQ(binds[i].name, want[i].name);
    EXPECT_EQ(binds[i].dir, Bind::Dir::kIn) << want[i].name;
    // Missing p1 and empty P2 must both carry a present, empty value.
    ASSERT_TRUE(binds[i].value.has_value()) << want[i].name;
    EXPECT_EQ(*binds[i].value, want[i].value) << want[i].name;
  }
}

}  // namespace
}  // namespace muro::query
