/*
 * Compares both halves of what BuildCondition produces, the SQL text and the ordered binds, for
 * PostgreSQL and Oracle. Col, Columns and Cond make the inputs; the table test runs its cases over
 * one shared set of columns with a new wrapper for each, and a separate test covers a search that
 * finds no column.
 */
#include "muro/pkg/region/report/condition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace muro::region::report {
namespace {

using Text = std::optional<std::string>;

// The id, name and source name are the same text, so a name in the expected SQL can be traced
// straight to its column. The column type is left alone; Columns sets it where a hidden column is
// wanted.
ColumnSettings Col(const char* name, const char* type, Text mask, bool searchable) {
  ColumnSettings c;
  c.id = name;
  c.name = name;
  c.source_name = name;
  c.data_type = type;
  c.format_mask = std::move(mask);
  c.searchable = searchable;
  return c;
}

std::vector<ColumnSettings> Columns() {
  // The quote in SAL's mask and the one in the last name test escaping: they must come out as
  // '999''99' and "a""b". HIRED is not searchable, so it must be missing from both search texts.
  std::vector<ColumnSettings> cols{Col("ENAME", "STRING", {}, true), Col("SAL", "NUMBER", "999'99", true),
                                   Col("HIRED", "DATE", "DD.MM.YYYY", false), Col("SECRET", "STRING", {}, true),
                                   Col("a\"b", "STRING", {}, true)};
  // Index 3 is SECRET, so the order of the list above matters. It stays searchable, which shows
  // that being hidden is enough to keep it out of a search, while a filter still reaches it.
  cols[3].col_type = "HIDDEN";
  return cols;
}

// Text arguments left empty stand for NULL, and the second value is NULL unless a date window
// needs its unit.
TemplateCondition Cond(const char* kind, const char* op, Text column, Text value1, Text value2 = {}) {
  TemplateCondition c;
  c.condition = kind;
  c.operator_ = op;
  c.column = std::move(column);
  c.value1 = std::move(value1);
  c.value2 = std::move(value2);
  return c;
}

TEST(ReportConditionTest, Table) {
  struct Case {
    const char* name;
    const char* dialect;
    TemplateCondition cond;
    std::string want;
    std::vector<Text> binds;
  };
  // Three predicates share $1, so a search binds its value once however many columns it covers.
  const std::string pg_search =
      "(strpos(lower(\"ENAME\"::text),lower($1)) > 0 OR strpos(lower(to_char(\"SAL\",'999''99')),lower($1)) > 0 OR "
      "strpos(lower(\"a\"\"b\"::text),lower($1)) > 0)";
  // Oracle takes ENAME without quotes and quotes only the name that needs it. There is no text
  // cast, and the placeholder is named.
  const std::string ora_search =
      "(instr(lower(ENAME),lower(:dovpar0)) > 0 OR instr(lower(to_char(SAL,'999''99')),lower(:dovpar0)) > 0 OR "
      "instr(lower(\"a\"\"b\"),lower(:dovpar0)) > 0)";
  // Where the expected SQL is empty, the expected binds are empty too. The reverse does not hold:
  // "IS NULL" has no value, and the Oracle window writes its number 3 into the text.
  const Case cases[] = {
      // Searchable columns that are not hidden, through their masks.
      {"search", "postgresql", Cond("SEARCH", "", {}, "x'"), pg_search, {"x'"}},
      {"search of NULL binds NULL", "postgresql", Cond("SEARCH", "", {}, {}), pg_search, {std::nullopt}},
      {"search oracle", "oracle", Cond("SEARCH", "", {}, {}), ora_search, {""}},
      {"quick search with a mask", "postgresql", Cond("QUICK_SEARCH", "EQUAL", "SAL", "1"),
       "lower(to_char(\"SAL\",'999''99')) like '%'||lower($1)||'%'", {"1"}},
      {"quick search", "postgresql", Cond("QUICK_SEARCH", "", "ENAME", "an"),
       "lower(\"ENAME\"::text) like '%'||lower($1)||'%'", {"an"}},
      {"quick search oracle is a filter", "oracle", Cond("QUICK_SEARCH", "CONTAINS", "ENAME", "an"),
       "lower(ENAME) like '%'||lower(:dovpar0)||'%'", {"an"}},
      {"quick search oracle without operator", "oracle", Cond("QUICK_SEARCH", "", "ENAME", "an"), "", {}},
      // Filters compare the column, never its mask.
      {"filter", "postgresql", Cond("FILTER", "EQUAL", "SAL", "5"), "\"SAL\"::numeric = $1", {"5"}},
      {"filter oracle", "oracle", Cond("FILTER", "EQUAL", "SAL", "5"), "SAL = :dovpar0", {"5"}},
      {"filter on a hidden column", "postgresql", Cond("FILTER", "IS NULL", "SECRET", {}), "\"SECRET\"::text is null",
       {}},
      {"highlight window", "postgresql", Cond("HIGHLIGHT", "IS IN THE LAST", "HIRED", "3", "D"),
       "\"HIRED\"::timestamptz between now() - ($1)::interval and now()", {"3 DAY"}},
      {"highlight window next", "postgresql", Cond("HIGHLIGHT", "IS NOT IN THE NEXT", "HIRED", "3", "MI"),
       "\"HIRED\"::timestamptz not between now() and now() + ($1)::interval", {"3 MINUTE"}},
      {"highlight window oracle", "oracle", Cond("HIGHLIGHT", "IS IN THE LAST", "HIRED", "3", "D"),
       "HIRED between sysdate - NUMTODSINTERVAL(3,'DAY') and sysdate", {}},
      {"window without unit", "postgresql", Cond("FILTER", "IS IN THE LAST", "HIRED", "3", {}), "", {}},
      {"unknown column", "postgresql", Cond("FILTER", "EQUAL", "ENAME\" or 1=1 --", "x"), "", {}},
      {"no column", "postgresql", Cond("FILTER", "EQUAL", {}, "x"), "", {}},
      {"grid kind", "postgresql", Cond("ROW", "", {}, "x"), "", {}},
      {"operator alias not mapped here", "postgresql", Cond("FILTER", "=", "SAL", "5"), "", {}},
  };
  // The lookup points into this vector, so it must outlive by_name and not be changed while the
  // cases run.
  const std::vector<ColumnSettings> cols = Columns();
  const ColumnsByName by_name(cols);
  for (const Case& c : cases) {
    // A new wrapper restarts the placeholder numbers, which lets each case expect $1 or :dovpar0.
    query::Wrapper w = query::Wrapper::NewWithDialect(c.dialect, "select 1", "src");
    EXPECT_EQ(BuildCondition(by_name, w, c.cond), c.want) << c.name;
    // Copied into optional texts so that a bound NULL and a bound empty text compare as different;
    // the search cases for the two dialects rely on this.
    std::vector<Text> binds;
    for (const auto& b : w.Build().binds) binds.push_back(b.value);
    EXPECT_EQ(binds, c.binds) << c.name;
  }
}

TEST(ReportConditionTest, SearchWithoutSearchableColumnsBindsNothing) {
  std::vector<ColumnSettings> cols{Col("ENAME", "STRING", {}, false)};
  query::Wrapper w = query::Wrapper::NewWrapper("select 1", "src");
  // The temporary lookup lives until the call returns, and the columns it points to live longer.
  EXPECT_EQ(BuildCondition(ColumnsByName(cols), w, Cond("SEARCH", "", {}, "x")), "");
  // Fails if Search binds its value before it knows that there is a column to search.
  EXPECT_TRUE(w.Build().binds.empty());
}

}  // namespace
}  // namespace muro::region::report
