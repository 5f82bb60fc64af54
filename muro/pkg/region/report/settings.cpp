/*
 * Builds the settings of one report region by reading rows through a Postgres executor and turning
 * them into ReportSettings, ColumnSettings and Template values. GetReportSettings drives the work:
 * region parameters come first because they name the data source, then the columns are loaded,
 * matched to the query when they are generic, and filtered for the session. The saved template and
 * its conditions are then laid over the surviving columns to produce the visible list. A failure
 * at any step returns early, so the caller gets either a complete ReportSettings or an error.
 */
#include "muro/pkg/region/report/settings.h"

#include <memory>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/region/report/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/exec/executor.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/sql/query/wrapper.h"

namespace muro::region::report {

using common::pg::Param;
using common::pg::Row;
using common::pg::ScanBool;
using common::pg::ScanOptBool;
using common::pg::ScanOptInt32;
using common::pg::ScanOptInt64;
using common::pg::ScanOptText;
using common::pg::ScanText;
using common::pg::ScanTexts;

namespace {

// An absent id stays nullopt instead of becoming a number such as 0, so the statements can tell
// "no session" from a real one; 42 becomes the text "42".
Param SessionID(std::optional<int64_t> id) { return id ? Param(std::to_string(*id)) : std::nullopt; }

// Reads one column row. The first field that fails to scan ends the function, so a half-filled
// ColumnSettings does not get out.
common::Result<ColumnSettings> ScanColumn(const Row& row) {
  ColumnSettings c;
  ASSIGN_OR_RETURN(c.name, ScanOptText(row, "column_alias"));
  ASSIGN_OR_RETURN(c.display, ScanOptText(row, "column_heading"));
  ASSIGN_OR_RETURN(c.col_type, ScanOptText(row, "column_type"));
  ASSIGN_OR_RETURN(c.col_link, ScanOptText(row, "column_link"));
  ASSIGN_OR_RETURN(c.col_icon, ScanOptText(row, "column_icon"));
  // At this stage column_id is a position in the query result counted from 1, which is how
  // ProcessGenericColumns reads it. Later steps reuse the field for positions counted from 0.
  ASSIGN_OR_RETURN(c.column_id, common::pg::ScanInt32(row, "query_column_id"));
  ASSIGN_OR_RETURN(c.sortable, ScanBool(row, "sortable"));
  ASSIGN_OR_RETURN(c.searchable, ScanBool(row, "searchable"));
  ASSIGN_OR_RETURN(c.align, ScanText(row, "align"));
  ASSIGN_OR_RETURN(c.format_mask, ScanOptText(row, "format_mask"));
  ASSIGN_OR_RETURN(c.width, ScanOptText(row, "column_width"));
  ASSIGN_OR_RETURN(c.formating, ScanOptText(row, "column_formating"));
  ASSIGN_OR_RETURN(c.associated_item, ScanOptText(row, "associated_item"));
  // The prefix picks out the condition's own fields in a row that it shares with the column's
  // fields.
  ASSIGN_OR_RETURN(c.cond, condition::ScanCondition(row, std::string_view("condition_")));
  ASSIGN_OR_RETURN(c.data_type, ScanOptText(row, "data_type"));
  ASSIGN_OR_RETURN(c.col_link_class, ScanOptText(row, "link_class"));
  ASSIGN_OR_RETURN(c.col_link_target, ScanOptText(row, "link_target"));
  ASSIGN_OR_RETURN(c.col_link_title, ScanOptText(row, "link_title"));
  ASSIGN_OR_RETURN(c.auth_id, ScanOptInt64(row, "id_auth"));
  ASSIGN_OR_RETURN(c.id, ScanText(row, "id"));
  // Start with the alias as the source name; ProcessGenericColumns replaces it with the name the
  // query really reports. It has to come after name has been scanned.
  c.source_name = c.name;
  return c;
}

// Highlights and plain conditions share this row shape. The split between them is made afterwards
// in GetTemplateConditions, from the condition field.
common::Result<TemplateCondition> ScanTemplateCondition(const Row& row) {
  TemplateCondition c;
  ASSIGN_OR_RETURN(c.name, ScanOptText(row, "name"));
  ASSIGN_OR_RETURN(c.column, ScanOptText(row, "column_name"));
  ASSIGN_OR_RETURN(c.condition, ScanText(row, "condition_type"));
  ASSIGN_OR_RETURN(c.operator_, ScanText(row, "operator"));
  ASSIGN_OR_RETURN(c.value1, ScanOptText(row, "value1"));
  ASSIGN_OR_RETURN(c.value2, ScanOptText(row, "value2"));
  ASSIGN_OR_RETURN(c.uid, ScanText(row, "id"));
  ASSIGN_OR_RETURN(c.hl_type, ScanOptText(row, "highlight_type"));
  ASSIGN_OR_RETURN(c.bg_color, ScanOptText(row, "bg_color"));
  ASSIGN_OR_RETURN(c.font_color, ScanOptText(row, "font_color"));
  ASSIGN_OR_RETURN(c.active, ScanOptBool(row, "active"));
  ASSIGN_OR_RETURN(c.sequence, ScanOptInt32(row, "highlight_seq"));
  return c;
}

// The match is exact and case-sensitive. A column whose name is unset matches nothing, not even an
// empty string, because an empty optional differs from any string.
bool NamesAColumn(const std::vector<ColumnSettings>& columns, const std::string& name) {
  for (const ColumnSettings& c : columns) {
    if (c.name == name) return true;
  }
  return false;
}

// Conditions on columns the user does not see go with those columns.
void DropConditionsOnMissingColumns(const std::vector<ColumnSettings>& columns,
                                    std::vector<TemplateCondition>& conditions) {
  // A condition without a column belongs to no particular column, so it is kept. Testing c.column
  // first also guards the dereference after it.
  std::erase_if(conditions, [&](const TemplateCondition& c) { return c.column && !NamesAColumn(columns, *c.column); });
}

}  // namespace

// Fills the members in place, one by one, so a scan failure leaves the earlier ones already set.
// GetReportSettings discards the whole object in that case; another caller should do the same.
common::Status ReportSettings::GetReportParameters(const RequestScope& rq, common::pg::Executor& xdb,
                                                   std::string_view region_id) {
  ASSIGN_OR_RETURN(Row row, MetaQueryRow(rq, xdb, kReportSettings, {std::string(region_id)}));
  ASSIGN_OR_RETURN(source, ScanOptText(row, "source_text"));
  ASSIGN_OR_RETURN(source_input, ScanTexts(row, "source_input"));
  ASSIGN_OR_RETURN(visual.enable_search, ScanBool(row, "enable_search"));
  ASSIGN_OR_RETURN(visual.enable_pagination, ScanBool(row, "enable_pagination"));
  ASSIGN_OR_RETURN(visual.enable_heading, ScanBool(row, "enable_heading"));
  ASSIGN_OR_RETURN(visual.no_data_message, ScanOptText(row, "no_data_message"));
  ASSIGN_OR_RETURN(limit, ScanOptInt32(row, "row_limit"));
  ASSIGN_OR_RETURN(visual.appearance, ScanOptText(row, "appearance"));
  ASSIGN_OR_RETURN(visual.enable_actions, ScanBool(row, "enable_actions"));
  ASSIGN_OR_RETURN(source_id, common::pg::ScanInt32(row, "id_source"));
  ASSIGN_OR_RETURN(generic_colums, ScanBool(row, "generic_columns"));
  ASSIGN_OR_RETURN(visual.stripes, ScanBool(row, "stripes"));
  ASSIGN_OR_RETURN(visual.hover, ScanBool(row, "hover"));
  ASSIGN_OR_RETURN(visual.cell_padding, ScanBool(row, "cell_padding"));
  ASSIGN_OR_RETURN(visual.row_border, ScanBool(row, "row_border"));
  ASSIGN_OR_RETURN(visual.head_wrap, ScanBool(row, "head_wrap"));
  ASSIGN_OR_RETURN(visual.cell_wrap, ScanBool(row, "cell_wrap"));
  ASSIGN_OR_RETURN(ds.enable_download, ScanBool(row, "enable_download"));
  ASSIGN_OR_RETURN(ds.formats, ScanTexts(row, "download_formats"));
  ASSIGN_OR_RETURN(ds.csv_separator, ScanOptText(row, "csv_separator"));
  ASSIGN_OR_RETURN(ds.csv_encoding, ScanOptText(row, "csv_encoding"));
  ASSIGN_OR_RETURN(ds.file_name, ScanOptText(row, "download_name"));
  ASSIGN_OR_RETURN(static_id, ScanText(row, "static_id"));
  ASSIGN_OR_RETURN(page_id, ScanText(row, "id_page"));
  ASSIGN_OR_RETURN(page_num, common::pg::ScanInt32(row, "page_num"));
  ASSIGN_OR_RETURN(visual.enable_save_report, ScanOptBool(row, "enable_save_report"));
  ASSIGN_OR_RETURN(visual.enable_save_public_report, ScanOptBool(row, "enable_save_public_report"));
  ASSIGN_OR_RETURN(visual.save_public_auth, ScanOptInt64(row, "save_public_auth"));
  ASSIGN_OR_RETURN(source_type, ScanOptText(row, "source_type"));
  ASSIGN_OR_RETURN(visual.first_column_width, ScanOptText(row, "first_column_width"));
  return common::Ok();
}

// Appends to all_columns without clearing it, so a second call on the same object would duplicate
// the columns. The order of the rows becomes the order of the columns, and ProcessGenericColumns
// depends on it.
common::Status ReportSettings::GetColumnSettings(const RequestScope& rq, common::pg::Executor& xdb,
                                                 std::string_view region_id) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kReportColumns, {std::string(region_id)}));
  for (const Row& row : rows) {
    ASSIGN_OR_RETURN(ColumnSettings c, ScanColumn(row));
    all_columns.push_back(std::move(c));
  }
  return common::Ok();
}

