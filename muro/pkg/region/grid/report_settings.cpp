/*
 * Turns what a browser sends about a grid report into statements on the report's row and its
 * column, filter and highlight rows. SetReportSettings and SaveReportSettings both load the stored
 * report and check its region and owner before they write. A settings change on a permanent report
 * first goes through CopyReport, whose lookup maps translate the browser's row ids to the copy's,
 * and the Apply functions then handle one sub-row each. A save works on whole reports: it
 * rewrites, copies or deletes them and moves the session's current-report mark. No state is kept
 * here between calls.
 */
#include "muro/pkg/region/grid/report_settings.h"

#include <cctype>
#include <set>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "common/strings/strings.h"
#include "muro/pkg/region/grid/grid.h"
#include "muro/pkg/region/grid/statements.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::grid {

using common::pg::Param;

namespace {

// The two report types WriteReportRow accepts; the comparison is exact, so "private" in lower case
// is refused.
constexpr std::string_view kPrimary = "PRIMARY";
constexpr std::string_view kPrivate = "PRIVATE";

Param Text(std::string_view s) { return std::string(s); }
// An empty text becomes an empty Param, so NULL is sent rather than an empty string; the Opt
// helpers do the same for an absent value.
Param NonEmpty(std::string_view s) { return s.empty() ? Param() : Text(s); }
Param OptText(const std::optional<std::string>& s) { return s ? Text(*s) : Param(); }
Param Bool(bool b) { return Text(b ? "true" : "false"); }
Param OptBool(const std::optional<bool>& b) { return b ? Bool(*b) : Param(); }
Param Int(int64_t v) { return std::to_string(v); }
Param OptInt(const std::optional<int32_t>& v) { return v ? Int(*v) : Param(); }
// Zero stands for "not set": 0 rows per page is sent as NULL, 25 as the text "25".
Param NonZero(int64_t v) { return v == 0 ? Param() : Int(v); }
// A width as the decimal text "%f" prints; 0 is no width.
Param Width(double w) { return w == 0 ? Param() : Param(fmt::format("{:f}", w)); }
// Unlike the overload for a plain double, a 0 that is present is kept and sent as "0.000000"; an
// absent width alone gives an empty Param.
Param Width(const std::optional<double>& w) { return w ? Param(fmt::format("{:f}", *w)) : Param(); }
// An empty Param here makes the row permanent, since a working copy is told by its session id (see
// IsWorkingCopy).
Param SessionID(const session::Session& session) { return session.id ? Int(*session.id) : Param(); }

// The cast matters: isxdigit is undefined for a negative value, which a plain char can hold for
// bytes above 127.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The canonical UUID form 8-4-4-4-12.
bool IsUuid(std::string_view s) {
  // With the length fixed at 36, the dash positions follow from the groups: 8, then 8+1+4 = 13, 18
  // and 23, which leaves 12 digits for the last group.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

// Text that is no UUID is sent as NULL instead of reaching the database and failing there. Filters
// and highlight rules use this for their columns; ApplyColumn does not.
Param OptUuid(std::string_view s) { return IsUuid(s) ? Text(s) : Param(); }

std::string UserOf(const session::Session& session) { return session.user_name.value_or(""); }

// The session id alone decides this, not the base: a permanent row has none.
bool IsWorkingCopy(const SavedReport& r) { return r.session_id.has_value(); }

// Only reports of the action's region are touched.
common::Status CheckRegion(const SavedReport& r, std::string_view region_id) {
  // Letter case is ignored because the same UUID can be written in either case, and the region id
  // comes from the request.
  if (!common::strings::EqualsIgnoreCase(r.region_id, region_id)) {
    return common::Errf("the report {} is not a report of the grid region {}", r.report_id, region_id);
  }
  return common::Ok();
}

// A private report belongs to its user, a working copy to its session.
common::Status CheckOwner(const SavedReport& r, const session::Session& session) {
  // The primary report passes both tests of this function, so any session may start a copy from
  // it. A missing type counts as not private.
  if (r.report_type.value_or("") == kPrivate && r.app_user.value_or("") != UserOf(session)) {
    return common::Err(std::string(kSessionViolation));
  }
  // A session without an id fails here for every working copy, since there is nothing to compare
  // with the copy's own session id.
  if (r.session_id && (!session.id || *r.session_id != *session.id)) return common::Err(std::string(kSessionViolation));
  return common::Ok();
}

// True when the user's own private report, which a save or delete of its
// working copy removes along with it.
bool IsUsersPrivate(const SavedReport& r, std::string_view region_id, const session::Session& session) {
  // Applies the rules of CheckRegion and CheckOwner but answers false instead of an error, so that
  // DropPrivateBase can leave a base alone and go on. A primary report gives false at the first
  // test.
  return r.report_type.value_or("") == kPrivate && r.app_user.value_or("") == UserOf(session) &&
         common::strings::EqualsIgnoreCase(r.region_id, region_id) &&
         (!r.session_id || (session.id && *r.session_id == *session.id));
}

// `id` is a pointer to the member that holds the key, because the row types name it differently
// (`id`, `filer_id`). The Apply functions look up a client's id in the set before they touch a
// row.
std::set<std::string> IdsOf(const auto& rows, auto id) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r.*id);
  return out;
}

