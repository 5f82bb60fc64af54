/*
 * Builds the page model of a data grid and keeps what later steps of the request need. Render
 * reads the grid's definition from the repository, narrows the columns to those the session may
 * see, and fills the configuration, the saved reports and the first data. Column ids, edit
 * operations and download formats go out signed with a key made from the region, a purpose and the
 * session's salt. Unless the grid loads lazily, the metadata is stored in the session before the
 * data is fetched.
 */
#include "muro/pkg/region/grid/grid.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/region/tabular/tabular.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::grid {
namespace {

bool Has(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The edit options the grid offers the session; none when it offers nothing.
common::Result<std::optional<EditOptions>> EmitEditOptions(const RequestScope& rq, const GridAttributes& g,
                                                           session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(EditOptions o, OfferedOperations(rq, g, session, xdb));
  // None tells the caller that the grid is read-only: Render takes its `editing` flag from whether
  // this value is present.
  if (!o.insert && !o.update && !o.delete_) return std::optional<EditOptions>();
  o.check = cs::EncodeWithChecksum(Joined(g.edit_operations, ""),
                                   SignKey(g.region_id, kPurposeOperations, session.salt));
  return std::optional<EditOptions>(std::move(o));
}

std::optional<Toolbar> EmitToolbar(const GridAttributes& g) {
  // A hidden toolbar is none, which differs from a shown toolbar whose buttons are all off. An
  // unset flag hides it.
  if (!g.show_toolbar.value_or(false)) return std::nullopt;
  Toolbar t;
  t.action_menu = Has(g.toolbar_buttons, "ACTION_MENU");
  t.reset = Has(g.toolbar_buttons, "RESET");
  t.save = Has(g.toolbar_buttons, "SAVE");
  t.search_columns = Has(g.toolbar_buttons, "SEARCH_COLUMNS");
  t.search_field = Has(g.toolbar_buttons, "SEARCH_FIELD");
  return t;
}

// Runs the list's query on the grid's data source and takes the first two columns of each row;
// further columns are ignored. In `select dname, id from dept` that is the name, then the id.
common::Result<std::vector<List>> GetLov(const RequestScope& rq, const std::string& sql,
                                         const std::vector<std::string>& input, const session::Session& session,
                                         ds::Tx& tx) {
  std::vector<common::datasource::Bind> binds;
  // Binds are positional, so they follow the order of `input`. An empty session value is bound as
  // NULL and not as an empty text.
  for (const std::string& name : input) {
    std::string v = session.Get(name);
    binds.push_back(common::datasource::Bind::In(v.empty() ? std::nullopt : std::optional(v)));
  }
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.Query(rq.ctx, sql, binds));
  // Guards the reads of v[0] and v[1] below. It looks at the column list and not at the rows, so a
  // one-column query is refused even when it finds nothing.
  if (rows.columns.size() < 2) return common::Err("not enough columns to display the list");
  std::vector<List> out;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    std::vector<utils::Value> v = utils::RowValues(rows, i);
    out.push_back({utils::ToString(v[0]), utils::ToString(v[1])});
  }
  return out;
}

}  // namespace

std::unique_ptr<component::Renderer> NewGrid() { return std::make_unique<Grid>(); }