// The order of steps matters: source_id must be loaded before the transaction is opened, the
// source must be final before generic columns are described, and filtering must be done before
// positions are given to the visible columns.
common::Result<ReportSettings> GetReportSettings(const RequestScope& rq, session::Session& session,
                                                 common::pg::Executor& xdb, std::string_view region_id) {
  ReportSettings rs;
  RETURN_IF_ERROR(rs.GetReportParameters(rq, xdb, region_id));
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, rs.source_id, session));
  // Here the stored source is code that produces the query text. Its result replaces rs.source, so
  // the steps below see SQL and not the function body. An unset source_type compares unequal and
  // skips this branch.
  if (rs.source_type == "FUNC_BODY_RETURNING_SQL") {
    exec::Options options{.code = rs.source.value_or(""), .input = rs.source_input, .output = {}};
    std::unique_ptr<exec::ProcessExecutor> executor = exec::GetExecutor(*tx, options);
    ASSIGN_OR_RETURN(rs.source, executor->ExecuteString(rq, session.Values()));
  }
  RETURN_IF_ERROR(rs.GetColumnSettings(rq, xdb, region_id));
  if (rs.generic_colums) {
    // Must run before FilterColumns: it pairs the leading entries of the full configured list with
    // the query's columns, and removing entries first would shift that pairing.
    ASSIGN_OR_RETURN(rs.all_columns, ProcessGenericColumns(rq, *tx, std::move(rs.all_columns),
                                                           rs.source.value_or(""), rs.source_input));
  }
  ASSIGN_OR_RETURN(rs.all_columns, FilterColumns(rq, *tx, session, std::move(rs.all_columns), xdb));
  ASSIGN_OR_RETURN(rs.tmpl, GetCurrentTemplate(rq, session.id, xdb, region_id));
  // Needs the id that GetCurrentTemplate has just loaded, since GetTemplate itself leaves the
  // conditions unread.
  RETURN_IF_ERROR(rs.tmpl.GetTemplateConditions(rq, xdb));
  // Runs on all_columns, not on visible_columns, so a condition on a HIDDEN column stays in force
  // while one on a column removed by FilterColumns is dropped.
  DropConditionsOnMissingColumns(rs.all_columns, rs.tmpl.conditions);
  DropConditionsOnMissingColumns(rs.all_columns, rs.tmpl.highlights);
  // The template decides both which columns are shown and their order. A name that matches no
  // remaining column is skipped without an error.
  for (const std::string& name : rs.tmpl.columns) {
    for (size_t i = 0; i < rs.all_columns.size(); ++i) {
      const ColumnSettings& c = rs.all_columns[i];
      // The search goes on past a HIDDEN match, so a later column with the same name that is not
      // hidden can still be chosen.
      if (c.name != name || c.col_type == "HIDDEN") continue;
      ColumnSettings visible = c;
      // Points back into the filtered all_columns, counted from 0. With all_columns A, B (HIDDEN),
      // C and template columns C, B, A, the visible list is C with column_id 2, then A with
      // column_id 0. The change is made on a copy, so all_columns keeps its own value.
      visible.column_id = static_cast<int>(i);
      rs.visible_columns.push_back(std::move(visible));
      break;
    }
  }
  return rs;
}