// Creates the copy of `src` for the session, with its sub-rows.
common::Result<CopyResult> CopyReport(const RequestScope& rq, const SavedReport& src, const session::Session& session,
                                      common::pg::Executor& xdb) {
  CopyResult out;
  // The source's own id goes in as the base of the new row. Name, type, rows per page and
  // row-number flag are taken over as stored; callers that want other values rewrite the row
  // afterwards with WriteReportRow.
  ASSIGN_OR_RETURN(common::pg::Row row,
                   xdb.QueryRow(rq.ctx, kCreateReport,
                                {SessionID(session), Text(src.region_id), OptText(src.name), OptText(src.report_type),
                                 Text(src.report_id), OptInt(src.rows_per_page), OptBool(src.show_row_number)}));
  ASSIGN_OR_RETURN(out.copied_report_id, common::pg::ScanText(row, "f_create_report"));

  ASSIGN_OR_RETURN(std::vector<SavedReportColumn> cols, GetSavedReportColumns(rq, src.report_id, xdb));
  for (const SavedReportColumn& c : cols) {
    ASSIGN_OR_RETURN(common::pg::Row made,
                     xdb.QueryRow(rq.ctx, kCreateReportColumn,
                                  {Text(out.copied_report_id), OptText(c.column_id), Int(c.seq), OptBool(c.visible),
                                   OptBool(c.frozen), Width(c.width), OptInt(c.sort_order), OptText(c.sort_direction),
                                   OptText(c.sort_nulls), OptBool(c.break_enabled), OptInt(c.break_order),
                                   OptText(c.break_sort), OptText(c.break_sort_nulls)}));
    // Keyed by the source row's id, with the copy's new id as value. SetReportSettings needs the
    // map because the browser still holds the ids of the report it was shown.
    ASSIGN_OR_RETURN(out.column_lookup[c.id], common::pg::ScanText(made, "f_create_report_column"));
  }
  ASSIGN_OR_RETURN(std::vector<SavedReportFilter> filters, GetSavedReportFilters(rq, src.report_id, xdb));
  for (const SavedReportFilter& f : filters) {
    ASSIGN_OR_RETURN(common::pg::Row made,
                     xdb.QueryRow(rq.ctx, kCreateReportFilter,
                                  {Text(out.copied_report_id), OptText(f.filter_type), OptText(f.column_id),
                                   OptText(f.operator_), OptText(f.expression1), OptBool(f.enabled),
                                   OptBool(f.case_sensetive), OptText(f.filter_name), OptText(f.expression2)}));
    ASSIGN_OR_RETURN(out.filter_lookup[f.filer_id], common::pg::ScanText(made, "f_create_report_filter"));
  }
  ASSIGN_OR_RETURN(std::vector<SavedReportHighlight> hls, GetSavedReportHighlights(rq, src.report_id, xdb));
  for (const SavedReportHighlight& h : hls) {
    ASSIGN_OR_RETURN(
        common::pg::Row made,
        xdb.QueryRow(rq.ctx, kCreateReportHighlight,
                     {Text(out.copied_report_id), Int(h.sequence), Text(h.name), Text(h.cond_type), OptBool(h.enabled),
                      OptText(h.column_id), OptText(h.background), OptText(h.text_color), OptText(h.cond_column_id),
                      OptText(h.cond_operator), OptText(h.cond_expression1), OptText(h.cond_expression2),
                      OptBool(h.case_sensetive)}));
    ASSIGN_OR_RETURN(out.highlight_lookup[h.id], common::pg::ScanText(made, "f_create_report_highlight"));
  }
  return out;
}

