// Composes the repository's SQL statements from pieces, for the statements
// that depend on the request (optional filters and columns, tables named by
// the property dictionary). Fixed statements are literal texts elsewhere.
//
// Values are registered as arguments while the pieces are written: `Add`
// (or `Equal`, `Values`) returns a marker text "$0", "$1"... that the caller
// writes into its own expression. `Build` renumbers the markers in the order
// they stand in the final text ("$1", "$2"... for PostgreSQL) and returns the
// matching argument list; a marker written twice gives two placeholders and
// two copies of its value, and a value that is itself a SelectBuilder becomes
// a sub-query in place. A literal dollar sign in a fragment is written "$$".
//
// Table and column names go into the text exactly as given: they must come
// from this program, never from a request. Only values are bound.
//
// Injection markers name the positions after each part of a statement
// (0 before the statement; select: 1 select list, 2 FROM, 3 joins, 4 WHERE,
// 5 GROUP BY/HAVING, 6 ORDER BY, 7 LIMIT/OFFSET; insert: 1 INTO table,
// 2 columns, 3 VALUES; update: 1 UPDATE table, 2 SET, 3 WHERE; delete:
// 1 DELETE FROM table, 2 WHERE). Each filling step moves the builder's
// marker after its part, and `SQL` adds a fragment at the current marker.
//
// Thread-safety: a builder is used by one thread; a built statement is a
// plain value.
//
//   qip::SelectBuilder b;
//   b.Select({"c.id", "c.name"}).From({"app.t_components c"});
//   b.Where({fmt::format("lower(c.name) like lower('%'||{}||'%')", b.args->Add("ab"))});
//   b.OrderBy({"c.name"}, "DESC").SQL("nulls last");
//   qip::Statement st = b.Build();   // st.sql, st.args go to the pool
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/pg/result.h"

namespace dorv::qip {

class SelectBuilder;

// A registered value: a bound parameter or a sub-query.
using Value = std::variant<common::pg::Param, std::shared_ptr<const SelectBuilder>>;

// A finished statement: its text with "$1".. placeholders and their values.
struct Statement {
  std::string sql;
  std::vector<common::pg::Param> args;
};

// The values registered so far, in registration order.
class Args {
 public:
  // Appends `v` and returns its marker text: "$" and its 0-based index.
  std::string Add(Value v);

  // Copies `sql` with each marker replaced by the next placeholder number
  // after `initial` (whose values come first in the result). "$$" gives
  // "$"; "$" not followed by a digit stays; a marker beyond the registered
  // values is dropped and adds no argument.
  Statement Compile(std::string_view sql, std::vector<common::pg::Param> initial = {}) const;

  const std::vector<Value>& values() const { return args_; }

 private:
  std::vector<Value> args_;
};

// Writes conditions whose values go to `args`.
struct Cond {
  std::shared_ptr<Args> args;

  // Registers `value` and returns "FIELD = MARKER".
  std::string Equal(std::string_view field, Value value);
};

using InjectionMarker = int;

// Fragments written at given positions of a statement.
struct Injection {
  std::map<InjectionMarker, std::vector<std::string>> marker_sqls;

  // The marker's fragments joined by blanks: after a blank when `out` is not
  // empty, else followed by one. Nothing for a marker without fragments.
  void WriteTo(std::string& out, InjectionMarker marker) const;
};

// A text ("LEFT" and the like) written before " JOIN ".
using JoinOption = std::string;

class SelectBuilder : public Cond {
 public:
  SelectBuilder();

  SelectBuilder& Distinct();
  SelectBuilder& Select(std::vector<std::string> cols);
  SelectBuilder& From(std::vector<std::string> tables);
  SelectBuilder& Join(JoinOption option, std::string table, std::vector<std::string> exprs = {});
  SelectBuilder& Where(std::vector<std::string> exprs);
  SelectBuilder& GroupBy(std::vector<std::string> cols);
  SelectBuilder& Having(std::vector<std::string> exprs);
  // `order` ("DESC" and the like) is written after the columns.
  SelectBuilder& OrderBy(std::vector<std::string> cols, std::string order = "");
  SelectBuilder& Limit(int64_t limit);
  SelectBuilder& Offset(int64_t offset);
  // Adds a fragment at the current injection marker.
  SelectBuilder& SQL(std::string fragment);

  Statement Build(std::vector<common::pg::Param> initial = {}) const;

  bool distinct = false;
  std::vector<std::string> tables;
  std::vector<std::string> select_cols;
  std::vector<JoinOption> join_options;
  std::vector<std::string> join_tables;
  std::vector<std::vector<std::string>> join_exprs;
  std::vector<std::string> where_exprs;
  std::vector<std::string> having_exprs;
  std::vector<std::string> group_by_cols;
  std::vector<std::string> order_by_cols;
  std::string order;
  int64_t limit = -1;   // -1: none
  int64_t offset = -1;  // -1: none
  std::string for_what;  // not written by Build
  Injection injection;
  InjectionMarker marker = 0;
};

class InsertBuilder {
 public:
  InsertBuilder();

  InsertBuilder& Into(std::string table);
  InsertBuilder& Columns(std::vector<std::string> cols);
  // Registers each value; their markers become the single row of values.
  InsertBuilder& Values(std::vector<Value> values);
  InsertBuilder& SQL(std::string fragment);

  Statement Build(std::vector<common::pg::Param> initial = {}) const;

  std::string verb = "INSERT";
  std::string table;
  std::vector<std::string> cols;
  std::vector<std::string> values;
  std::shared_ptr<Args> args;
  Injection injection;
  InjectionMarker marker = 0;
};

class UpdateBuilder : public Cond {
 public:
  UpdateBuilder();

  UpdateBuilder& Table(std::string table);
  // Adds the assignment Equal(field, value).
  UpdateBuilder& Set(std::string_view field, Value value);
  // Adds the assignment `field = CURRENT_TIMESTAMP`.
  UpdateBuilder& SetNow(std::string_view field);
  UpdateBuilder& Where(std::vector<std::string> exprs);
  UpdateBuilder& SQL(std::string fragment);

  Statement Build(std::vector<common::pg::Param> initial = {}) const;

  std::string table;
  std::vector<std::string> assignments;
  std::vector<std::string> where_exprs;
  Injection injection;
  InjectionMarker marker = 0;
};

class DeleteBuilder : public Cond {
 public:
  DeleteBuilder();

  DeleteBuilder& From(std::string table);
  DeleteBuilder& Where(std::vector<std::string> exprs);
  DeleteBuilder& SQL(std::string fragment);

  Statement Build(std::vector<common::pg::Param> initial = {}) const;

  std::string table;
  std::vector<std::string> where_exprs;
  Injection injection;
  InjectionMarker marker = 0;
};

}  // namespace dorv::qip