// Gives preconfigured column slots the real names and types of the query's result, then cuts off
// the unused slots. It takes the list by value and returns it, so the caller must assign the
// result back.
common::Result<std::vector<ColumnSettings>> ProcessGenericColumns(const RequestScope& rq, ds::Tx& tx,
                                                                  std::vector<ColumnSettings> columns,
                                                                  std::string_view source,
                                                                  std::span<const std::string> input) {
  std::vector<common::datasource::Bind> args;
  if (tx.Type() == query::kOracle) {
    // Placeholders are bound to null because just the shape of the result is wanted here. Oracle
    // binds go by the names found in the source text, while PostgreSQL needs one positional bind
    // per input. Other source types are described without binds.
    for (const std::string& name : query::OracleBindNames(source)) {
      args.push_back(common::datasource::Bind::Named(name, std::nullopt));
    }
  } else if (tx.Type() == query::kPostgreSQL) {
    args.assign(input.size(), common::datasource::Bind::In(std::nullopt));
  }
  ASSIGN_OR_RETURN(std::vector<query::ColumnDescription> described,
                   query::GetColumnDescriptions(rq.ctx, tx.sql(), source, std::move(args)));
  const size_t n = described.size();
  // This check keeps columns[i] in range below and ensures that the final resize can only shrink
  // the list, not add blank columns.
  if (n > columns.size()) return common::Err("Query returned more columns than expected");
  for (size_t i = 0; i < n; ++i) {
    ColumnSettings& c = columns[i];
    // The test for values below 1 comes first, so a negative id is not converted to a huge size_t.
    // Only the first n slots are checked, as the rest are cut off.
    if (c.column_id < 1 || static_cast<size_t>(c.column_id) > n) {
      return common::Errf("Column {} refers to query column {}, but the query returns {} columns",
                          c.name.value_or(c.id), c.column_id, n);
    }
    // Turns the position counted from 1 into an index: with n = 3, a slot whose column_id is 3
    // takes described[2]. Slots may therefore list the query's columns in a different order.
    const query::ColumnDescription& d = described[c.column_id - 1];
    c.source_name = d.name;
    // TypeSwitch compares upper-case names, so the driver's spelling is folded first; "int4"
    // becomes "INT4" and then "NUMBER".
    c.data_type = TypeSwitch(common::strings::AsciiUpper(d.type_name));
    // Replaces the query position with the slot's own index, counted from 0. This has to follow
    // the lookup above, which still needs the old value.
    c.column_id = static_cast<int>(i);
  }
  columns.resize(n);
  return columns;
}