// How one report row is written: the kind it keeps or becomes.
struct RowKind {
  std::string type;  // the report type written; never empty
  // A permanent row is written without session id and base, whatever `base_id` holds.
  bool permanent = false;
  Param base_id;  // the base of a working copy
};

// Writes the row `id` from the request's name, rows per page and row-number
// flag; `kind` says what the row is.
common::Status WriteReportRow(const RequestScope& rq, std::string_view id, const GridReport& from, const RowKind& kind,
                              const session::Session& session, common::pg::Executor& xdb) {
  // Refused before any statement of this function runs. For a save as, the copy has been created
  // by then, and the rollback of the request removes it.
  if (kind.type != kPrimary && kind.type != kPrivate) return common::Errf("unknown report type \"{}\"", kind.type);
  // A permanent row can thus become private but not primary, so no save yields a second primary
  // report. A working copy may keep the primary type.
  if (kind.permanent && kind.type == kPrimary) return common::Err(std::string(kCantSavePrimary));
  // An empty name, 0 rows per page and a false row-number flag are sent as NULL, so they replace
  // stored values: a copy that took over 25 rows per page holds NULL after a change that sends 0.
  // The user is written for a private row and left out for a primary one.
  RETURN_IF_ERROR(
      xdb.Exec(rq.ctx, kUpdateSavedReport,
               {Text(id), NonEmpty(from.name), kind.permanent ? Param() : SessionID(session),
                NonZero(from.rows_per_page), from.show_row_numbers ? Bool(true) : Param(), Text(kind.type),
                kind.type == kPrivate ? NonEmpty(UserOf(session)) : Param(), kind.permanent ? Param() : kind.base_id}));
  return common::Ok();
}

