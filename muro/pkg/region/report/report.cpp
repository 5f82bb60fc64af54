/*
 * Builds the interactive report for one request: Render reads the region's settings, runs the
 * report query on its data source and fills the Report's fields for the JSON answer. The query
 * text comes from a builder chosen by the data source type, and its rows carry the highlight flags
 * ahead of the column values. HighlightsOf turns those flags into colours, BodyOf cuts them off
 * and lays the values out by appearance, and the surplus row read for paging is dropped last.
 * EmitTemplates, FlagOn and the two query runners are declared in the header for other callers as
 * well.
 */
#include "muro/pkg/region/report/report.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>

#include <fmt/core.h>

#include "common/datasource/batches.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/region/report/query_builder.h"
#include "muro/pkg/region/report/statements.h"
#include "muro/pkg/region/tabular/tabular.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::report {
namespace {

using utils::Value;

struct Colours {
  std::optional<std::string> background;
  std::optional<std::string> font;
};

ReportCondition Shown(const TemplateCondition& t) {
  ReportCondition c;
  c.name = t.name.value_or("");
  c.uid = t.uid;
  c.active = t.active;
  c.column = t.column;
  c.operator_ = t.operator_;
  // A missing value becomes JSON null, which keeps it apart from an empty text.
  c.value1 = t.value1 ? common::json::Value(*t.value1) : common::json::Value();
  c.value2 = t.value2;
  c.hl_type = t.hl_type;
  c.bg_color = t.bg_color;
  c.font_color = t.font_color;
  c.sequence = t.sequence;
  c.action = t.condition;
  return c;
}

// Reads columns by position: id, name, public, default, sequence, so the template statements must
// select them in that order. On a bad row it sets `st` and returns an empty list; on success `st`
// is left as it was, so the caller passes it in as OK and tests it afterwards.
std::vector<TemplateListItem> ScanTemplates(const common::pg::QueryResult& rows, common::Status& st) {
  std::vector<TemplateListItem> out;
  for (const common::pg::Row& row : rows) {
    TemplateListItem t;
    auto id = common::pg::ScanText(row, 0);
    auto pub = common::pg::ScanOptBool(row, 2);
    auto def = common::pg::ScanOptBool(row, 3);
    auto seq = common::pg::ScanOptInt32(row, 4);
    if (!id || !pub || !def || !seq) {
      // Reports the first failed column in reading order; the chain has to name each result tested
      // above, or an error() would be taken from one that succeeded.
      st = common::Err(!id ? id.error() : !pub ? pub.error() : !def ? def.error() : seq.error());
      return {};
    }
    t.id = *id;
    t.name = row.Get(1);
    t.is_public = *pub;
    t.is_default = *def;
    t.sequence = *seq;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

bool FlagOn(const Value& v) {
  if (!v.text) return false;
  const std::string& t = *v.text;
  // The type decides how the text is read: "t" is on for a boolean but off for a text column, and
  // a null is off whatever its type.
  switch (utils::KindOf(v.type_name)) {
    case utils::Kind::kBool:
      return t == "t" || t == "true";
    case utils::Kind::kInteger: {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // The whole text must be the number: "01" is on, while "1.0" stops at the point and "1x" at
      // the letter, so both are off.
      return ec == std::errc() && end == t.data() + t.size() && n == 1;
    }
    case utils::Kind::kText:
      return t == "1";
    default:
      return false;
  }
}

std::unique_ptr<component::Renderer> NewReport() { return std::make_unique<Report>(); }

common::Result<std::vector<std::vector<Value>>> ExecuteQuery(const RequestScope& rq, std::string_view sql,
                                                             const std::vector<common::datasource::Bind>& args,
                                                             ds::Tx& tx) {
  // The query runs before anything is logged, so a failed query returns its error without these
  // detail lines.
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.Query(rq.ctx, sql, args));
  diag::Detail(rq, "{}", sql);
  diag::Detail(rq, "> Reading query rows");
  std::vector<std::vector<Value>> out;
  out.reserve(rows.rows.size());
  for (size_t i = 0; i < rows.rows.size(); ++i) out.push_back(utils::RowValues(rows, i));
  diag::Detail(rq, "< Reading done for total {} rows", out.size());
  return out;
}

common::Status ReadQueryRows(const RequestScope& rq, std::string_view sql,
                             const std::vector<common::datasource::Bind>& args, ds::Tx& tx, size_t batch_rows,
                             const std::function<common::Status(const common::datasource::Rows&)>& each) {
  // The same lines as ExecuteQuery's, the first two once the query answers.
  bool answered = false;
  size_t count = 0;
  auto answer = [&] {
    // Writes the two lines once, however many batches follow: exchange returns the old value and
    // sets the flag in one step.
    if (std::exchange(answered, true)) return;
    diag::Detail(rq, "{}", sql);
    diag::Detail(rq, "> Reading query rows");
  };
  RETURN_IF_ERROR(common::datasource::QueryInBatches(tx.sql(), rq.ctx, sql, args, batch_rows,
                                                     [&](const common::datasource::Rows& rows) -> common::Status {
                                                       // Must come before the caller's work, so that the
                                                       // SQL is logged ahead of whatever `each` does with
                                                       // the first batch.
                                                       answer();
                                                       count += rows.rows.size();
                                                       return each(rows);
                                                     }));
  // Covers a query for which no batch was handed over; after a first batch this does nothing.
  answer();
  diag::Detail(rq, "< Reading done for total {} rows", count);
  return common::Ok();
}

common::Result<std::vector<TemplateListItem>> EmitTemplates(const RequestScope& rq, std::string_view user_name,
                                                            common::pg::Executor& xdb, std::string_view region_id) {
  // Results are read back in the order queued, and that order is the group order of the list:
  // default, private, public. Only the private statement takes the user name.
  common::pg::Batch batch;
  batch.Queue(std::string(kTemplatesDefault), {std::string(region_id)});
  batch.Queue(std::string(kTemplatesPrivate), {std::string(region_id), std::string(user_name)});
  batch.Queue(std::string(kTemplatesPublic), {std::string(region_id)});
  ASSIGN_OR_RETURN(std::vector<common::pg::QueryResult> results, xdb.SendBatch(rq.ctx, batch));
  std::vector<TemplateListItem> out;
  for (const common::pg::QueryResult& r : results) {
    common::Status st = common::Ok();
    std::vector<TemplateListItem> group = ScanTemplates(r, st);
    // One unreadable row fails the whole list rather than shortening it.
    RETURN_IF_ERROR(st);
    for (TemplateListItem& t : group) out.push_back(std::move(t));
  }
  return out;
}

namespace {

// The query's options for the template's page of rows.
FetchOptions PageOptions(const ReportSettings& rs) {
  const Template& t = rs.tmpl;
  FetchOptions opts;
  opts.source = rs.source.value_or("");
  opts.input = rs.source_input;
  opts.cols = rs.all_columns;
  opts.filters = t.conditions;
  opts.highlights = t.highlights;
  // No limit is passed on as 0, for which the builder writes no paging clause.
  opts.limit = rs.limit.value_or(0);
  // An offset below 0 (stored by an older server) reads as the first row.
  opts.offset = std::max<int64_t>(t.pagi_rows.value_or(0), 0);
  // Without a sort column any stored order is ignored; without an order the builder gets an empty
  // text.
  if (t.sort_column) opts.sorting = Sort{*t.sort_column, t.sort_order.value_or("")};
  return opts;
}

// The report query as built and the rows it read.
struct Fetched {
  ReportQuery query;
  // Each row still starts with its highlight flags, one per entry of query.highlight_flags.
  std::vector<std::vector<Value>> rows;
};

common::Result<Fetched> FetchRows(const RequestScope& rq, const FetchOptions& opts, const session::Session& session,
                                  ds::Tx& tx) {
  // A data source type that has no builder ends here with an error, before any SQL is sent.
  ASSIGN_OR_RETURN(std::unique_ptr<ReportQueryBuilder> builder, NewQueryBuilder(tx.Type()));
  Fetched f;
  f.query = builder->BuildQuery(opts, session);
  ASSIGN_OR_RETURN(f.rows, ExecuteQuery(rq, f.query.sql, f.query.binds, tx));
  return f;
}

// Whether the session may save public templates: when the region offers it
// and the scheme of public templates, if any, authorizes it.
common::Result<bool> MaySavePublicTemplates(const RequestScope& rq, const std::string& region_id,
                                            const VisualSettings& v, session::Session& session,
                                            common::pg::Executor& xdb) {
  if (!v.enable_save_public_report.value_or(false)) return false;
  // The order of the checks matters: a region that does not offer public saving is refused without
  // asking the scheme, and one that offers it without a scheme allows it to everyone.
  if (!v.save_public_auth) return true;
  ASSIGN_OR_RETURN(
      authriz::Answer a,
      authriz::IsAuthorized(rq, v.save_public_auth, authriz::Component{region_id, "REPORT_PB_TMP"}, session, xdb));
  return a.authorized;
}

// Copies the settings and resolves the right to save public templates. The download links, first
// column width and column selector keep their defaults here; Render and ApplyAppearance fill them
// in later.
common::Result<ReportOptions> OptionsOf(const RequestScope& rq, const std::string& region_id, const VisualSettings& v,
                                        session::Session& session, common::pg::Executor& xdb) {
  ReportOptions o;
  o.appearance = v.appearance.value_or("");
  o.enable_search = v.enable_search;
  o.enable_pagination = v.enable_pagination;
  o.enable_heading = v.enable_heading;
  o.enable_actions = v.enable_actions;
  o.no_data_message = v.no_data_message;
  o.stripes = v.stripes;
  o.hover = v.hover;
  o.cell_padding = v.cell_padding;
  o.row_border = v.row_border;
  o.head_wrap = v.head_wrap;
  o.cell_wrap = v.cell_wrap;
  o.enable_save_template = v.enable_save_report.value_or(false);
  ASSIGN_OR_RETURN(o.enable_save_public_template, MaySavePublicTemplates(rq, region_id, v, session, xdb));
  return o;
}

// The template's columns, and the others the user may show but "HIDDEN".
ColumnSelector SelectorOf(const ReportSettings& rs) {
  ColumnSelector s;
  for (const ColumnSettings& c : rs.visible_columns) {
    s.visible.push_back({c.name.value_or(""), c.display.value_or(""), c.data_type});
  }
  for (const ColumnSettings& c : rs.all_columns) {
    // Applies to the second list only: a "HIDDEN" column that the template shows has already been
    // added to `visible`.
    if (c.col_type.value_or("") == "HIDDEN") continue;
    // Columns are matched by name. With ID, ENAME and URL shown out of four columns, only SAL ends
    // up in `hidden`.
    bool shown = std::any_of(rs.visible_columns.begin(), rs.visible_columns.end(),
                             [&](const ColumnSettings& v) { return v.name == c.name; });
    if (!shown) s.hidden.push_back({c.name.value_or(""), c.display.value_or(""), c.data_type});
  }
  return s;
}

// A link per offered format; the spreadsheet only while a report server is
// set (a failed read of the setting counts as none).
DownloadLinks DownloadLinksOf(const RequestScope& rq, const ReportSettings& rs, common::pg::Executor& xdb) {
  DownloadLinks out;
  if (!rs.ds.enable_download) return out;
  auto has = [&](std::string_view f) {
    return std::find(rs.ds.formats.begin(), rs.ds.formats.end(), f) != rs.ds.formats.end();
  };
  auto link = [&](std::string_view f) {
    // The request part joins the region's static id and the format, for example rep_CSV.
    return fmt::format("/muro/download?page={}&request={}_{}&process=REPORT_DOWNLOAD", rs.page_num, rs.static_id, f);
  };
  if (has("CSV")) out.csv = link("CSV");
  if (has("XLSX")) {
    auto server = app::GetAppSetting(rq, app::kReportServer, xdb);
    // The tests go from outer to inner: the read succeeded, the setting has a value, the value is
    // not empty. Each one guards the dereference in the next.
    if (server && server->has_value() && !(*server)->empty()) out.excel = link("XLSX");
  }
  return out;
}

// What only one appearance has: the first column's width of "COLVAL", the
// header of "STANDART".
common::Status ApplyAppearance(const ReportSettings& rs, ReportOptions& options, std::vector<ReportColumn>& head) {
  // Needs options.appearance from OptionsOf. A null appearance has become an empty text there and
  // ends in the error below.
  const Template& t = rs.tmpl;
  if (options.appearance == "COLVAL") {
    options.first_column_width = rs.visual.first_column_width.value_or("");
    return common::Ok();
  }
  if (options.appearance == "STANDART") {
    return tabular::AppendStandardHeader(rs.visible_columns, rs.visual.enable_heading, t.sort_column, t.sort_order,
                                         head);
  }
  return common::Err("Unknown report appearance");
}

// The template's conditions as shown, the highlights after the others.
std::vector<ReportCondition> ShownConditions(const Template& t) {
  std::vector<ReportCondition> out;
  for (const TemplateCondition& c : t.conditions) out.push_back(Shown(c));
  for (const TemplateCondition& c : t.highlights) out.push_back(Shown(c));
  return out;
}

// The colours of one row by the highlights whose flag is on.
struct Highlights {
  Colours row;
  std::map<std::string, Colours> columns;  // by column name
};

// positions[k] is the place, counted from 1, of the k-th flag's highlight in the template's full
// list. With positions {1, 3} and only the second flag on, highlights[2] supplies the colours. The
// loop stops at the shorter of the two lists.
Highlights HighlightsOf(std::span<const Value> flags, const std::vector<int>& positions,
                        const std::vector<TemplateCondition>& highlights) {
  Highlights out;
  for (size_t k = 0; k < positions.size() && k < flags.size(); ++k) {
    if (!FlagOn(flags[k])) continue;
    const int pos = positions[k];
    // Checked before the subtraction, so the index below stays inside the list.
    if (pos < 1 || static_cast<size_t>(pos) > highlights.size()) continue;
    const TemplateCondition& hl = highlights[pos - 1];
    const std::string type = hl.hl_type.value_or("");
    if (type == "ROW") {
      // Replaces both colours at once: a later highlight without a font colour also clears the
      // font colour of an earlier one.
      out.row = {hl.bg_color, hl.font_color};
    } else if (type == "COLUMN" && hl.column) {
      out.columns[*hl.column] = {hl.bg_color, hl.font_color};
    }
  }
  return out;
}

// Puts only the column's colours on the cell; the row's colours travel on the ReportRow.
ReportCell Coloured(tabular::Cell cell, const ColumnSettings& c, const Highlights& hl) {
  ReportCell out{std::move(cell), std::nullopt, std::nullopt};
  if (c.name) {
    if (auto it = hl.columns.find(*c.name); it != hl.columns.end()) {
      out.background_color = it->second.background;
      out.font_color = it->second.font;
    }
  }
  return out;
}

// The body of the rows read: a row per record in "STANDART", a
// label-and-value row per visible column in "COLVAL".
std::vector<ReportRow> BodyOf(const RequestScope& rq, const ReportSettings& rs, const Fetched& fetched,
                              std::string_view appearance, const session::Session& session, common::pg::Executor& xdb) {
  std::vector<ReportRow> body;
  const size_t h = fetched.query.highlight_flags.size();
  for (const std::vector<Value>& row : fetched.rows) {
    std::span<const Value> values(row);
    const Highlights hl = HighlightsOf(values, fetched.query.highlight_flags, rs.tmpl.highlights);
    // Drops the flags so that the first value belongs to the first column: two flags and four
    // columns make six values, of which the last four remain. The min keeps a row shorter than the
    // flags from reading past its end.
    values = values.subspan(std::min(h, values.size()));
    // Gets all columns, not just the visible ones, because a cell's template may name the value of
    // a column that is not shown.
    tabular::CellBuilder cells(rq, rs.all_columns, values, tabular::EmptyTemplate::kShown, session, xdb);
    if (appearance == "STANDART") {
      ReportRow r{hl.row.background, hl.row.font, {}};
      for (const ColumnSettings& c : rs.visible_columns) r.cells.push_back(Coloured(cells.Build(c), c, hl));
      body.push_back(std::move(r));
    } else {
      // One record becomes as many rows as there are visible columns. Each repeats the record's
      // row colours, while a column colour goes on the value cell and never on its label.
      for (const ColumnSettings& c : rs.visible_columns) {
        tabular::Cell label;
        label.text = c.display.value_or("");
        label.align = "left";
        body.push_back(
            ReportRow{hl.row.background,
                      hl.row.font,
                      {ReportCell{std::move(label), std::nullopt, std::nullopt}, Coloured(cells.Build(c), c, hl)}});
      }
    }
  }
  return body;
}

}  // namespace

// Settings come first, since they name the data source, the template and the columns. The fields
// are filled step by step, so after an error the object may be partly filled.
common::Status Report::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                              common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(ReportSettings rs, GetReportSettings(rq, session, xdb, region_id));
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, rs.source_id, session));
  const FetchOptions opts = PageOptions(rs);
  ASSIGN_OR_RETURN(Fetched fetched, FetchRows(rq, opts, session, *tx));

  // For a working copy this is the template it was made from, so the browser keeps seeing the id
  // it chose.
  template_id = rs.tmpl.base_id ? *rs.tmpl.base_id : rs.tmpl.id.value_or("");
  ASSIGN_OR_RETURN(items, tabular::SourceItems(rq, rs.page_id, rs.source_input, xdb));
  ASSIGN_OR_RETURN(options, OptionsOf(rq, region_id, rs.visual, session, xdb));
  if (rs.visual.enable_actions) options.column_selector = SelectorOf(rs);
  ASSIGN_OR_RETURN(templates, EmitTemplates(rq, session.user_name.value_or(""), xdb, region_id));
  // Needs template_id set above; the list itself comes back with no entry marked.
  for (TemplateListItem& item : templates) item.current = item.id == template_id;
  options.download_links = DownloadLinksOf(rq, rs, xdb);
  // Must run before BodyOf, which treats whatever is not "STANDART" as "COLVAL"; an unknown
  // appearance is turned away here.
  RETURN_IF_ERROR(ApplyAppearance(rs, options, head));
  conditions = ShownConditions(rs.tmpl);

  body = BodyOf(rq, rs, fetched, options.appearance, session, xdb);
  // Lets the cut count records instead of body rows: with limit 2 and three visible columns in
  // "COLVAL", three records read give 9 rows, of which 6 stay.
  const size_t per_record = options.appearance == "COLVAL" ? rs.visible_columns.size() : 1;
  // Runs even when paging is disabled, because it also removes the extra row that was read to
  // detect a next page.
  Pagination p = tabular::CutToPage(body, per_record, opts.limit, opts.offset, tabular::NonPositiveLimit::kAllRows);
  if (rs.visual.enable_pagination) pagination = std::move(p);
  return common::Ok();
}

}  // namespace muro::region::report
