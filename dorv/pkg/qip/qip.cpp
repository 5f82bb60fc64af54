/*
 * Turns collected statement pieces into PostgreSQL text and a matching argument list, in two
 * passes. The filling calls append to a builder's lists, move its injection marker and register
 * values in its Args, which answers with 0-based marker texts. Build then writes the clauses in
 * SQL order, whatever order they were filled in, and hands the text to Args::Compile, which
 * numbers the placeholders and calls Build again for a sub-query. Build is const and copies the
 * parameters, so a builder can be built repeatedly. Copies of one builder share the same Args
 * through its shared_ptr.
 */
#include "dorv/pkg/qip/qip.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace dorv::qip {
namespace {

using common::pg::Param;

constexpr size_t kPreparedMarkers = 64;

// "$0" to "$63", made once.
const std::array<std::string, kPreparedMarkers>& PreparedMarkers() {
  // Initialising a function-local static is thread-safe, so builders on different threads can
  // share this table, which is const afterwards.
  static const std::array<std::string, kPreparedMarkers> markers = [] {
    std::array<std::string, kPreparedMarkers> m;
    for (size_t i = 0; i < m.size(); ++i) m[i] = fmt::format("${}", i);
    return m;
  }();
  return markers;
}

// Indexes 0 to 63 are copied from the table; from 64 on the text is formatted on demand, with the
// same shape.
std::string MarkerText(size_t index) {
  if (index < kPreparedMarkers) return PreparedMarkers()[index];
  return fmt::format("${}", index);
}

void JoinTo(std::string& out, const std::vector<std::string>& parts, std::string_view sep) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AddFragment(Injection& injection, InjectionMarker marker, std::string fragment) {
  injection.marker_sqls[marker].push_back(std::move(fragment));
}

// Takes `from` by value so that its elements can be moved out; callers pass their own list with
// std::move.
template <class T>
void Append(std::vector<T>& to, std::vector<T> from) {
  for (T& v : from) to.push_back(std::move(v));
}

}  // namespace

std::string Args::Add(Value v) {
  args_.push_back(std::move(v));
  return MarkerText(args_.size() - 1);
}

// Scans the text once from left to right. A marker's digits select the value, while the
// placeholder number is the length of the argument list after adding it: with no initial
// arguments, "p = $1 and q = $0" becomes "p = $1 and q = $2", with value 1 first.
Statement Args::Compile(std::string_view sql, std::vector<Param> initial) const {
  Statement out{.sql = {}, .args = std::move(initial)};
  out.sql.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    // A dollar that ends the text is copied here too, so reading sql[i + 1] below stays in range.
    if (c != '$' || i + 1 == sql.size()) {
      out.sql += c;
      ++i;
      continue;
    }
    const char next = sql[i + 1];
    // Both dollars are consumed together, so "$$1" gives the literal "$1" and its digit is not
    // read as a marker.
    if (next == '$') {
      out.sql += '$';
      i += 2;
      continue;
    }
    if (!IsDigit(next)) {
      out.sql += '$';
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t index = 0;
    bool beyond = false;
    for (; j < sql.size() && IsDigit(sql[j]); ++j) {
      // Once index exceeds the number of values, further digits cannot bring it back into range.
      // With 2 values, "$999" stops adding at 9 and skips the remaining digits, so the whole
      // marker is still consumed.
      if (index > args_.size()) {
        beyond = true;  // keeps reading the digits without overflowing
        continue;
      }
      index = index * 10 + static_cast<size_t>(sql[j] - '0');
    }
    i = j;
    // i already stands after the digits, so a dropped marker leaves nothing behind: with two
    // values, "b = $7" becomes "b = ".
    if (beyond || index >= args_.size()) continue;
    const Value& v = args_[index];
    if (const auto* sub = std::get_if<std::shared_ptr<const SelectBuilder>>(&v)) {
      // The sub-query gets the arguments so far as its initial ones, so its numbering continues
      // from them, and it returns the extended list. Its own markers are resolved against its own
      // Args; the finished text is appended without another scan, so its placeholders are not
      // taken for markers.
      Statement inner = (*sub)->Build(std::move(out.args));
      out.sql += inner.sql;
      out.args = std::move(inner.args);
    } else {
      // Copied, not moved: the same marker may occur again, and the builder may be built again.
      out.args.push_back(std::get<Param>(v));
      out.sql += fmt::format("${}", out.args.size());
    }
  }
  return out;
}

std::string Cond::Equal(std::string_view field, Value value) {
  return fmt::format("{} = {}", field, args->Add(std::move(value)));
}

