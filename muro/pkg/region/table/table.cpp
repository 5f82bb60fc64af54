/*
 * Renders a table region in one pass: repository settings, columns and session state gather in a
 * Settings, become one statement for the region's data source, and the records read turn into the
 * head, body and pagination of the Table. Two connections are in play: xdb reads the repository,
 * while the transaction from ds::GetTx runs the developer's query. The list of kept columns ties
 * the later steps together, since the select list, the record values, the header and the cells
 * follow its order. Render fixes the sequence, and its helpers rely on fields that earlier ones
 * have filled.
 */
#include "muro/pkg/region/table/table.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "common/pg/scan.h"
#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/region/report/settings.h"
#include "muro/pkg/region/table/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/exec/executor.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/sql/query/wrapper.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::table {
namespace {

using Column = tabular::ColumnSettings;

// What one render knows about its table. ReadParameters, ProduceSource, ReadColumns and ReadState
// fill it in turn; a default that none of them replaces means first page and no sort.
struct Settings {
  // The query text, or at first the code block that returns it; ProduceSource then overwrites the
  // block with its result.
  std::optional<std::string> source;
  std::optional<std::string> source_type;
  // Names of the session values the source takes. The same list feeds a code block's input, the
  // PostgreSQL binds and the items of the rendered table, so its order matters.
  std::vector<std::string> source_input;
  int32_t source_id = 0;
  bool generic_columns = false;
  std::string page_id;
  std::optional<int32_t> limit;
  std::optional<std::string> appearance;
  ReportOptions options;
  // Usable only until ShownColumns moves them out; after that the returned list is the one to work
  // with.
  std::vector<Column> columns;
  // Records to skip, counted in records and not in body rows; ReadState keeps it at 0 or above.
  int64_t offset = 0;
  // The column's alias as the session stored it, compared with Column::name and never put into the
  // SQL itself.
  std::optional<std::string> sort_column;
  std::optional<std::string> sort_order;
};

// Reads an array column as strings. A null column gives an empty list, and a null element becomes
// an empty string, so the positions of the others do not shift.
common::Result<std::vector<std::string>> Texts(const common::pg::Row& row, int col) {
  std::vector<std::string> out;
  std::optional<std::string> text = row.Get(col);
  if (!text) return out;
  ASSIGN_OR_RETURN(common::pg::NullableTexts list, common::pg::ParseArray(*text));
  for (auto& t : list) out.push_back(t.value_or(""));
  return out;
}

// Columns are read by position, so the indexes 0 to 16 must follow the select list of
// kTableSettings; a column inserted there shifts those behind it. The first failed scan ends the
// read and leaves the settings partly filled.
common::Status ReadParameters(const RequestScope& rq, common::pg::Executor& xdb, const std::string& region_id,
                              Settings& s) {
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kTableSettings, {region_id}));
  s.source = row.Get(0);
  ASSIGN_OR_RETURN(s.source_input, Texts(row, 1));
  ASSIGN_OR_RETURN(s.options.enable_pagination, common::pg::ScanBool(row, 2));
  ASSIGN_OR_RETURN(s.options.enable_heading, common::pg::ScanBool(row, 3));
  s.options.no_data_message = row.Get(4);
  ASSIGN_OR_RETURN(s.limit, common::pg::ScanOptInt32(row, 5));
  s.appearance = row.Get(6);
  ASSIGN_OR_RETURN(s.source_id, common::pg::ScanInt32(row, 7));
  ASSIGN_OR_RETURN(s.generic_columns, common::pg::ScanBool(row, 8));
  ASSIGN_OR_RETURN(s.options.stripes, common::pg::ScanBool(row, 9));
  ASSIGN_OR_RETURN(s.options.hover, common::pg::ScanBool(row, 10));
  ASSIGN_OR_RETURN(s.options.cell_padding, common::pg::ScanBool(row, 11));
  ASSIGN_OR_RETURN(s.options.row_border, common::pg::ScanBool(row, 12));
  ASSIGN_OR_RETURN(s.options.head_wrap, common::pg::ScanBool(row, 13));
  ASSIGN_OR_RETURN(s.options.cell_wrap, common::pg::ScanBool(row, 14));
  s.source_type = row.Get(15);
  s.page_id = row.Get(16).value_or("");
  return common::Ok();
}

