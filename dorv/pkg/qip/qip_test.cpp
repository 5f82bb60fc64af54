/*
 * Checks the builders and Args::Compile by comparing finished text and arguments exactly, without
 * a database. The first test runs a table of cases that each fill a builder and name the expected
 * statement; together they cover numbering, sub-queries, dollar handling and the injection
 * positions of the four builders. The second drives Args directly with more values than the
 * prepared marker texts. Spaces count in the comparisons, so a change in how clauses are joined
 * shows up here.
 */
#include "dorv/pkg/qip/qip.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorv::qip {
namespace {

using common::pg::Param;

// One expected statement. `build` is a function, so the builder is created, filled and built when
// the loop reaches the case, and shares no state with the others.
struct Case {
  std::string name;
  std::function<Statement()> build;
  std::string sql;
  std::vector<Param> args;
};

TEST(QipTest, Build) {
  const Case cases[] = {
      {"one condition, no limit",
       [] {
         SelectBuilder b;
         b.Select({"a", "b"}).From({"t"});
         b.Where({"x = " + b.args->Add("5")});
         return b.Build();
       },
       "SELECT a, b FROM t WHERE x = $1", {"5"}},
      {"placeholders follow the text, not the registration",
       [] {
         SelectBuilder b;
         // Registered as A then B but written as B then A: the text holds "$1" before "$0", and
         // the arguments come out as B, A.
         const std::string a = b.args->Add("A");
         const std::string bv = b.args->Add("B");
         b.Select({"*"}).From({"t"}).Where({"p = " + bv, "q = " + a});
         return b.Build();
       },
       "SELECT * FROM t WHERE p = $1 AND q = $2", {"B", "A"}},
      {"a marker written twice gives two placeholders",
       [] {
         SelectBuilder b;
         const std::string m = b.args->Add("7");
         b.Select({"*"}).From({"t"}).Where({"p = " + m + " or q = " + m});
         return b.Build();
       },
       "SELECT * FROM t WHERE p = $1 or q = $2", {"7", "7"}},
      {"limit 0 is written",
       [] { return SelectBuilder().Select({"a"}).From({"t"}).Limit(0).Build(); }, "SELECT a FROM t LIMIT 0", {}},
      {"offset without a limit, and no fragment at 7",
       [] { return SelectBuilder().Select({"a"}).From({"t"}).Offset(10).SQL("for update").Build(); },
       "SELECT a FROM t OFFSET 10", {}},
      {"limit, offset and a fragment at 7",
       [] { return SelectBuilder().Select({"a"}).From({"t"}).Limit(5).Offset(10).SQL("for update").Build(); },
       "SELECT a FROM t LIMIT 5 OFFSET 10 for update", {}},
      {"nulls last after the order",
       [] { return SelectBuilder().Select({"c.name"}).From({"c"}).OrderBy({"c.name"}, "DESC").SQL("nulls last").Build(); },
       "SELECT c.name FROM c ORDER BY c.name DESC nulls last", {}},
      {"dollar texts: $$, $x, a marker beyond the values, a final $",
       [] {
         // The markers are written by hand here. "$1" is the 0-based index of the second value, so
         // "2" becomes the first placeholder, and "1", which no marker names, is absent from the
         // arguments. "$7" vanishes and leaves two blanks before AND.
         SelectBuilder b;
         b.args->Add("1");
         b.args->Add("2");
         b.Select({"'$$'", "'$x'"}).From({"t"}).Where({"a = $1", "b = $7", "c = '$'"});
         return b.Build();
       },
       "SELECT '$', '$x' FROM t WHERE a = $1 AND b =  AND c = '$'", {"2"}},
      {"a text ending in $", [] { return SelectBuilder().Select({"a"}).From({"$"}).Build(); }, "SELECT a FROM $", {}},
      {"a sub-query continues the numbering",
       [] {
         // The sub-query has its own Args, in which K is marker 0, just as X is marker 0 in the
         // outer one. Each text is resolved against its own list, while the placeholders run on: X
         // is 1, K is 2, Z is 3.
         auto sub = std::make_shared<SelectBuilder>();
         sub->Select({"id"}).From({"u"});
         sub->Where({sub->Equal("kind", "K")});
         SelectBuilder b;
         const std::string before = b.args->Add("X");
         const std::string in = b.args->Add(std::shared_ptr<const SelectBuilder>(sub));
         b.Select({"*"}).From({"t"}).Where({"name = " + before, "id in (" + in + ")", b.Equal("z", "Z")});
         return b.Build();
       },
       "SELECT * FROM t WHERE name = $1 AND id in (SELECT id FROM u WHERE kind = $2) AND z = $3", {"X", "K", "Z"}},
      {"the initial arguments come first",
       [] {
         SelectBuilder b;
         b.Select({"a"}).From({"t"}).Where({b.Equal("x", std::nullopt)});
         // "first" already takes placeholder 1, so x gets 2. The std::nullopt is passed on as an
         // argument and not written into the text.
         return b.Build({"first"});
       },
       "SELECT a FROM t WHERE x = $2", {"first", std::nullopt}},
      {"joins, group by, having, distinct",
       [] {
         SelectBuilder b;
         b.Distinct().Select({"a.x", "count(*)"}).From({"a"});
         // An empty option gives a plain JOIN, and the omitted expressions leave out ON.
         b.Join("LEFT", "b", {"b.id = a.id", "b.k = 1"}).Join("", "c");
         b.GroupBy({"a.x"}).Having({"count(*) > 1"});
         return b.Build();
       },
       "SELECT DISTINCT a.x, count(*) FROM a LEFT JOIN b ON b.id = a.id AND b.k = 1 JOIN c GROUP BY a.x "
       "HAVING count(*) > 1",
       {}},
      {"select markers 0 to 7",
       [] {
         SelectBuilder b;
         // SQL before any filling step lands at marker 0, ahead of the verb; after that, each
         // fragment follows the part filled just before it.
         b.SQL("m0").Select({"a"}).SQL("m1").From({"t"}).SQL("m2").Join("", "u").SQL("m3");
         b.Where({"w"}).SQL("m4").GroupBy({"g"}).SQL("m5").OrderBy({"o"}).SQL("m6").Limit(1).SQL("m7");
         return b.Build();
       },
       "m0 SELECT a m1 FROM t m2 JOIN u m3 WHERE w m4 GROUP BY g m5 ORDER BY o m6 LIMIT 1 m7", {}},
      {"two fragments at one marker",
       [] { return SelectBuilder().Select({"a"}).From({"t"}).SQL("x").SQL("y").Build(); }, "SELECT a FROM t x y", {}},
      {"a marker whose part is missing writes nothing",
       [] { return SelectBuilder().Select({"a"}).From({"t"}).Where({}).SQL("m4").Build(); }, "SELECT a FROM t", {}},
      {"insert markers 0 to 3",
       [] {
         InsertBuilder b;
         // The fragments sit between the parts without disturbing the numbering, since they hold
         // no markers.
         b.SQL("m0").Into("t").SQL("m1").Columns({"a", "b"}).SQL("m2").Values({"1", std::nullopt}).SQL("m3");
         return b.Build();
       },
       "m0 INSERT INTO t m1 (a, b) m2 VALUES ($1, $2) m3", {"1", std::nullopt}},
      {"insert without columns, values replaced",
       [] { return InsertBuilder().Into("t").Values({"1"}).Values({"2", "3"}).Build(); },
       "INSERT INTO t VALUES ($1, $2)", {"2", "3"}},
      {"update markers 0 to 3",
       [] {
         UpdateBuilder b;
         // Both assignments come before m2: the fragment belongs to the end of the SET list, not
         // to a single Set call. The condition's value is numbered last because WHERE stands last.
         b.SQL("m0").Table("t").SQL("m1").Set("a", "1").Set("b", "2").SQL("m2");
         b.Where({b.Equal("id", "9")}).SQL("m3");
         return b.Build();
       },
       "m0 UPDATE t m1 SET a = $1, b = $2 m2 WHERE id = $3 m3", {"1", "2", "9"}},
      {"delete markers 0 to 2",
       [] {
         DeleteBuilder b;
         b.SQL("m0").From("t").SQL("m1");
         b.Where({b.Equal("id", "9")}).SQL("m2");
         return b.Build();
       },
       "m0 DELETE FROM t m1 WHERE id = $1 m2", {"9"}},
      {"delete without a condition", [] { return DeleteBuilder().From("t").Build(); }, "DELETE FROM t", {}},
  };
  for (const Case& c : cases) {
    // Built once, so that text and arguments are checked on the same statement; the case name in
    // the message tells which entry failed.
    Statement st = c.build();
    EXPECT_EQ(st.sql, c.sql) << c.name;
    EXPECT_EQ(st.args, c.args) << c.name;
  }
}

TEST(QipTest, MarkerTexts) {
  Args args;
  // 70 passes the 64 prepared texts, so indexes 64 to 69 check that the formatted ones look the
  // same.
  for (int i = 0; i < 70; ++i) EXPECT_EQ(args.Add(std::to_string(i)), "$" + std::to_string(i));
  // Placeholders beyond 64 are formatted as well, and huge indexes are dropped.
  Statement st = args.Compile("$69 $0 $99999999999999999999999");
  // Marker 69 stands first and becomes placeholder 1. The long index is dropped with all its
  // digits, leaving the blank before it and adding no argument.
  EXPECT_EQ(st.sql, "$1 $2 ");
  EXPECT_EQ(st.args, (std::vector<Param>{"69", "0"}));
}

}  // namespace
}  // namespace dorv::qip