// Creates or updates one column setting. A "D", an unknown operation or an update of an id outside
// `own` is passed over without an error, so the rest of the request still applies.
common::Status ApplyColumn(const RequestScope& rq, std::string_view report_id, const GridReportColumn& c,
                           const std::set<std::string>& own, common::pg::Executor& xdb) {
  const bool create = c.operation == "I";
  const bool update = c.operation == "U" && own.count(c.id) > 0;
  if (!create && !update) return common::Ok();
  Param break_enabled, break_order, break_sort, break_sort_nulls;
  // Without a break all four values stay empty, and an update then clears a break stored earlier.
  if (c.break_) {
    break_enabled = Bool(c.break_->enabled);
    break_order = Int(c.break_->order);
    // A break that names no direction gets "ASC", and on the next line no null order gives "LAST";
    // given values are put in upper case, so "desc" is stored as "DESC".
    break_sort = c.break_->sort_direction.empty() ? "ASC" : common::strings::AsciiUpper(c.break_->sort_direction);
    break_sort_nulls = c.break_->sort_nulls.empty() ? "LAST" : common::strings::AsciiUpper(c.break_->sort_nulls);
  }
  // Text that is no UUID is passed on here, so the database refuses it and the whole change fails.
  const Param column_id = NonEmpty(c.column_id);
  const Param sort_order = NonZero(c.sort_order);
  if (create) {
    // The statement returns the new row's id, which CopyReport reads but nothing here needs; just
    // the error is looked at.
    RETURN_IF_ERROR(xdb.Query(rq.ctx, kCreateReportColumn,
                              {Text(report_id), column_id, Int(c.seq), Bool(c.visible), Bool(c.frozen), Width(c.width),
                               sort_order, NonEmpty(c.sort_direction), NonEmpty(c.sort_nulls), break_enabled,
                               break_order, break_sort, break_sort_nulls}));
  } else {
    // The column setting's id is the ninth parameter, between the sort and the break values. No
    // report id is passed, so the `own` test above is what ties the row to this report.
    RETURN_IF_ERROR(xdb.Exec(
        rq.ctx, kUpdateReportColumn,
        {column_id, Int(c.seq), Bool(c.visible), Bool(c.frozen), Width(c.width), sort_order, NonEmpty(c.sort_direction),
         NonEmpty(c.sort_nulls), Text(c.id), break_enabled, break_order, break_sort, break_sort_nulls}));
  }
  return common::Ok();
}

// Deletes, creates or updates one filter of the report. The caller gathers `own` from the report's
// stored filters, so an id of another report is skipped, not refused.
common::Status ApplyFilter(const RequestScope& rq, std::string_view report_id, const Filter& f,
                           const std::set<std::string>& own, common::pg::Executor& xdb) {
  const bool mine = own.count(f.id) > 0;
  if (f.operation == "D") {
    if (mine) RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteOneFilter, {Text(f.id), Text(report_id)}));
    return common::Ok();
  }
  if (f.operation == "I") {
    // The client's id is not used for a new filter. The name is the eighth parameter here but the
    // fourth in the update below, so the two lists can't be swapped.
    RETURN_IF_ERROR(
        xdb.Query(rq.ctx, kCreateReportFilter,
                  {Text(report_id), NonEmpty(f.type), OptUuid(f.column_id), NonEmpty(f.operator_), NonEmpty(f.value1),
                   Bool(f.enabled), Bool(f.case_sensetive), NonEmpty(f.name), NonEmpty(f.value2)}));
  } else if (f.operation == "U" && mine) {
    RETURN_IF_ERROR(
        xdb.Exec(rq.ctx, kUpdateFilter,
                 {Text(f.id), NonEmpty(f.type), OptUuid(f.column_id), NonEmpty(f.name), NonEmpty(f.operator_),
                  NonEmpty(f.value1), Bool(f.enabled), Bool(f.case_sensetive), NonEmpty(f.value2)}));
  }
  return common::Ok();
}

// Works as ApplyFilter does, for one highlight rule, and likewise skips ids outside `own`.
common::Status ApplyHighlight(const RequestScope& rq, std::string_view report_id, const Highlight& h,
                              const std::set<std::string>& own, common::pg::Executor& xdb) {
  const bool mine = own.count(h.id) > 0;
  if (h.operation == "D") {
    if (mine) RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteOneHighlight, {Text(h.id), Text(report_id)}));
    return common::Ok();
  }
  // The rule's own `type` is not stored: the grid derives it from columnID.
  const HighlightCondition& c = h.condition;
  if (h.operation == "I") {
    // Creation and update share one parameter order; they differ in the first value alone, which
    // is the report's id here and the rule's id below.
    RETURN_IF_ERROR(
        xdb.Query(rq.ctx, kCreateReportHighlight,
                  {Text(report_id), Int(h.sequence), Text(h.name), Text(c.type), Bool(h.enabled), OptUuid(h.column_id),
                   NonEmpty(h.background_color), NonEmpty(h.font_color), OptUuid(c.column_id), NonEmpty(c.operator_),
                   NonEmpty(c.value1), NonEmpty(c.value2), Bool(c.case_sensetive)}));
  } else if (h.operation == "U" && mine) {
    RETURN_IF_ERROR(
        xdb.Exec(rq.ctx, kUpdateHighlight,
                 {Text(h.id), Int(h.sequence), Text(h.name), Text(c.type), Bool(h.enabled), OptUuid(h.column_id),
                  NonEmpty(h.background_color), NonEmpty(h.font_color), OptUuid(c.column_id), NonEmpty(c.operator_),
                  NonEmpty(c.value1), NonEmpty(c.value2), Bool(c.case_sensetive)}));
  }
  return common::Ok();
}