// Appends the columns in display order, which the later steps preserve. The indexes follow the
// select list of kTableColumns.
common::Status ReadColumns(const RequestScope& rq, common::pg::Executor& xdb, const std::string& region_id,
                           Settings& s) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kTableColumns, {region_id}));
  for (const common::pg::Row& row : rows) {
    Column c;
    c.id = row.Get(0).value_or("");
    c.name = row.Get(1);
    c.display = row.Get(2);
    c.col_type = row.Get(3);
    c.col_link = row.Get(4);
    c.col_icon = row.Get(5);
    ASSIGN_OR_RETURN(c.column_id, common::pg::ScanInt32(row, 6));
    ASSIGN_OR_RETURN(c.sortable, common::pg::ScanBool(row, 7));
    c.align = row.Get(8).value_or("");
    c.format_mask = row.Get(9);
    c.width = row.Get(10);
    c.formating = row.Get(11);
    c.associated_item = row.Get(12);
    // The condition takes the five columns 13 to 17, from condition_type to
    // condition_second_input, which is why reading resumes at 18.
    ASSIGN_OR_RETURN(c.cond, condition::ScanCondition(row, 13));
    c.col_link_class = row.Get(18);
    c.col_link_target = row.Get(19);
    c.col_link_title = row.Get(20);
    ASSIGN_OR_RETURN(c.auth_id, common::pg::ScanOptInt64(row, 21));
    // Both names start as the alias but serve different ends: BuildQuery writes source_name into
    // the SQL and matches the stored sort against name.
    c.source_name = c.name;
    s.columns.push_back(std::move(c));
  }
  return common::Ok();
}

// The offset and sort of the session's state; a stored offset that is no
// integer, or a negative one, reads as 0.
common::Status ReadState(const RequestScope& rq, common::pg::Executor& xdb, const std::string& region_id,
                         const session::Session& session, Settings& s) {
  // A session without an id binds null, which equals nothing in SQL, so the lookup finds no row
  // and the defaults stay.
  std::optional<std::string> id = session.id ? std::optional(std::to_string(*session.id)) : std::nullopt;
  auto row = xdb.QueryRow(rq.ctx, kTableState, {id, region_id});
  if (!row) {
    // No stored state is the normal case of a table not yet paged or sorted; other errors end the
    // render.
    if (row.error().Is(common::pg::NoRows())) return common::Ok();
    return common::Err(row.error());
  }
  std::optional<std::string> text = row->Get(0);
  if (!text) return common::Ok();
  ASSIGN_OR_RETURN(auto state, common::pg::ParseHstore(*text));
  if (auto p = state.find("pagination"); p != state.end() && p->second) {
    int64_t n = 0;
    const std::string& t = *p->second;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text has to be consumed: "20" gives 20, while "20x", "-5" and a number too large
    // for int64_t give 0.
    s.offset = ec == std::errc() && end == t.data() + t.size() && n > 0 ? n : 0;
  }
  if (auto p = state.find("sort"); p != state.end() && p->second) {
    const std::string& t = *p->second;
    // The form is column:order, and anything from a second colon on is dropped: "NAME:desc:x"
    // gives NAME and desc, "NAME:" gives an empty order. Without a colon there is no sort.
    size_t colon = t.find(':');
    if (colon != std::string::npos) {
      s.sort_column = t.substr(0, colon);
      size_t next = t.find(':', colon + 1);
      s.sort_order = t.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    }
  }
  return common::Ok();
}

// Drops the columns the session is not authorized for or whose condition fails, keeping the order
// of the rest. An error in either check fails the whole table instead of hiding the column.
common::Result<std::vector<Column>> KeepShownColumns(const RequestScope& rq, ds::Tx& tx, session::Session& session,
                                                  std::vector<Column> columns, common::pg::Executor& xdb) {
  std::vector<Column> kept;
  for (Column& c : columns) {
    // Authorization comes first, so the condition of a column the session may not see is not
    // evaluated.
    ASSIGN_OR_RETURN(authriz::Answer a,
                     authriz::IsAuthorized(rq, c.auth_id, authriz::Component{c.id, "TABLE_COLUMN"}, session, xdb));
    if (!a.authorized) continue;
    ASSIGN_OR_RETURN(bool passed, c.cond.Check(rq, session.Values(), tx));
    if (!passed) {
      diag::Detail(rq, "< Column: {}", c.name.value_or(""));
      diag::Detail(rq, "Condition didn't pass. Skip column.");
      continue;
    }
    kept.push_back(std::move(c));
  }
  // The statement selects just the kept columns in this order, so column_id has to become the
  // position in the record. Stored ids 2 and 3 turn into 0 and 1; with the old ones, values would
  // be looked up in the wrong place.
  for (size_t i = 0; i < kept.size(); ++i) kept[i].column_id = static_cast<int>(i);
  return kept;
}

