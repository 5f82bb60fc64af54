// The query wrapper: a developer's SELECT statement becomes a sub-query with
// an alias, and the runtime adds its own select list, joins, filters,
// sorting, paging and row locking around it, collecting the bind values its
// additions need. The developer's text itself is never edited (only
// semicolons at its very end are dropped).
//
// Placeholders follow the dialect: "postgresql" numbers them "$n" after the
// values already in the list (the developer's first); "oracle" binds by name,
// ":dovpar<n>" with n the number of values before it. Paging asks for `limit`
// rows after skipping `offset` rows; the regions that page pass the page size
// plus one as the limit, so that an extra row tells them another page exists.
// PostgreSQL pages with LIMIT/OFFSET, Oracle with a row-number wrapper that
// adds a last column `dorv$rownum` (callers ignore it) and numbers the rows
// in the order the inner statement delivers them. Building touches no database and checks nothing: wrong SQL surfaces
// as the database's error when the text runs.
//
// A wrapper made by Wrap shares the bind list of the one it wraps, so the
// placeholders of both levels form one sequence, and it reads the inner
// wrapper as it is when built. Wrappers are move-only handles; they belong to
// the request thread that builds them (no locking).
//
//   Wrapper w = Wrapper::NewWrapper("select * from emp where dept = $1;", "src", {Bind::In("10")});
//   w.Select({"src.id", "src.name"}).Where("src.sal > " + w.Var("1000"));  // $2
//   w.Sort("src.name asc").Limit(page_size + 1).Offset(first_row);
//   Statement st = w.Build();
//   // st.sql: "select src.id,src.name from (\nselect * from emp where dept = $1\n) src
//   //          WHERE src.sal > $2 ORDER BY src.name asc LIMIT 11 OFFSET 20"
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/datasource/datasource.h"

namespace muro::query {

// A data source's SQL dialect: its type, "postgresql" or "oracle". Any other
// value builds plain text but gives no placeholders.
using Dialect = std::string;
inline constexpr std::string_view kPostgreSQL = "postgresql";
inline constexpr std::string_view kOracle = "oracle";

// The kind of a join; the system uses only "LEFT".
using JoinOption = std::string;
inline constexpr std::string_view kLeftJoin = "LEFT";

// A built statement: its text and the bind values in placeholder order.
struct Statement {
  std::string sql;
  std::vector<common::datasource::Bind> binds;
};

class Wrapper {
 public:
  // A wrapper in `dialect` over `source` (every ";" at its very end removed)
  // with alias `alias`. `binds` are the developer's query's values: positional
  // for PostgreSQL, named for Oracle.
  static Wrapper NewWithDialect(std::string_view dialect, std::string_view source, std::string alias,
                                std::vector<common::datasource::Bind> binds = {});
  // NewWithDialect with "postgresql".
  static Wrapper NewWrapper(std::string_view source, std::string alias,
                            std::vector<common::datasource::Bind> binds = {});

  Wrapper(Wrapper&&) noexcept = default;
  Wrapper& operator=(Wrapper&&) noexcept = default;
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;
  ~Wrapper();

  const Dialect& GetDialect() const;

  // Appends expressions to the select list.
  Wrapper& Select(std::initializer_list<std::string_view> expressions);
  Wrapper& Select(std::span<const std::string> expressions);
  // Appends one filter; filters are joined with AND.
  Wrapper& Where(std::string expression);
  // Appends one ORDER BY entry ("src.name asc").
  Wrapper& Sort(std::string entry);
  // Appends one join: its kind, the joined table with its alias, and the ON
  // expressions (joined with AND; none gives no ON part).
  Wrapper& Join(JoinOption kind, std::string table, std::vector<std::string> expressions = {});
  // Row limit (0: none) and rows to skip (0: none).
  Wrapper& Limit(int64_t n);
  Wrapper& Offset(int64_t n);
  // Locks the selected rows without waiting (FOR UPDATE NOWAIT, after the
  // paging).
  Wrapper& ForUpdate(bool lock);

  // A new wrapper selecting from this one (between brackets, with `alias`),
  // in the same dialect and sharing this wrapper's bind list. The new one
  // keeps this one's state alive and builds it as it stands at that time, so
  // later changes to this wrapper show in the outer text.
  Wrapper Wrap(std::string alias) const;

  // Registers one bind value and returns the placeholder to put into an
  // expression: "$<list length after the append>" for PostgreSQL,
  // ":dovpar<list length before the append>" (a named value) for Oracle,
  // the empty text (nothing registered) for any other dialect.
  std::string Var(common::datasource::Text value);

  // The text and the shared bind list. Changes nothing: building twice gives
  // the same statement.
  Statement Build() const;

 private:
  struct State;
  explicit Wrapper(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// One column of a query's result.
struct ColumnDescription {
  std::string name;
  std::string type_name;  // the database's type name, upper case ("INT4", "VARCHAR2")

  friend bool operator==(const ColumnDescription&, const ColumnDescription&) = default;
};

// The columns of `query`'s result, in result order, learned without fetching
// a row: the query runs as "select * from (\n<query>\n) src WHERE 1=0" (the
// same text in both dialects) on `tx` with `binds`. The database's error
// (a syntax error, a missing bind value) is returned unchanged.
common::Result<std::vector<ColumnDescription>> GetColumnDescriptions(
    const common::Context& ctx, common::datasource::Tx& tx, std::string_view query,
    std::vector<common::datasource::Bind> binds);

}  // namespace muro::query
