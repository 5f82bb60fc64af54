/*
 * Collects the pieces of a SELECT in a State and turns them into text only when Build is called.
 * The chained setters append to or overwrite fields of that State. Wrap makes a new State that
 * points at the old one, so BuildText recurses from the outer level inwards. The bind list sits
 * behind its own shared pointer, so Var extends the same list from whichever level it is called.
 * GetColumnDescriptions takes the same path to learn a query's columns.
 */
#include "muro/pkg/sql/query/wrapper.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace muro::query {

using common::datasource::Bind;

struct Wrapper::State {
  Dialect dialect;
  std::vector<std::string> columns;
  std::vector<std::string> conditions;
  std::vector<std::string> sorting;
  // The three join lists run in parallel: index i in each describes the same join.
  std::vector<JoinOption> join_options;
  std::vector<std::string> join_tables;
  std::vector<std::vector<std::string>> join_exprs;
  int64_t limit = 0;
  int64_t offset = 0;
  // The source is the developer's text, or the wrapper this one wraps.
  std::string source_text;
  // Null for a wrapper made from text; when set, source_text is not read.
  std::shared_ptr<const State> source_wrapper;
  std::string alias;
  bool for_update = false;
  // A pointer, not a plain vector, so that a value added at one level is seen at the others.
  std::shared_ptr<std::vector<Bind>> args;

  std::string BuildText() const;
};

namespace {

std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

}  // namespace

// Appends the clauses in the order SQL requires: joins, WHERE, ORDER BY, paging, then the lock.
std::string Wrapper::State::BuildText() const {
  std::string sql = "select " + Joined(columns, ",");
  const std::string source = source_wrapper ? source_wrapper->BuildText() : source_text;
  // The newline before the closing bracket keeps a line comment at the end of the source from
  // swallowing it.
  sql = fmt::format("{} from (\n{}\n) {}", sql, source, alias);
  for (size_t i = 0; i < join_tables.size(); ++i) {
    sql = fmt::format("{} {} JOIN {}", sql, join_options[i], join_tables[i]);
    if (!join_exprs[i].empty()) sql = fmt::format("{} ON {}", sql, Joined(join_exprs[i], " AND "));
  }
  if (!conditions.empty()) sql = fmt::format("{} WHERE {}", sql, Joined(conditions, " AND "));
  if (!sorting.empty()) sql = fmt::format("{} ORDER BY {}", sql, Joined(sorting, ","));

  // Oracle before 12c has no OFFSET/FETCH: number the rows and filter on
  // the number.
  auto row_numbered = [&] {
    // Two levels are needed because a WHERE cannot use a window function's alias from its own
    // select list. The lambda reads sql when called, so the joins, filters and sorting added above
    // end up inside.
    return fmt::format("select * from (select a.*, row_number() over(ORDER BY NULL) dorv$rownum from ({}) a)", sql);
  };
  if (dialect == kOracle && limit > 0 && offset > 0) {
    // Both ends are included: offset 20 and limit 11 give "between 21 and 20 + 11", that is rows
    // 21 to 31.
    sql = fmt::format("{} where dorv$rownum between {} and {} + {}", row_numbered(), offset + 1, offset, limit);
  } else if (dialect == kOracle && limit > 0) {
    sql = fmt::format("{} where dorv$rownum <= {}", row_numbered(), limit);
  } else if (dialect == kOracle && offset > 0) {
    sql = fmt::format("{} where dorv$rownum >= {}", row_numbered(), offset + 1);
  } else {
    // Oracle also gets here when neither value is positive; with both at 0 nothing is added.
    if (limit != 0) sql = fmt::format("{} LIMIT {}", sql, limit);
    if (offset > 0) sql = fmt::format("{} OFFSET {}", sql, offset);
  }

  if (for_update) sql += " FOR UPDATE NOWAIT";
  return sql;
}

Wrapper::Wrapper(std::shared_ptr<State> state) : state_(std::move(state)) {}
Wrapper::~Wrapper() = default;