// A format mask inside a quoted SQL literal.
std::string Quoted(std::string_view mask) {
  // Doubling keeps a quote from ending the literal early: YYYY 'y' becomes YYYY ''y''.
  std::string out;
  for (char c : mask) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// The order is pasted into the statement as text, so only these words pass, in either case. An
// empty order is accepted and leaves the direction to the database, which sorts ascending.
bool KnownOrder(const std::string& order) {
  const std::string lower = common::strings::AsciiLower(order);
  return lower.empty() || lower == "asc" || lower == "desc";
}

// Wraps the developer's query as "src" and selects the kept columns from it, with limit, offset
// and sort outside, so the query itself needs no knowledge of paging.
query::Statement BuildQuery(const Settings& s, const std::vector<Column>& kept, const std::string& dialect,
                            const session::Session& session) {
  // A semicolon would end the statement in the middle of the wrapper, so "select 1;;" is cut to
  // "select 1".
  std::string source = s.source.value_or("");
  while (!source.empty() && source.back() == ';') source.pop_back();
  std::vector<common::datasource::Bind> args;
  // Oracle binds go by the names found in the query text. PostgreSQL takes one bind per entry of
  // source_input, in that order, with an empty session value bound as null. Other dialects get no
  // binds.
  if (dialect == query::kOracle) {
    std::vector<std::string> names = query::OracleBindNames(source);
    args = query::NamedBinds(names, [&](std::string_view name) -> std::optional<std::string> {
      return session.Get(std::string(name));
    });
  } else if (dialect == query::kPostgreSQL) {
    for (const std::string& name : s.source_input) {
      std::string v = session.Get(name);
      args.push_back(common::datasource::Bind::In(v.empty() ? std::nullopt : std::optional(v)));
    }
  }
  query::Wrapper w = query::Wrapper::NewWithDialect(dialect, source, "src", std::move(args));
  std::vector<std::string> select;
  for (const Column& c : kept) {
    const std::string name = c.source_name.value_or("");
    // A mask wins over the plain cast: CREATED with DD.MM.YYYY is selected as
    // to_char(CREATED,'DD.MM.YYYY'). Without one, PostgreSQL columns are cast to text and other
    // dialects get the bare name.
    if (c.format_mask && !c.format_mask->empty()) {
      select.push_back(fmt::format("to_char({},'{}')", name, Quoted(*c.format_mask)));
    } else if (dialect == query::kPostgreSQL) {
      select.push_back(name + "::varchar");
    } else {
      select.push_back(name);
    }
  }
  w.Select(std::span<const std::string>(select));
  // The limit policy named here must be the one Render hands to CutToPage, or the rows read and
  // the rows cut would disagree.
  if (auto rows = tabular::RowsToRead(s.limit, tabular::NonPositiveLimit::kAsWritten)) w.Limit(*rows);
  if (s.offset != 0) w.Offset(s.offset);
  if (s.sort_column) {
    for (const Column& c : kept) {
      // A stored sort counts only while its column is among the kept ones; one that names a
      // dropped column is ignored.
      if (c.name != s.sort_column) continue;
      if (KnownOrder(s.sort_order.value_or(""))) {
        // The src prefix refers to the source's own column and not to the text made of it in the
        // select list, so 9 sorts before 10 and dates sort by time.
        w.Sort(fmt::format("src.{} {}", c.source_name.value_or(""), s.sort_order.value_or("")));
      }
      break;
    }
  }
  return w.Build();
}

// The query of a source that a code block returns, in place of the block.
common::Status ProduceSource(const RequestScope& rq, ds::Tx& tx, session::Session& session, Settings& s) {
  // For other source types the text is already the query and stays as it is.
  if (s.source_type.value_or("") != "FUNC_BODY_RETURNING_SQL") return common::Ok();
  exec::Options options{.code = s.source.value_or(""), .input = s.source_input, .output = {}};
  std::unique_ptr<exec::ProcessExecutor> executor = exec::GetExecutor(tx, options);
  ASSIGN_OR_RETURN(s.source, executor->ExecuteString(rq, session.Values()));
  return common::Ok();
}

// The columns of the records: named by the query when they are generic, and
// of those the ones the session may see.
common::Result<std::vector<Column>> ShownColumns(const RequestScope& rq, ds::Tx& tx, session::Session& session,
                                                 Settings& s, common::pg::Executor& xdb) {
  // Generic columns are resolved before the filter, so authorization and conditions apply to the
  // resulting list. This needs the final query text, hence ProduceSource has to run earlier.
  if (s.generic_columns) {
    ASSIGN_OR_RETURN(
        s.columns, report::ProcessGenericColumns(rq, tx, std::move(s.columns), s.source.value_or(""), s.source_input));
  }
  return KeepShownColumns(rq, tx, session, std::move(s.columns), xdb);
}

// The page's records (and the one beyond it), each as its values.
common::Result<std::vector<std::vector<utils::Value>>> ReadRecords(const RequestScope& rq, const Settings& s,
                                                                   const std::vector<Column>& kept,
                                                                   const session::Session& session, ds::Tx& tx) {
  query::Statement st = BuildQuery(s, kept, tx.Type(), session);
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.Query(rq.ctx, st.sql, st.binds));
  std::vector<std::vector<utils::Value>> records;
  for (size_t i = 0; i < rows.rows.size(); ++i) records.push_back(utils::RowValues(rows, i));
  return records;
}