// Keeps the columns that pass both authorization and their own condition, in their original order.
// An error in either check fails the whole call instead of dropping that column.
common::Result<std::vector<ColumnSettings>> FilterColumns(const RequestScope& rq, ds::Tx& tx,
                                                          session::Session& session,
                                                          std::vector<ColumnSettings> columns,
                                                          common::pg::Executor& xdb) {
  std::vector<ColumnSettings> kept;
  kept.reserve(columns.size());
  for (ColumnSettings& c : columns) {
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, c.auth_id, authriz::Component{c.id, "REPORT_COLUMN"}, session, xdb));
    // Authorization is settled before the condition, so a refused column does not have its
    // condition evaluated and leaves no diagnostic line.
    if (!answer.authorized) continue;
    ASSIGN_OR_RETURN(bool shown, c.cond.Check(rq, session.Values(), tx));
    if (!shown) {
      diag::Detail(rq, "< Column: {}", c.name.value_or(""));
      diag::Detail(rq, "Condition didn't pass. Skip column.");
      continue;
    }
    kept.push_back(std::move(c));
  }
  return kept;
}

// Reduces a database type name to NUMBER, DATE or STRING. The comparison is exact and expects
// upper case, so any name not listed, such as "VARCHAR", falls through to STRING.
std::string TypeSwitch(std::string_view type_name) {
  static constexpr std::string_view kNumbers[] = {"FLOAT4", "FLOAT8", "INT2",  "INT4",  "INT8",
                                                  "NUMERIC", "NUMBER", "FLOAT", "LONG", "DOUBLE"};
  for (std::string_view n : kNumbers) {
    if (type_name == n) return "NUMBER";
  }
  if (type_name == "DATE" || type_name == "TIMESTAMP" || type_name == "TIMESTAMPTZ") return "DATE";
  return "STRING";
}