// Deletes the base of a saved or deleted working copy when it is the user's
// own private report; any other base stays.
common::Status DropPrivateBase(const RequestScope& rq, const SavedReport& copy, std::string_view region_id,
                               const session::Session& session, common::pg::Executor& xdb) {
  if (!copy.base_id) return common::Ok();
  ASSIGN_OR_RETURN(SavedReport base, GetSavedReport(rq, *copy.base_id, xdb));
  // The base is loaded and tested again because the checks on the copy say nothing about it. A
  // primary base gives false and stays, since other sessions use it too.
  if (IsUsersPrivate(base, region_id, session)) RETURN_IF_ERROR(DeleteSavedReport(rq, base.report_id, xdb));
  return common::Ok();
}

// The region's reports the session may see, the current one marked.
common::Result<std::vector<GridReport>> RegionReports(const RequestScope& rq, std::string_view region_id,
                                                      const session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(std::vector<SavedReport> saved, GetSavedReports(rq, region_id, session, xdb));
  ASSIGN_OR_RETURN(std::string current, GetCurrentReport(rq, region_id, session, xdb));
  std::vector<GridReport> out;
  out.reserve(saved.size());
  for (const SavedReport& r : saved) {
    // Each report is rendered against the same `current` id, read once before the loop, so the
    // marks in the list agree with each other.
    ASSIGN_OR_RETURN(GridReport gr, RenderGridReport(rq, current, xdb, r));
    out.push_back(std::move(gr));
  }
  return out;
}

}  // namespace

// Does no region or owner check of its own, and the row it makes belongs to no session when the
// session has no id. Both are for the caller to settle first.
common::Result<CopyResult> CopySavedReport(const RequestScope& rq, std::string_view report_id,
                                           const session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(SavedReport src, GetSavedReport(rq, report_id, xdb));
  return CopyReport(rq, src, session, xdb);
}

common::Status DeleteSavedReport(const RequestScope& rq, std::string_view report_id, common::pg::Executor& xdb) {
  // The rows that hang on the report go before the report's own row, and each statement takes the
  // report id as its one parameter.
  for (std::string_view sql : {kDeleteReportFilters, kDeleteReportHighlights, kDeleteReportColumns, kDeleteReport}) {
    RETURN_IF_ERROR(xdb.Exec(rq.ctx, sql, {Text(report_id)}));
  }
  return common::Ok();
}