void Injection::WriteTo(std::string& out, InjectionMarker marker) const {
  auto it = marker_sqls.find(marker);
  if (it == marker_sqls.end() || it->second.empty()) return;
  // Must be read before the fragments are appended, as it decides the side of the blank: "m0" on
  // an empty text gives "m0 ", ready for the verb, while "m1" after "SELECT a" gives "SELECT a
  // m1".
  const bool was_empty = out.empty();
  if (!was_empty) out += ' ';
  JoinTo(out, it->second, " ");
  if (was_empty) out += ' ';
}

// Select.

SelectBuilder::SelectBuilder() : Cond{std::make_shared<Args>()} {}

SelectBuilder& SelectBuilder::Distinct() {
  distinct = true;
  return *this;
}

// Repeated calls add columns. The marker follows the latest filling call, not the furthest clause,
// so SQL has to come directly after the step whose part it extends.
SelectBuilder& SelectBuilder::Select(std::vector<std::string> cols) {
  Append(select_cols, std::move(cols));
  marker = 1;
  return *this;
}

SelectBuilder& SelectBuilder::From(std::vector<std::string> t) {
  Append(tables, std::move(t));
  marker = 2;
  return *this;
}

SelectBuilder& SelectBuilder::Join(JoinOption option, std::string table, std::vector<std::string> exprs) {
  // The three join lists are parallel: Build pairs them by index, so they must grow together, even
  // for an empty option or condition list.
  join_options.push_back(std::move(option));
  join_tables.push_back(std::move(table));
  join_exprs.push_back(std::move(exprs));
  marker = 3;
  return *this;
}

SelectBuilder& SelectBuilder::Where(std::vector<std::string> exprs) {
  Append(where_exprs, std::move(exprs));
  marker = 4;
  return *this;
}

SelectBuilder& SelectBuilder::GroupBy(std::vector<std::string> cols) {
  Append(group_by_cols, std::move(cols));
  marker = 5;
  return *this;
}

SelectBuilder& SelectBuilder::Having(std::vector<std::string> exprs) {
  Append(having_exprs, std::move(exprs));
  // Shares marker 5 with GroupBy, because Build writes that fragment once, after both parts.
  marker = 5;
  return *this;
}

SelectBuilder& SelectBuilder::OrderBy(std::vector<std::string> cols, std::string o) {
  Append(order_by_cols, std::move(cols));
  // An empty order keeps the one set by an earlier call.
  if (!o.empty()) order = std::move(o);
  marker = 6;
  return *this;
}

SelectBuilder& SelectBuilder::Limit(int64_t l) {
  limit = l;
  marker = 7;
  return *this;
}

SelectBuilder& SelectBuilder::Offset(int64_t o) {
  offset = o;
  marker = 7;
  return *this;
}

SelectBuilder& SelectBuilder::SQL(std::string fragment) {
  AddFragment(injection, marker, std::move(fragment));
  return *this;
}

// Fragments are part of the text that Compile scans at the end, so they may hold markers from
// `args` as well, numbered by where they stand.
Statement SelectBuilder::Build(std::vector<Param> initial) const {
  std::string s;
  injection.WriteTo(s, 0);
  s += "SELECT ";
  if (distinct) s += "DISTINCT ";
  JoinTo(s, select_cols, ", ");
  injection.WriteTo(s, 1);
  s += " FROM ";
  JoinTo(s, tables, ", ");
  injection.WriteTo(s, 2);
  for (size_t i = 0; i < join_tables.size(); ++i) {
    // The conditional yields a temporary string, which the const reference keeps alive for this
    // iteration.
    const std::string& option = i < join_options.size() ? join_options[i] : std::string();
    if (!option.empty()) {
      s += ' ';
      s += option;
    }
    s += " JOIN ";
    s += join_tables[i];
    if (i < join_exprs.size() && !join_exprs[i].empty()) {
      s += " ON ";
      JoinTo(s, join_exprs[i], " AND ");
    }
  }
  if (!join_tables.empty()) injection.WriteTo(s, 3);
  if (!where_exprs.empty()) {
    s += " WHERE ";
    JoinTo(s, where_exprs, " AND ");
    injection.WriteTo(s, 4);
  }
  if (!group_by_cols.empty()) {
    s += " GROUP BY ";
    JoinTo(s, group_by_cols, ", ");
    if (!having_exprs.empty()) {
      s += " HAVING ";
      JoinTo(s, having_exprs, " AND ");
    }
    injection.WriteTo(s, 5);
  }
  if (!order_by_cols.empty()) {
    s += " ORDER BY ";
    JoinTo(s, order_by_cols, ", ");
    if (!order.empty()) {
      s += ' ';
      s += order;
    }
    injection.WriteTo(s, 6);
  }
  // Zero is a real limit and is written; negative values mean none. Both numbers go into the text
  // directly and take no placeholder.
  if (limit >= 0) s += fmt::format(" LIMIT {}", limit);
  if (offset >= 0) s += fmt::format(" OFFSET {}", offset);
  if (limit >= 0) injection.WriteTo(s, 7);
  return args->Compile(s, std::move(initial));
}

