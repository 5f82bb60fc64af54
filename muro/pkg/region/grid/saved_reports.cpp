/*
 * Loads the saved reports of a grid and reads or sets the session's current one, by running fixed
 * statements through the caller's executor. Data flows one way: arguments are bound as texts in
 * the statement's $n order, each result row goes to a scan function that looks columns up by name,
 * and the records come back by value. A scan function and its statement are therefore a pair, and
 * a column renamed or dropped in one must change in the other. No state is kept between calls.
 */
#include "muro/pkg/region/grid/saved_reports.h"

#include <charconv>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "muro/pkg/region/grid/statements.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::grid {

using common::pg::Param;
using PgRow = common::pg::Row;
using common::pg::ScanOptBool;
using common::pg::ScanOptInt32;
using common::pg::ScanOptText;

namespace {

// The session id as decimal text, or NULL when the session has none. In kSavedReports a NULL $2
// makes "id_session = $2" never true, so working copies drop out while the primary and private
// reports still match.
Param SavedSessionID(const session::Session& session) {
  return session.id ? Param(std::to_string(*session.id)) : std::nullopt;
}

// A numeric column as a double: its text is PostgreSQL's decimal output.
common::Result<std::optional<double>> ScanOptDecimal(const PgRow& row, std::string_view name) {
  ASSIGN_OR_RETURN(std::optional<std::string> text, ScanOptText(row, name));
  // NULL stays an empty optional, so a caller can tell an unset width from a width of 0.
  if (!text) return std::optional<double>();
  double v = 0;
  // from_chars ignores the locale, so "120.5" reads as 120.5 even where the decimal separator is a
  // comma.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // The second test rejects trailing text: for "12x" the parse succeeds with 12 but stops at the
  // x, short of the end. An empty text fails the first test.
  if (ec != std::errc() || end != text->data() + text->size()) {
    return common::Errf("sql: Scan error on column \"{}\": invalid decimal value \"{}\"", name, *text);
  }
  return std::optional<double>(v);
}

// Pass with_owner only for a statement that selects id_session and app_user. kSavedReport does and
// kSavedReports does not, so true on a list row would ask for columns the result lacks.
common::Result<SavedReport> ScanReport(const PgRow& row, bool with_owner) {
  SavedReport r;
  ASSIGN_OR_RETURN(r.report_id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(r.page_id, common::pg::ScanText(row, "id_page"));
  ASSIGN_OR_RETURN(r.region_id, common::pg::ScanText(row, "id_region"));
  ASSIGN_OR_RETURN(r.name, ScanOptText(row, "name"));
  ASSIGN_OR_RETURN(r.report_type, ScanOptText(row, "report_type"));
  ASSIGN_OR_RETURN(r.base_id, ScanOptText(row, "id_base"));
  ASSIGN_OR_RETURN(r.rows_per_page, ScanOptInt32(row, "rows_per_page"));
  ASSIGN_OR_RETURN(r.show_row_number, ScanOptBool(row, "show_row_numbers"));
  if (with_owner) {
    ASSIGN_OR_RETURN(r.session_id, common::pg::ScanOptInt64(row, "id_session"));
    ASSIGN_OR_RETURN(r.app_user, ScanOptText(row, "app_user"));
  }
  return r;
}

common::Result<SavedReportColumn> ScanReportColumn(const PgRow& row) {
  SavedReportColumn c;
  ASSIGN_OR_RETURN(c.id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(c.report_id, common::pg::ScanText(row, "id_report"));
  ASSIGN_OR_RETURN(c.column_id, ScanOptText(row, "id_column"));
  ASSIGN_OR_RETURN(c.seq, common::pg::ScanInt32(row, "display_seq"));
  ASSIGN_OR_RETURN(c.visible, ScanOptBool(row, "visible"));
  ASSIGN_OR_RETURN(c.frozen, ScanOptBool(row, "frozen"));
  // The width takes the decimal route because it can carry a fraction, which the integer scans
  // used for the other numbers would not hold.
  ASSIGN_OR_RETURN(c.width, ScanOptDecimal(row, "width"));
  ASSIGN_OR_RETURN(c.sort_order, ScanOptInt32(row, "sort_order"));
  ASSIGN_OR_RETURN(c.sort_direction, ScanOptText(row, "sort_direction"));
  ASSIGN_OR_RETURN(c.sort_nulls, ScanOptText(row, "sort_nulls"));
  ASSIGN_OR_RETURN(c.break_order, ScanOptInt32(row, "break_order"));
  ASSIGN_OR_RETURN(c.break_enabled, ScanOptBool(row, "break_enabled"));
  ASSIGN_OR_RETURN(c.break_sort, ScanOptText(row, "break_sort"));
  ASSIGN_OR_RETURN(c.break_sort_nulls, ScanOptText(row, "break_sort_nulls"));
  return c;
}

common::Result<SavedReportFilter> ScanFilter(const PgRow& row) {
  SavedReportFilter f;
  ASSIGN_OR_RETURN(f.filer_id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(f.report_id, common::pg::ScanText(row, "id_report"));
  ASSIGN_OR_RETURN(f.filter_type, ScanOptText(row, "filter_type"));
  ASSIGN_OR_RETURN(f.filter_name, ScanOptText(row, "filter_name"));
  ASSIGN_OR_RETURN(f.column_id, ScanOptText(row, "id_column"));
  ASSIGN_OR_RETURN(f.operator_, ScanOptText(row, "operator"));
  ASSIGN_OR_RETURN(f.expression1, ScanOptText(row, "expression1"));
  ASSIGN_OR_RETURN(f.expression2, ScanOptText(row, "expression2"));
  ASSIGN_OR_RETURN(f.enabled, ScanOptBool(row, "enabled"));
  // The spelling is the one kReportFilters selects; the lookup is by name, so correcting it here
  // alone would break it. The highlight rules' flag comes from a differently spelled column,
  // cond_case_sensitive.
  ASSIGN_OR_RETURN(f.case_sensetive, ScanOptBool(row, "case_sensetive"));
  return f;
}

// A rule holds two column references that must not be swapped: id_column is where the colours go,
// cond_id_column is what the condition tests.
common::Result<SavedReportHighlight> ScanHighlight(const PgRow& row) {
  SavedReportHighlight h;
  ASSIGN_OR_RETURN(h.id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(h.report_id, common::pg::ScanText(row, "id_report"));
  ASSIGN_OR_RETURN(h.sequence, common::pg::ScanInt32(row, "seq"));
  ASSIGN_OR_RETURN(h.name, common::pg::ScanText(row, "name"));
  ASSIGN_OR_RETURN(h.column_id, ScanOptText(row, "id_column"));
  ASSIGN_OR_RETURN(h.background, ScanOptText(row, "background_color"));
  ASSIGN_OR_RETURN(h.text_color, ScanOptText(row, "text_color"));
  ASSIGN_OR_RETURN(h.cond_type, common::pg::ScanText(row, "cond_type"));
  ASSIGN_OR_RETURN(h.cond_column_id, ScanOptText(row, "cond_id_column"));
  ASSIGN_OR_RETURN(h.cond_operator, ScanOptText(row, "cond_operator"));
  ASSIGN_OR_RETURN(h.case_sensetive, ScanOptBool(row, "cond_case_sensitive"));
  ASSIGN_OR_RETURN(h.cond_expression1, ScanOptText(row, "condition_expression1"));
  ASSIGN_OR_RETURN(h.cond_expression2, ScanOptText(row, "condition_expression2"));
  ASSIGN_OR_RETURN(h.enabled, ScanOptBool(row, "enabled"));
  return h;
}

// Runs a statement whose sole parameter is the report id and scans its rows in the order the
// statement gives them. The first row that fails ends the read, and the items gathered so far are
// dropped. No rows is an empty vector, not an error, so an unknown report id looks the same as a
// report without sub-rows.
template <class T, class Scan>
common::Result<std::vector<T>> ReadAll(const RequestScope& rq, common::pg::Executor& xdb, std::string_view sql,
                                       std::string_view report_id, Scan scan) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, xdb.Query(rq.ctx, sql, {std::string(report_id)}));
  std::vector<T> out;
  out.reserve(rows.RowCount());
  for (const PgRow& row : rows) {
    ASSIGN_OR_RETURN(T item, scan(row));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

common::Result<std::vector<SavedReport>> GetSavedReports(const RequestScope& rq, std::string_view region_id,
                                                         const session::Session& session,
                                                         common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(
      common::pg::QueryResult rows,
      xdb.Query(rq.ctx, kSavedReports, {std::string(region_id), SavedSessionID(session), session.user_name}));
  std::vector<SavedReport> out;
  out.reserve(rows.RowCount());
  for (const PgRow& row : rows) {
    // Since the owner fields are not selected, session_id and app_user stay empty here even for a
    // working copy.
    ASSIGN_OR_RETURN(SavedReport r, ScanReport(row, false));
    out.push_back(std::move(r));
  }
  return out;
}

common::Result<SavedReport> GetSavedReport(const RequestScope& rq, std::string_view report_id,
                                           common::pg::Executor& xdb) {
  // A missing report ends here with the query's error, before any scan. The match is on the id
  // alone; session and user play no part.
  ASSIGN_OR_RETURN(PgRow row, xdb.QueryRow(rq.ctx, kSavedReport, {std::string(report_id)}));
  return ScanReport(row, true);
}

common::Result<std::string> GetCurrentReport(const RequestScope& rq, std::string_view region_id,
                                             const session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(PgRow row, xdb.QueryRow(rq.ctx, kCurrentReport, {std::string(region_id), SavedSessionID(session)}));
  // PostgreSQL names an unaliased function call's column after the function, so renaming the
  // function or adding an alias in kCurrentReport must be matched here.
  return common::pg::ScanText(row, "f_get_current_report");
}

common::Status SetCurrentReport(const RequestScope& rq, const session::Session& session,
                                std::string_view region_id, std::string_view report_id,
                                common::pg::Executor& xdb) {
  // The session comes first here, while kCurrentReport takes the region first. An empty report id
  // is sent as it is: the statement's nullif turns it into NULL before the uuid cast, which would
  // reject an empty text.
  RETURN_IF_ERROR(
      xdb.Exec(rq.ctx, kSetCurrentReport, {SavedSessionID(session), std::string(region_id), std::string(report_id)}));
  return common::Ok();
}

common::Result<std::vector<SavedReportColumn>> GetSavedReportColumns(const RequestScope& rq,
                                                                     std::string_view report_id,
                                                                     common::pg::Executor& xdb) {
  // The record type is spelled out because it appears only in ReadAll's return type and cannot be
  // deduced.
  return ReadAll<SavedReportColumn>(rq, xdb, kReportColumns, report_id, ScanReportColumn);
}

common::Result<std::vector<SavedReportFilter>> GetSavedReportFilters(const RequestScope& rq,
                                                                     std::string_view report_id,
                                                                     common::pg::Executor& xdb) {
  return ReadAll<SavedReportFilter>(rq, xdb, kReportFilters, report_id, ScanFilter);
}

common::Result<std::vector<SavedReportHighlight>> GetSavedReportHighlights(const RequestScope& rq,
                                                                           std::string_view report_id,
                                                                           common::pg::Executor& xdb) {
  return ReadAll<SavedReportHighlight>(rq, xdb, kReportHighlights, report_id, ScanHighlight);
}

}  // namespace muro::region::grid