// Flattens one saved report with its columns, filters and highlights into the form for the page.
// Unset values become empty texts, zeros or false, so the page cannot tell an unset width from a
// width of 0.
common::Result<GridReport> RenderGridReport(const RequestScope& rq, const std::string& current,
                                            common::pg::Executor& xdb, const SavedReport& report) {
  GridReport r;
  r.id = report.report_id;
  r.base_id = report.base_id.value_or("");
  r.name = report.name.value_or("");
  r.current = report.report_id == current;
  r.type = report.report_type.value_or("");
  r.rows_per_page = report.rows_per_page.value_or(0);
  r.show_row_numbers = report.show_row_number.value_or(false);
  ASSIGN_OR_RETURN(std::vector<SavedReportColumn> cols, GetSavedReportColumns(rq, report.report_id, xdb));
  for (const SavedReportColumn& c : cols) {
    GridReportColumn rc;
    rc.id = c.id;
    rc.seq = c.seq;
    rc.column_id = c.column_id.value_or("");
    rc.visible = c.visible.value_or(false);
    rc.frozen = c.frozen.value_or(false);
    rc.width = c.width.value_or(0);
    rc.sort_order = c.sort_order.value_or(0);
    rc.sort_direction = c.sort_direction.value_or("");
    rc.sort_nulls = c.sort_nulls.value_or("");
    // The test is whether the flag is set and not whether it is true: a break switched off still
    // goes out with its order and sort, and only a column whose flag is NULL has none.
    if (c.break_enabled) {
      rc.break_ = Break{c.break_order.value_or(0), *c.break_enabled, c.break_sort.value_or(""),
                        c.break_sort_nulls.value_or("")};
    }
    r.columns.push_back(std::move(rc));
  }
  ASSIGN_OR_RETURN(std::vector<SavedReportFilter> filters, GetSavedReportFilters(rq, report.report_id, xdb));
  for (const SavedReportFilter& f : filters) {
    r.filters.push_back(Filter{f.filer_id, f.column_id.value_or(""), f.filter_type.value_or(""),
                               f.filter_name.value_or(""), f.operator_.value_or(""), f.expression1.value_or(""),
                               f.expression2.value_or(""), f.enabled.value_or(false),
                               f.case_sensetive.value_or(false), ""});
  }
  ASSIGN_OR_RETURN(std::vector<SavedReportHighlight> hls, GetSavedReportHighlights(rq, report.report_id, xdb));
  for (const SavedReportHighlight& h : hls) {
    Highlight out;
    out.id = h.id;
    out.name = h.name;
    out.sequence = h.sequence;
    out.background_color = h.background.value_or("");
    out.font_color = h.text_color.value_or("");
    out.column_id = h.column_id.value_or("");
    out.type = h.column_id ? "COLUMN" : "ROW";
    out.enabled = h.enabled.value_or(false);
    out.condition.type = h.cond_type;
    out.condition.value1 = h.cond_expression1.value_or("");
    out.condition.value2 = h.cond_expression2.value_or("");
    // A condition on a column carries that column and its operator, one without carries the case
    // setting instead, so the two forms never mix.
    if (h.cond_column_id) {
      out.condition.column_id = *h.cond_column_id;
      out.condition.operator_ = h.cond_operator.value_or("");
    } else {
      out.condition.case_sensetive = h.case_sensetive.value_or(false);
    }
    r.highlights.push_back(std::move(out));
  }
  return r;
}

namespace {

// The configuration but its columns and downloads.
common::Result<GridConfig> ConfigOf(const RequestScope& rq, const std::string& region_id, const GridAttributes& g,
                                    const RegionAttributes& reg, session::Session& session, common::pg::Executor& xdb) {
  GridConfig config;
  config.region_id = region_id;
  config.static_id = reg.static_id.value_or("");
  config.lazy_loading = g.lazy_loading.value_or(false);
  config.no_data_message = g.no_data_message.value_or("");
  config.appearence = {g.show_null_values.value_or(""), g.fixed_row_hieght.value_or(false),
                       g.select_first_row.value_or(false)};
  ASSIGN_OR_RETURN(config.edit_options, EmitEditOptions(rq, g, session, xdb));
  config.toolbar = EmitToolbar(g);
  return config;
}

// The columns the session may see and whose condition holds, each with its
// read-only state, list and default value.
common::Result<std::vector<Column>> ShownColumns(const RequestScope& rq, std::vector<Column> cols, bool editing,
                                                 session::Session& session, ds::Tx& tx, common::pg::Executor& xdb) {
  std::vector<Column> kept;
  for (Column& c : cols) {
    // The order matters for cost and errors: a column that is refused or whose condition fails is
    // dropped before its read-only check, list query and default run, so a failing list query in a
    // column the session cannot see does not stop the render.
    ASSIGN_OR_RETURN(bool allowed, ColumnAllowed(rq, c, session, xdb));
    if (!allowed) continue;
    ASSIGN_OR_RETURN(bool shown, c.cond.Check(rq, session.Values(), tx));
    if (!shown) continue;
    ASSIGN_OR_RETURN(c.read_only, IsReadOnly(rq, c, editing, session, tx));
    if (c.lov && !c.lov->empty()) {
      ASSIGN_OR_RETURN(c.lov_value, GetLov(rq, *c.lov, c.lov_input, session, tx));
    }
    RETURN_IF_ERROR(c.GetDefaultValue(rq, session, tx));
    kept.push_back(std::move(c));
  }
  return kept;
}

// Editing finds rows by their key: a grid that offers it needs one.
common::Status RequireKeyForEditing(const std::vector<Column>& kept, bool editing) {
  // The key is looked for among the kept columns only, so a grid whose key column is refused to
  // this session, or fails its condition, gets this error as if it had none.
  if (editing &&
      std::none_of(kept.begin(), kept.end(), [](const Column& c) { return c.primary_key.value_or(false); })) {
    return common::Err(
        "The data grid does not have primary keys defined, which is necessary for the data editing functionality to "
        "work.");
  }
  return common::Ok();
}

// The ids of the columns signed for the browser to send back.
std::string SignedColumnIds(const std::vector<Column>& kept, const std::string& region_id,
                            const session::Session& session) {
  // For columns c1 and c2 the signed text is "c1:c2". The purpose in the key keeps this list from
  // passing as a list of formats, which is joined with the same separator.
  std::vector<std::string> ids;
  for (const Column& c : kept) ids.push_back(c.column_id);
  return cs::EncodeWithChecksum(Joined(ids, ":"), SignKey(region_id, kPurposeColumns, session.salt));
}

common::Result<std::vector<GridReport>> RenderGridReports(const RequestScope& rq, const std::string& current,
                                                          common::pg::Executor& xdb,
                                                          const std::vector<SavedReport>& saved) {
  std::vector<GridReport> out;
  for (const SavedReport& r : saved) {
    ASSIGN_OR_RETURN(GridReport gr, RenderGridReport(rq, current, xdb, r));
    out.push_back(std::move(gr));
  }
  return out;
}

// The signed download formats; the spreadsheet only while a report server
// is set.
common::Result<std::optional<DownloadParams>> DownloadOf(const RequestScope& rq, const GridAttributes& g,
                                                         const std::string& region_id, const session::Session& session,
                                                         common::pg::Executor& xdb) {
  if (!g.download.enable_download.value_or(false)) return std::optional<DownloadParams>();
  // Works on a copy, because the attributes are stored later with the formats as configured.
  std::vector<std::string> formats = g.download.download_formats;
  if (auto x = std::find(formats.begin(), formats.end(), "XLSX"); x != formats.end()) {
    // The setting is read only when XLSX is on the list. With CSV and XLSX configured but no
    // report server, "CSV" alone is signed; with XLSX alone, the list ends up empty and no
    // download is offered.
    ASSIGN_OR_RETURN(std::optional<std::string> server, app::GetAppSetting(rq, app::kReportServer, xdb));
    if (!server || server->empty()) formats.erase(x);
  }
  if (formats.empty()) return std::optional<DownloadParams>();
  return std::optional<DownloadParams>(DownloadParams{
      cs::EncodeWithChecksum(Joined(formats, ":"), SignKey(region_id, kPurposeDownload, session.salt)), formats});
}

// The metadata the rest of the request works with: the fetched columns.
void KeepMeta(session::Session& session, const std::string& region_id, RegionAttributes reg, GridAttributes g,
              std::vector<Column> kept, const std::string& current) {
  auto meta = std::make_shared<GridMeta>();
  meta->reg_attr = std::move(reg);
  meta->grid_attr = std::move(g);
  // A column without a source column has nothing to fetch; it stays in the configuration sent to
  // the page but not here.
  for (Column& c : kept) {
    if (c.source_column && !c.source_column->empty()) meta->cols.push_back(std::move(c));
  }
  meta->current_report = current;
  session.region_data[region_id] = std::move(meta);
}

}  // namespace