// Loads the template's own fields; highlights and conditions stay empty until
// GetTemplateConditions is called on the result.
common::Result<Template> GetTemplate(const RequestScope& rq, std::string_view id, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(Row row, xdb.QueryRow(rq.ctx, kTemplate, {std::string(id)}));
  Template t;
  ASSIGN_OR_RETURN(t.id, ScanOptText(row, "id"));
  ASSIGN_OR_RETURN(t.session_id, ScanOptInt64(row, "id_session"));
  ASSIGN_OR_RETURN(t.region_id, ScanText(row, "id_region"));
  ASSIGN_OR_RETURN(t.app_user, ScanOptText(row, "app_user"));
  ASSIGN_OR_RETURN(t.name, ScanOptText(row, "report_name"));
  ASSIGN_OR_RETURN(t.seq, ScanOptInt32(row, "report_seq"));
  ASSIGN_OR_RETURN(t.is_private, ScanOptBool(row, "is_private"));
  ASSIGN_OR_RETURN(t.is_default, ScanOptBool(row, "is_default"));
  ASSIGN_OR_RETURN(t.sort_column, ScanOptText(row, "sort_column"));
  ASSIGN_OR_RETURN(t.sort_order, ScanOptText(row, "sort_order"));
  ASSIGN_OR_RETURN(t.pagi_rows, ScanOptInt32(row, "pagination_row"));
  ASSIGN_OR_RETURN(t.base_id, ScanOptText(row, "id_base"));
  ASSIGN_OR_RETURN(t.columns, ScanTexts(row, "report_columns"));
  return t;
}

// Works in two steps: the database picks the id of the saved report for this region and session,
// then GetTemplate loads it by that id.
common::Result<Template> GetCurrentTemplate(const RequestScope& rq, std::optional<int64_t> session_id,
                                            common::pg::Executor& xdb, std::string_view region_id) {
  ASSIGN_OR_RETURN(Row row, xdb.QueryRow(rq.ctx, kCurrentTemplate, {std::string(region_id), SessionID(session_id)}));
  ASSIGN_OR_RETURN(std::string id, ScanText(row, "f_get_saved_report"));
  return GetTemplate(rq, id, xdb);
}

common::Status Template::GetTemplateConditions(const RequestScope& rq, common::pg::Executor& xdb) {
  // Clearing both lists first lets the method be called again without duplicates. If the query
  // then fails, the lists are left empty and do not hold old entries.
  highlights.clear();
  conditions.clear();
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, xdb.Query(rq.ctx, kTemplateConditions, {id}));
  for (const Row& row : rows) {
    ASSIGN_OR_RETURN(TemplateCondition c, ScanTemplateCondition(row));
    // Whatever is not marked HIGHLIGHT counts as an ordinary condition, so an unfamiliar condition
    // type ends up in conditions.
    if (c.condition == "HIGHLIGHT") {
      highlights.push_back(std::move(c));
    } else {
      conditions.push_back(std::move(c));
    }
  }
  return common::Ok();
}

// Returns the session's working copy of a base template, creating one when none is found. Both
// paths end with an id that GetTemplate loads, so callers need not know which was taken, but they
// must load the conditions themselves.
common::Result<Template> GetDerivedTemplate(const RequestScope& rq, std::string_view base_id,
                                            const session::Session& session, common::pg::Executor& xdb,
                                            std::string_view region_id) {
  ASSIGN_OR_RETURN(common::pg::QueryResult found,
                   xdb.Query(rq.ctx, kWorkingCopy, {std::string(base_id), SessionID(session.id)}));
  std::string id;
  // An existing copy is reused, so changes already stored in it are kept; if several rows match,
  // the first is taken.
  if (found.RowCount() > 0) {
    ASSIGN_OR_RETURN(id, ScanText(found.At(0), "id"));
  } else {
    ASSIGN_OR_RETURN(Row made, xdb.QueryRow(rq.ctx, kCreateWorkingCopy,
                                            {SessionID(session.id), std::string(region_id), std::string(base_id)}));
    ASSIGN_OR_RETURN(id, ScanText(made, "f_create_report"));
  }
  return GetTemplate(rq, id, xdb);
}

}  // namespace muro::region::report
