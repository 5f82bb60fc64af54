/*
 * Builds the SELECT that fetches a grid's rows, for PostgreSQL or Oracle. The region's source
 * becomes the inner level "d", where lists of values are left-joined to supply display texts; a
 * level "i" around it adds break flags, highlights and text conversion. From there the query takes
 * one of two ways: given primary keys it selects just those rows, otherwise it is filtered, sorted
 * and paged. PostgreSQL binds are positional, so the order in which values are appended must match
 * the numbers written into the text, while Oracle binds go by name and are gathered once at the
 * start.
 */
#include "muro/pkg/region/grid/query_builder.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/region/internal/condition_sql.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/sql/query/paging.h"
#include "muro/pkg/sql/query/sql_lexer.h"
#include "muro/pkg/utils/params.h"

namespace muro::region::grid {

using common::datasource::Bind;
using internal::Ident;
using internal::Qualified;

namespace {

using Values = std::map<std::string, std::string>;

// The accepted words as constants, never the caller's text.
std::string_view Direction(std::string_view d) {
  // An unknown word gives the empty text. SortItems then writes the column without a direction,
  // while BreakFlag falls back to ASC.
  if (common::strings::EqualsIgnoreCase(d, "ASC")) return "ASC";
  if (common::strings::EqualsIgnoreCase(d, "DESC")) return "DESC";
  return "";
}
std::string_view Nulls(std::string_view n) {
  if (common::strings::EqualsIgnoreCase(n, "FIRST")) return "FIRST";
  if (common::strings::EqualsIgnoreCase(n, "LAST")) return "LAST";
  return "";
}

// The list is placed in parentheses as a joined table, where a closing semicolon would end the
// statement too early.
std::string_view TrimSemicolons(std::string_view sql) {
  while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
  return sql;
}

// The PostgreSQL list query with each "$k" turned into "$(start + k)", so
// that its values, appended in their own order after the `start` values
// before them, keep their places whatever order the text uses them in.
// Quoted texts and comments are copied unchanged, and so is a placeholder
// that names no input ("$0").
std::string Renumber(std::string_view text, int start) {
  // With start 2, "$2" becomes "$4" and "$1" becomes "$3", wherever they stand in the text.
  query::SqlLexer lx = query::SqlLexer::NewArgParser(text, query::kPostgreSQL);
  lx.Parse();
  std::string out;
  out.reserve(text.size() + 8);
  for (const query::SqlLexer::Part& p : lx.parts()) {
    if (p.kind != query::SqlLexer::Part::Kind::kArg) {
      out += p.text;
      continue;
    }
    // The part's text comes without its "$". Only the leading digits form the number, and whatever
    // follows them is written back after the new one.
    size_t digits = 0;
    while (digits < p.text.size() && p.text[digits] >= '0' && p.text[digits] <= '9') ++digits;
    int k = 0;
    auto [end, ec] = std::from_chars(p.text.data(), p.text.data() + digits, k);
    // Also taken when there are no digits or the number overflows an int; the "$" has to be put
    // back by hand.
    if (ec != std::errc() || k <= 0) {
      out += "$";
      out += p.text;
      continue;
    }
    fmt::format_to(std::back_inserter(out), "${}{}", start + k, p.text.substr(digits));
  }
  return out;
}

// Oracle binds of `code` by name, each session value or the empty text.
std::vector<Bind> OracleBinds(std::string_view code, const Values& values) {
  return query::NamedBinds(query::OracleBindNames(code), [&](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

// Compares exactly, case included. A column without a source column never matches, since an empty
// optional equals no text.
bool IsFetched(const FetchOptions& opts, std::string_view source_column) {
  for (const Column& c : opts.cols) {
    if (c.source_column == source_column) return true;
  }
  return false;
}

// Holds references to the transaction, context, options and columns, so it must not outlive them;
// BuildQuery uses it as a temporary within one expression. Only the session values are its own.
class Builder {
 public:
  Builder(std::string_view dialect, common::datasource::Tx& tx, const common::Context& ctx,
          const FetchOptions& opts, const ColumnMap& columns, Values values)
      : dialect_(dialect), tx_(tx), ctx_(ctx), opts_(opts), columns_(columns), values_(std::move(values)) {}

  common::Result<query::Wrapper> Build() {
    const bool pg = dialect_ == query::kPostgreSQL;
    std::vector<Bind> args = pg ? utils::PrepareParams(values_, opts_.input) : OracleBinds(opts_.source, values_);
    if (!pg) {
      // Every list query's binds go in up front, each name once: named
      // binds have no places to keep.
      for (const Column& c : opts_.cols) {
        if (!c.lov || !c.lookup_col) continue;
        for (Bind& b : OracleBinds(*c.lov, values_)) {
          // If the source uses :A and a list uses :A and :B, the result is A and B, with A bound
          // once.
          bool known = false;
          for (const Bind& a : args) known = known || a.name == b.name;
          if (!known) args.push_back(std::move(b));
        }
      }
    }
    // The first list's values follow the source's. With two source binds, a list with one input
    // has its "$1" written as "$3", and the next list's "$1" becomes "$4".
    bind_count_ = args.size();
    query::Wrapper inner = query::Wrapper::NewWithDialect(dialect_, opts_.source, "d", std::move(args));
    for (size_t k = 0; k < opts_.cols.size(); ++k) {
      const Column& c = opts_.cols[k];
      // A LOOKUP column is not read from "d": JoinList selects the display text under its source
      // column's name, when another column names it as its lookup.
      if (c.col_type == "LOOKUP") continue;
      inner.Select({Qualified(dialect_, "d", c.source_column.value_or(""))});
      if (c.lov && c.lookup_col) RETURN_IF_ERROR(JoinList(inner, c, k));
    }

    // From this level on, display texts from the lists can be filtered, sorted and selected like
    // the source's own columns.
    query::Wrapper outer = inner.Wrap("i");
    std::vector<std::string> sorting;
    // With keys given, the sort items stay empty and unchecked, and a break flag is then ordered
    // by the break columns alone.
    if (opts_.pks.empty()) {
      ASSIGN_OR_RETURN(sorting, SortItems());
    }
    if (!opts_.breaks.empty()) {
      ASSIGN_OR_RETURN(std::string flag, BreakFlag(sorting));
      outer.Select({flag});
    }
    // The suffix is the highlight's place in the options, even when others give no condition: if
    // the second of three is empty, the columns are dorv_hl0 and dorv_hl2.
    for (size_t l = 0; l < opts_.highlights.size(); ++l) {
      const SavedReportHighlight& h = opts_.highlights[l];
      const std::string cond = BuildCondition(columns_, outer, h.cond_type, h.cond_operator.value_or(""),
                                              h.cond_expression1, h.cond_expression2, h.cond_column_id);
      if (!cond.empty()) outer.Select({fmt::format("({}) as dorv_hl{}", cond, l)});
    }
    for (const Column& c : opts_.cols) outer.Select({DataColumn(c)});

    // Rows asked for by key skip filters, sorting and paging, so a row is still found after an
    // edit that makes it fail the report's filter.
    if (!opts_.pks.empty()) {
      ASSIGN_OR_RETURN(std::string keys, KeySelection(outer));
      outer.Where(std::move(keys));
      outer.ForUpdate(opts_.for_update);
      return outer;
    }
    for (const SavedReportFilter& f : opts_.filters) {
      std::string cond = BuildCondition(columns_, outer, f.filter_type.value_or(""), f.operator_.value_or(""),
                                        f.expression1, f.expression2, f.column_id);
      if (!cond.empty()) outer.Where(std::move(cond));
    }
    // The items are moved out here, so BreakFlag has to read them before this point.
    for (std::string& s : sorting) outer.Sort(std::move(s));
    // One row beyond the limit is requested, which lets a caller see whether more follow: a limit
    // of 50 asks for 51. A limit of zero or less is passed as 0 and a negative offset as 0.
    query::Wrapper paged =
        query::PageInOrder(std::move(outer), opts_.limit > 0 ? opts_.limit + 1 : 0, opts_.offset > 0 ? opts_.offset : 0);
    paged.ForUpdate(opts_.for_update);
    return paged;
  }

 private:
  // Joins the list of column c, whose index k keeps the table alias unique among several lists.
  // The lookup column must have a source column, because that becomes the name of the display
  // text.
  common::Status JoinList(query::Wrapper& inner, const Column& c, size_t k) {
    const Column* lookup = columns_.Find(*c.lookup_col);
    if (lookup == nullptr || !lookup->source_column) {
      return common::Errf("the lookup column {} of column {} is not fetched", *c.lookup_col, c.column_id);
    }
    const bool pg = dialect_ == query::kPostgreSQL;
    std::vector<Bind> list_args = pg ? utils::PrepareParams(values_, c.lov_input) : OracleBinds(*c.lov, values_);
    // The list is described as a query of its own, so this uses its original text, with
    // placeholders still counted from $1. Its first column is the display text and its second the
    // value to match; their names are known only from this description.
    ASSIGN_OR_RETURN(std::vector<query::ColumnDescription> described,
                     query::GetColumnDescriptions(ctx_, tx_, *c.lov, list_args));
    if (described.size() < 2) {
      return common::Errf("the list of values of column {} must return a display text and a value",
                          c.name.value_or(c.column_id));
    }
    const std::string_view list = TrimSemicolons(*c.lov);
    const std::string alias = fmt::format("dvlvt{}", k);
    std::string display = Qualified(dialect_, alias, described[0].name);
    if (pg) display += "::varchar";
    inner.Select({fmt::format("{} as {}", display, Ident(dialect_, *lookup->source_column))});
    // The line breaks keep a line comment at the end of the list from swallowing the closing
    // parenthesis. Oracle does not accept "as" before a table alias.
    const std::string table = pg ? fmt::format("(\n{}\n) as {}", Renumber(list, static_cast<int>(bind_count_)), alias)
                                 : fmt::format("(\n{}\n) {}", list, alias);
    // A left join keeps rows whose value is not in the list, with a NULL display text. By the same
    // rule, a value listed twice would repeat its row.
    inner.Join(std::string(query::kLeftJoin), table,
               {fmt::format("{} = {}", Qualified(dialect_, "d", c.source_column.value_or("")),
                            Qualified(dialect_, alias, described[1].name))});
    if (pg) {
      // The numbers are already in the text, so the values are just appended in input order. The
      // count may grow only after Renumber has used it, or this list's placeholders would point
      // past its values.
      for (Bind& b : list_args) inner.Var(std::move(b.value));
      bind_count_ += list_args.size();
    }
    return common::Ok();
  }

  // "i"."column" DIRECTION nulls PLACEMENT, as the sort items are written.
  common::Result<std::vector<std::string>> SortItems() const {
    std::vector<std::string> items;
    for (const Sort& s : opts_.sorting) {
      // Refusing a column that is not fetched keeps the ORDER BY to names that exist at level "i".
      if (!IsFetched(opts_, s.alias)) return common::Errf("the sort column {} is not fetched", s.alias);
      const std::string column = Qualified(dialect_, "i", s.alias);
      const std::string_view nulls = Nulls(s.nulls);
      if (!nulls.empty()) {
        items.push_back(fmt::format("{} {} nulls {}", column, Direction(s.direction), nulls));
      } else {
        items.push_back(fmt::format("{} {}", column, Direction(s.direction)));
      }
    }
    return items;
  }

  // True (Oracle 1) on the last row of each break group in output order:
  // the window follows the query's whole ORDER BY, so that the flag falls
  // on the row that is shown last, and the break values are compared as
  // NULL-safe (IS DISTINCT FROM, Oracle DECODE), so that a group of NULLs is
  // one group. The last row of all always ends its group.
  common::Result<std::string> BreakFlag(const std::vector<std::string>& sorting) const {
    // Given sort items are used as they are, without adding the break columns. The flag marks each
    // change between neighbouring rows, so a group that the sort splits up ends more than once.
    std::vector<std::string> order = sorting;
    std::vector<std::string> columns;
    for (const ColBreak& b : opts_.breaks) {
      if (!IsFetched(opts_, b.alias)) return common::Errf("the break column {} is not fetched", b.alias);
      const std::string column = Qualified(dialect_, "i", b.alias);
      columns.push_back(column);
      if (sorting.empty()) {
        std::string_view direction = Direction(b.direction);
        std::string_view nulls = Nulls(b.nulls);
        order.push_back(fmt::format("{} {} nulls {}", column, direction.empty() ? "ASC" : direction,
                                    nulls.empty() ? "LAST" : nulls));
      }
    }
    const std::string over = fmt::format("over (order by {})", fmt::join(order, ", "));
    const bool pg = dialect_ == query::kPostgreSQL;
    // The constant 1 is read from the next row, with 0 as the default when there is none, so this
    // holds on the last row alone. The comparisons below would miss that row if its break value
    // were NULL, as a missing next row also reads as NULL.
    std::vector<std::string> ends{fmt::format("lead(1,1,0) {} = 0", over)};
    for (const std::string& column : columns) {
      // For break values 10, 10, 20 the next values are 10, 20 and NULL, so the second and third
      // rows are flagged. The first gets NULL, as the CASE has no ELSE. DECODE gives 0 for equal
      // values, two NULLs included, and 1 otherwise.
      ends.push_back(pg ? fmt::format("lead({},1) {} is distinct from {}", column, over, column)
                        : fmt::format("decode(lead({},1) {},{},0,1) = 1", column, over, column));
    }
    return fmt::format("case when {} then {} end as dorv_be", fmt::join(ends, " or "), pg ? "true" : "1");
  }

  std::string DataColumn(const Column& c) const {
    // PostgreSQL values are cast to text here, while Oracle columns without a format mask keep
    // their own type. The mask is written into the SQL as a quoted literal, not bound.
    const std::string column = Ident(dialect_, c.source_column.value_or(""));
    if (c.format_mask) return fmt::format("to_char({},{}) ", column, internal::Literal(*c.format_mask));
    return dialect_ == query::kPostgreSQL ? column + "::varchar" : column;
  }

  // ("k1" = $1 AND "k2" = $2) OR (...): the key columns by name among the
  // fetched columns, written by their source columns.
  common::Result<std::string> KeySelection(query::Wrapper& outer) const {
    // Two keys on id, in a query with no earlier binds, give ("id" = $1 OR "id" = $2). AND binds
    // tighter than OR, so a key of several columns needs no parentheses of its own.
    std::vector<std::string> keys;
    for (const PrimaryKey& pk : opts_.pks) {
      std::vector<std::string> pairs;
      for (const auto& [name, value] : pk.values) {
        const Column* key = nullptr;
        for (const Column& c : opts_.cols) {
          if (c.name == name && c.source_column) key = &c;
          if (key != nullptr) break;
        }
        // An unknown key column is an error: leaving out its condition would widen the key and
        // could match other rows.
        if (key == nullptr) return common::Errf("the key column {} is not fetched", name);
        // An empty value binds NULL and so never matches.
        pairs.push_back(fmt::format("{} = {}", Ident(dialect_, *key->source_column),
                                    outer.Var(value.empty() ? std::nullopt : std::optional<std::string>(value))));
      }
      // A key without values cannot name a row.
      keys.push_back(pairs.empty() ? "1=0" : fmt::format("{}", fmt::join(pairs, " AND ")));
    }
    return fmt::format("({})", fmt::join(keys, " OR "));
  }

  std::string dialect_;
  common::datasource::Tx& tx_;
  const common::Context& ctx_;
  const FetchOptions& opts_;
  const ColumnMap& columns_;
  Values values_;
  size_t bind_count_ = 0;  // binds of the inner level so far
};

}  // namespace

common::Result<query::Wrapper> PgQueryBuilder::BuildQuery(const common::Context& ctx, const FetchOptions& opts,
                                                          const ColumnMap& columns, const session::Session& session) {
  return Builder(query::kPostgreSQL, tx_, ctx, opts, columns, session.Values()).Build();
}

common::Result<query::Wrapper> OraQueryBuilder::BuildQuery(const common::Context& ctx, const FetchOptions& opts,
                                                           const ColumnMap& columns, const session::Session& session) {
  return Builder(query::kOracle, tx_, ctx, opts, columns, session.Values()).Build();
}

// The data source's type decides the dialect once, and any other type is reported as an error
// rather than as a null builder.
common::Result<std::unique_ptr<QueryBuilder>> NewQueryBuilder(ds::Tx& tx) {
  if (tx.Type() == query::kPostgreSQL) return std::unique_ptr<QueryBuilder>(std::make_unique<PgQueryBuilder>(tx.sql()));
  if (tx.Type() == query::kOracle) return std::unique_ptr<QueryBuilder>(std::make_unique<OraQueryBuilder>(tx.sql()));
  return common::Errf("no data grid query for a data source of type {}", tx.Type());
}

}  // namespace muro::region::grid