// Reads definitions through `xdb` and evaluates conditions, lists and defaults through `tx`, the
// transaction on the grid's own data source. The first failing step ends the render with its
// error.
common::Status Grid::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                            common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(GridAttributes g, GetAttributes(rq, region_id, xdb));
  ASSIGN_OR_RETURN(RegionAttributes reg, GetRegionAttributes(rq, region_id, xdb));
  ASSIGN_OR_RETURN(std::vector<Column> cols, GetColumns(rq, region_id, xdb));
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, reg.source_id, session));
  ASSIGN_OR_RETURN(items, tabular::SourceItems(rq, reg.page_id, reg.input, xdb));

  ASSIGN_OR_RETURN(config, ConfigOf(rq, region_id, g, reg, session, xdb));
  const bool editing = config.edit_options.has_value();
  ASSIGN_OR_RETURN(std::vector<Column> kept, ShownColumns(rq, std::move(cols), editing, session, *tx, xdb));
  RETURN_IF_ERROR(RequireKeyForEditing(kept, editing));
  for (const Column& c : kept) config.columns.push_back(ToGridColumn(c));
  config.ajax_columns = SignedColumnIds(kept, region_id, session);

  ASSIGN_OR_RETURN(std::vector<SavedReport> saved, GetSavedReports(rq, region_id, session, xdb));
  ASSIGN_OR_RETURN(std::string current, CurrentReport(rq, region_id, session, xdb));
  ASSIGN_OR_RETURN(reports, RenderGridReports(rq, current, xdb, saved));
  // A lazy grid stops here, with its columns and reports but without download options, kept
  // metadata or rows.
  if (config.lazy_loading) return common::Ok();

  ASSIGN_OR_RETURN(config.download, DownloadOf(rq, g, region_id, session, xdb));
  // FetchData is given no columns, only the region and the session, so the metadata has to be
  // there first. `reg`, `g` and `kept` are moved from and must not be read below.
  KeepMeta(session, region_id, std::move(reg), std::move(g), std::move(kept), current);
  ASSIGN_OR_RETURN(data, FetchData(rq, region_id, 1, 100, {}, session, xdb));
  return common::Ok();
}

}  // namespace muro::region::grid