Wrapper Wrapper::NewWithDialect(std::string_view dialect, std::string_view source, std::string alias,
                                std::vector<Bind> binds) {
  auto state = std::make_shared<State>();
  state->dialect = Dialect(dialect);
  // Only semicolons at the very end: one followed by a blank stays, and the
  // database then rejects the statement.
  while (!source.empty() && source.back() == ';') source.remove_suffix(1);
  // Copied, because the view may end before the wrapper is built.
  state->source_text = std::string(source);
  state->alias = std::move(alias);
  // The developer's values take the first places, so with one of them the next PostgreSQL
  // placeholder is $2.
  state->args = std::make_shared<std::vector<Bind>>(std::move(binds));
  return Wrapper(std::move(state));
}

Wrapper Wrapper::NewWrapper(std::string_view source, std::string alias, std::vector<Bind> binds) {
  return NewWithDialect(kPostgreSQL, source, std::move(alias), std::move(binds));
}

const Dialect& Wrapper::GetDialect() const { return state_->dialect; }

Wrapper& Wrapper::Select(std::initializer_list<std::string_view> expressions) {
  for (std::string_view e : expressions) state_->columns.emplace_back(e);
  return *this;
}

Wrapper& Wrapper::Select(std::span<const std::string> expressions) {
  state_->columns.insert(state_->columns.end(), expressions.begin(), expressions.end());
  return *this;
}

Wrapper& Wrapper::Where(std::string expression) {
  state_->conditions.push_back(std::move(expression));
  return *this;
}

Wrapper& Wrapper::Sort(std::string entry) {
  state_->sorting.push_back(std::move(entry));
  return *this;
}

// Appends to all three lists, even with no expressions, so that BuildText can use one index for
// them.
Wrapper& Wrapper::Join(JoinOption kind, std::string table, std::vector<std::string> expressions) {
  state_->join_options.push_back(std::move(kind));
  state_->join_tables.push_back(std::move(table));
  state_->join_exprs.push_back(std::move(expressions));
  return *this;
}

// Overwrites, as Offset and ForUpdate do: the last call counts, while Select, Where, Sort and Join
// accumulate.
Wrapper& Wrapper::Limit(int64_t n) {
  state_->limit = n;
  return *this;
}

Wrapper& Wrapper::Offset(int64_t n) {
  state_->offset = n;
  return *this;
}

Wrapper& Wrapper::ForUpdate(bool lock) {
  state_->for_update = lock;
  return *this;
}

// Only the dialect and two pointers are carried over. Columns, joins, filters, sorting, paging and
// the lock start out empty, so the outer level needs its own Select.
Wrapper Wrapper::Wrap(std::string alias) const {
  auto state = std::make_shared<State>();
  state->dialect = state_->dialect;
  state->source_wrapper = state_;
  state->alias = std::move(alias);
  state->args = state_->args;
  return Wrapper(std::move(state));
}

std::string Wrapper::Var(common::datasource::Text value) {
  std::vector<Bind>& args = *state_->args;
  if (state_->dialect == kPostgreSQL) {
    args.push_back(Bind::In(std::move(value)));
    // The size is read after the append, since PostgreSQL counts from 1.
    return fmt::format("${}", args.size());
  }
  if (state_->dialect == kOracle) {
    // The size is read before the append: with one value in the list the name is dovpar1. Each
    // call lengthens the list, so names made here do not repeat. The bind keeps the name without
    // the colon.
    std::string name = fmt::format("dovpar{}", args.size());
    args.push_back(Bind::Named(name, std::move(value)));
    return ":" + name;
  }
  return "";
}

// The bind list is copied, so a later Var does not reach a Statement already returned.
Statement Wrapper::Build() const { return Statement{state_->BuildText(), *state_->args}; }

common::Result<std::vector<ColumnDescription>> GetColumnDescriptions(const common::Context& ctx,
                                                                     common::datasource::Tx& tx,
                                                                     std::string_view query,
                                                                     std::vector<Bind> binds) {
  Wrapper w = Wrapper::NewWrapper(query, "src", std::move(binds));
  w.Select({"*"}).Where("1=0");
  Statement st = w.Build();
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.Query(ctx, st.sql, st.binds));
  std::vector<ColumnDescription> columns;
  columns.reserve(rows.columns.size());
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    // A column beyond the end of type_names gets an empty type name.
    columns.push_back({rows.columns[i], i < rows.type_names.size() ? rows.type_names[i] : std::string()});
  }
  return columns;
}

}  // namespace muro::query