// Takes the report by value because its ids are rewritten to those of the copy. The checks come
// before the copy is made, so a refused request creates nothing.
common::Result<GridReport> SetReportSettings(const RequestScope& rq, std::string_view region_id,
                                             const session::Session& session, common::pg::Executor& xdb,
                                             GridReport report) {
  ASSIGN_OR_RETURN(SavedReport stored, GetSavedReport(rq, report.id, xdb));
  RETURN_IF_ERROR(CheckRegion(stored, region_id));
  RETURN_IF_ERROR(CheckOwner(stored, session));
  // Without a session id a copy would be created as a permanent report.
  if (!session.id) return common::Err("the grid's reports need a session");

  // Type and base come from the stored row and not from the client's `type` and `baseID`. A stored
  // row without a type is treated as primary.
  RowKind kind{stored.report_type.value_or(std::string(kPrimary)), false, OptText(stored.base_id)};
  // The session's own copy is changed in place, and its ids need no translation because the
  // browser got them from the copy itself.
  if (!IsWorkingCopy(stored)) {
    ASSIGN_OR_RETURN(CopyResult copy, CopyReport(rq, stored, session, xdb));
    kind.base_id = Text(stored.report_id);
    report.base_id = stored.report_id;
    report.id = copy.copied_report_id;
    for (GridReportColumn& c : report.columns) {
      auto it = copy.column_lookup.find(c.id);
      // An id the copy doesn't know becomes empty and so can't be found among the copy's own rows
      // later: its update is skipped, while an "I" ignores the id anyway.
      c.id = it == copy.column_lookup.end() ? "" : it->second;
    }
    for (Filter& f : report.filters) {
      // An unknown id is kept as it is; it names a row of some other report, so ApplyFilter
      // doesn't find it in the copy's set and passes it over.
      if (auto it = copy.filter_lookup.find(f.id); it != copy.filter_lookup.end()) f.id = it->second;
    }
    for (Highlight& h : report.highlights) {
      if (auto it = copy.highlight_lookup.find(h.id); it != copy.highlight_lookup.end()) h.id = it->second;
    }
  }
  RETURN_IF_ERROR(WriteReportRow(rq, report.id, report, kind, session, xdb));

  // Read after the copy was made, so the sets below hold the copy's ids, the same ones the request
  // was translated to.
  ASSIGN_OR_RETURN(std::vector<SavedReportColumn> cols, GetSavedReportColumns(rq, report.id, xdb));
  ASSIGN_OR_RETURN(std::vector<SavedReportFilter> filters, GetSavedReportFilters(rq, report.id, xdb));
  ASSIGN_OR_RETURN(std::vector<SavedReportHighlight> hls, GetSavedReportHighlights(rq, report.id, xdb));
  const std::set<std::string> own_cols = IdsOf(cols, &SavedReportColumn::id);
  const std::set<std::string> own_filters = IdsOf(filters, &SavedReportFilter::filer_id);
  const std::set<std::string> own_hls = IdsOf(hls, &SavedReportHighlight::id);
  for (const GridReportColumn& c : report.columns) RETURN_IF_ERROR(ApplyColumn(rq, report.id, c, own_cols, xdb));
  for (const Filter& f : report.filters) RETURN_IF_ERROR(ApplyFilter(rq, report.id, f, own_filters, xdb));
  for (const Highlight& h : report.highlights) RETURN_IF_ERROR(ApplyHighlight(rq, report.id, h, own_hls, xdb));

  // Read again so that the answer shows what is stored, including values that were dropped to
  // NULL, rather than what was sent.
  ASSIGN_OR_RETURN(SavedReport changed, GetSavedReport(rq, report.id, xdb));
  RETURN_IF_ERROR(SetCurrentReport(rq, session, changed.region_id, changed.report_id, xdb));
  return RenderGridReport(rq, changed.report_id, xdb, changed);
}