// Insert.

InsertBuilder::InsertBuilder() : args(std::make_shared<Args>()) {}

InsertBuilder& InsertBuilder::Into(std::string t) {
  table = std::move(t);
  marker = 1;
  return *this;
}

InsertBuilder& InsertBuilder::Columns(std::vector<std::string> c) {
  Append(cols, std::move(c));
  marker = 2;
  return *this;
}

InsertBuilder& InsertBuilder::Values(std::vector<Value> vs) {
  // Replaces the row of an earlier call. The earlier values stay registered, but without a marker
  // in the text they do not reach the argument list.
  values.clear();
  for (Value& v : vs) values.push_back(args->Add(std::move(v)));
  marker = 3;
  return *this;
}

InsertBuilder& InsertBuilder::SQL(std::string fragment) {
  AddFragment(injection, marker, std::move(fragment));
  return *this;
}

Statement InsertBuilder::Build(std::vector<Param> initial) const {
  std::string s;
  injection.WriteTo(s, 0);
  s += verb;
  s += " INTO ";
  s += table;
  injection.WriteTo(s, 1);
  if (!cols.empty()) {
    s += " (";
    JoinTo(s, cols, ", ");
    s += ')';
    injection.WriteTo(s, 2);
  }
  s += " VALUES (";
  JoinTo(s, values, ", ");
  s += ')';
  injection.WriteTo(s, 3);
  return args->Compile(s, std::move(initial));
}

// Update.

UpdateBuilder::UpdateBuilder() : Cond{std::make_shared<Args>()} {}

UpdateBuilder& UpdateBuilder::Table(std::string t) {
  table = std::move(t);
  marker = 1;
  return *this;
}

UpdateBuilder& UpdateBuilder::Set(std::string_view field, Value value) {
  // Equal registers the value at once; its placeholder number is settled later by its place in the
  // text.
  assignments.push_back(Equal(field, std::move(value)));
  marker = 2;
  return *this;
}

UpdateBuilder& UpdateBuilder::SetNow(std::string_view field) {
  std::string assignment(field);
  assignment += " = CURRENT_TIMESTAMP";
  assignments.push_back(std::move(assignment));
  return *this;
}

UpdateBuilder& UpdateBuilder::Where(std::vector<std::string> exprs) {
  Append(where_exprs, std::move(exprs));
  marker = 3;
  return *this;
}

UpdateBuilder& UpdateBuilder::SQL(std::string fragment) {
  AddFragment(injection, marker, std::move(fragment));
  return *this;
}

Statement UpdateBuilder::Build(std::vector<Param> initial) const {
  std::string s;
  injection.WriteTo(s, 0);
  s += "UPDATE ";
  s += table;
  injection.WriteTo(s, 1);
  s += " SET ";
  JoinTo(s, assignments, ", ");
  injection.WriteTo(s, 2);
  if (!where_exprs.empty()) {
    s += " WHERE ";
    JoinTo(s, where_exprs, " AND ");
    injection.WriteTo(s, 3);
  }
  return args->Compile(s, std::move(initial));
}

// Delete.

DeleteBuilder::DeleteBuilder() : Cond{std::make_shared<Args>()} {}

DeleteBuilder& DeleteBuilder::From(std::string t) {
  table = std::move(t);
  marker = 1;
  return *this;
}

DeleteBuilder& DeleteBuilder::Where(std::vector<std::string> exprs) {
  Append(where_exprs, std::move(exprs));
  marker = 2;
  return *this;
}

DeleteBuilder& DeleteBuilder::SQL(std::string fragment) {
  AddFragment(injection, marker, std::move(fragment));
  return *this;
}

Statement DeleteBuilder::Build(std::vector<Param> initial) const {
  std::string s;
  injection.WriteTo(s, 0);
  s += "DELETE FROM ";
  s += table;
  injection.WriteTo(s, 1);
  // Without conditions no WHERE is written, and the statement then covers the whole table.
  if (!where_exprs.empty()) {
    s += " WHERE ";
    JoinTo(s, where_exprs, " AND ");
    injection.WriteTo(s, 2);
  }
  return args->Compile(s, std::move(initial));
}

}  // namespace dorv::qip