// A hidden column is still selected and handed to the cell builder with its value, so a template
// can name it; it just gets no cell of its own.
bool Hidden(const Column& c) { return c.col_type.value_or("") == "HIDDEN"; }

// The header of the appearance: a heading and a value column for "COLVAL".
common::Result<std::vector<TableColumn>> HeaderOf(std::string_view appearance, const std::vector<Column>& kept,
                                                  const Settings& s) {
  std::vector<TableColumn> head;
  if (appearance == "COLVAL") {
    TableColumn left, right;
    left.width = "40%";
    right.width = "60%";
    head = {left, right};
  } else if (appearance == "STANDART") {
    RETURN_IF_ERROR(tabular::AppendStandardHeader(kept, s.options.enable_heading, s.sort_column, s.sort_order, head));
  } else {
    // A null appearance arrives as an empty string and ends here too. The comparison is exact,
    // including the spelling STANDART.
    return common::Err("Unknown table appearance");
  }
  return head;
}

// The body: a row per record in "STANDART", a heading-and-value row per
// shown column of each record in "COLVAL".
std::vector<std::vector<TableCell>> BodyOf(const RequestScope& rq, std::string_view appearance,
                                           const std::vector<Column>& kept,
                                           const std::vector<std::vector<utils::Value>>& records,
                                           const session::Session& session, common::pg::Executor& xdb) {
  std::vector<std::vector<TableCell>> body;
  for (const auto& record : records) {
    // One builder per record, given all kept columns and values, because a cell's template may
    // draw on columns other than its own.
    tabular::CellBuilder cells(rq, kept, record, tabular::EmptyTemplate::kPlainValue, session, xdb);
    std::vector<TableCell> row;
    for (const Column& c : kept) {
      if (Hidden(c)) continue;
      if (appearance == "COLVAL") {
        TableCell heading;
        heading.text = c.display.value_or("");
        heading.align = "left";
        // In this appearance the body grows inside the column loop: two records with three shown
        // columns give six rows of two cells.
        body.push_back({std::move(heading), cells.Build(c)});
      } else {
        row.push_back(cells.Build(c));
      }
    }
    if (appearance == "STANDART") body.push_back(std::move(row));
  }
  return body;
}

// The body rows of one record.
size_t RowsPerRecord(std::string_view appearance, const std::vector<Column>& kept) {
  // Has to agree with how BodyOf lays out rows, since CutToPage works on body rows while limit and
  // offset count records. With four kept columns, one of them hidden, a "COLVAL" record takes 3
  // rows, so a page of 10 records is 30 rows. If all are hidden the result is 0 and the body is
  // empty.
  if (appearance != "COLVAL") return 1;
  return static_cast<size_t>(std::count_if(kept.begin(), kept.end(), [](const Column& c) { return !Hidden(c); }));
}

}  // namespace

std::unique_ptr<component::Renderer> NewTable() { return std::make_unique<Table>(); }

// Fills the members that WriteJson puts out. The first error ends the render, possibly with some
// members already set.
common::Status Table::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                             common::pg::Executor& xdb) {
  Settings s;
  RETURN_IF_ERROR(ReadParameters(rq, xdb, region_id, s));
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, s.source_id, session));
  // Must precede ShownColumns and ReadRecords, which both take s.source to be a query.
  RETURN_IF_ERROR(ProduceSource(rq, *tx, session, s));
  RETURN_IF_ERROR(ReadColumns(rq, xdb, region_id, s));
  // The state has to be in place before the statement is built and before the header shows the
  // sort.
  RETURN_IF_ERROR(ReadState(rq, xdb, region_id, session, s));
  ASSIGN_OR_RETURN(std::vector<Column> kept, ShownColumns(rq, *tx, session, s, xdb));
  ASSIGN_OR_RETURN(std::vector<std::vector<utils::Value>> records, ReadRecords(rq, s, kept, session, *tx));

  ASSIGN_OR_RETURN(items, tabular::SourceItems(rq, s.page_id, s.source_input, xdb));
  options = s.options;
  const std::string appearance = s.appearance.value_or("");
  ASSIGN_OR_RETURN(head, HeaderOf(appearance, kept, s));
  body = BodyOf(rq, appearance, kept, records, session, xdb);
  // The cut runs even with paging off, because the extra record may have been read anyway and must
  // not show up in the body; only the resulting pagination is withheld.
  Pagination p = tabular::CutToPage(body, RowsPerRecord(appearance, kept), s.limit, s.offset,
                                    tabular::NonPositiveLimit::kAsWritten);
  if (s.options.enable_pagination) pagination = std::move(p);
  return common::Ok();
}

}  // namespace muro::region::table