common::Result<std::vector<GridReport>> SaveReportSettings(const RequestScope& rq, std::string_view region_id,
                                                           const session::Session& session, common::pg::Executor& xdb,
                                                           const GridReport& report) {
  ASSIGN_OR_RETURN(SavedReport stored, GetSavedReport(rq, report.id, xdb));
  RETURN_IF_ERROR(CheckRegion(stored, region_id));
  RETURN_IF_ERROR(CheckOwner(stored, session));
  const std::string user = UserOf(session);
  // Stands after the owner check, so an anonymous session that names a foreign report is told of
  // the violation first. It holds for every operation, even one that would merely list.
  if (user.empty() || user == "nobody" || !session.id) return common::Err(std::string(kNotAuthenticated));

  const std::string stored_type = stored.report_type.value_or("");
  const std::string& op = report.operation;
  if (op == "R") {
    // A reset needs a base to return to and a row that may be thrown away; a permanent report
    // fails the second test.
    if (!stored.base_id || !IsWorkingCopy(stored)) return common::Err(std::string(kCantResetPermanent));
    RETURN_IF_ERROR(DeleteSavedReport(rq, stored.report_id, xdb));
    // `stored` was read before the delete, so its base id is still at hand.
    RETURN_IF_ERROR(SetCurrentReport(rq, session, stored.region_id, *stored.base_id, xdb));
  } else if (op == "U") {
    if (stored_type == kPrimary) return common::Err(std::string(kCantSavePrimary));
    // The copy takes the place of the user's private report: the base goes, and the copy's row is
    // then rewritten without session and base. For a permanent report with no base this does
    // nothing, and its row is just rewritten.
    RETURN_IF_ERROR(DropPrivateBase(rq, stored, region_id, session, xdb));
    RowKind kind{report.type.empty() ? stored_type : report.type, true, Param()};
    RETURN_IF_ERROR(WriteReportRow(rq, stored.report_id, report, kind, session, xdb));
    RETURN_IF_ERROR(SetCurrentReport(rq, session, stored.region_id, stored.report_id, xdb));
  } else if (op == "D") {
    // Refuses the permanent primary report but lets a session delete its own working copy of it.
    if (stored_type == kPrimary && (!stored.base_id || !IsWorkingCopy(stored))) {
      return common::Err(std::string(kCantDeletePrimary));
    }
    RETURN_IF_ERROR(DeleteSavedReport(rq, stored.report_id, xdb));
    RETURN_IF_ERROR(DropPrivateBase(rq, stored, region_id, session, xdb));
    // An empty report id leaves the session without a chosen report.
    RETURN_IF_ERROR(SetCurrentReport(rq, session, stored.region_id, "", xdb));
  } else if (op == "I") {
    // The new report is permanent, or a working copy based on the report
    // saved or on that report's own base: never on a report the client names.
    RowKind kind{report.type.empty() ? stored_type : report.type, report.base_id.empty(), Param()};
    // Without a `baseID` the new report is permanent and the checks on the base don't apply.
    if (!kind.permanent) {
      if (common::strings::EqualsIgnoreCase(report.base_id, stored.report_id)) {
        kind.base_id = Text(stored.report_id);
      } else if (stored.base_id && common::strings::EqualsIgnoreCase(report.base_id, *stored.base_id)) {
        kind.base_id = Text(*stored.base_id);
      } else {
        return common::Errf("the base {} is neither the report {} nor its base", report.base_id, stored.report_id);
      }
    }
    // A working copy of the primary report goes once saved as; a copy based
    // on it takes its base instead, so that it can still be reset.
    const bool drop_stored = stored_type == kPrimary && stored.base_id && IsWorkingCopy(stored);
    // Example: copy C of primary P is saved as a working copy based on C. C is deleted below, so
    // the new row gets P as its base; with C it would point at a missing report.
    if (drop_stored && kind.base_id == Param(stored.report_id)) kind.base_id = Text(*stored.base_id);
    ASSIGN_OR_RETURN(CopyResult copy, CopyReport(rq, stored, session, xdb));
    // CopyReport has just written the source's name and type with this session's id; this call
    // puts the requested ones in place and, for a permanent report, takes the session id off.
    RETURN_IF_ERROR(WriteReportRow(rq, copy.copied_report_id, report, kind, session, xdb));
    RETURN_IF_ERROR(SetCurrentReport(rq, session, stored.region_id, copy.copied_report_id, xdb));
    // Comes last because CopyReport reads the rows of `stored`, and because the current mark has
    // by now moved to the new report.
    if (drop_stored) RETURN_IF_ERROR(DeleteSavedReport(rq, stored.report_id, xdb));
  }
  // An operation that matches no branch above arrives here with nothing changed and gets the list
  // alone.
  return RegionReports(rq, stored.region_id, session, xdb);
}

}  // namespace muro::region::grid
