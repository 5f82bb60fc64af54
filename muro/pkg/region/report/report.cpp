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
#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/region/report/query_builder.h"
#include "muro/pkg/region/report/statements.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/rows.h"
#include "muro/pkg/utils/scan.h"

namespace muro::region::report {
namespace {

using utils::Value;

struct Colours {
  std::optional<std::string> background;
  std::optional<std::string> font;
};

// The cells of one result row.
class CellBuilder {
 public:
  CellBuilder(const RequestScope& rq, const std::vector<ColumnSettings>& all_columns, std::span<const Value> values,
              const std::map<std::string, Colours>& column_colours, const session::Session& session,
              common::pg::Executor& xdb)
      : rq_(rq), all_(all_columns), values_(values), colours_(column_colours), session_(session), xdb_(xdb) {}

  ReportCell BuildCell(const ColumnSettings& c) const {
    ReportCell cell;
    cell.icon = ReplaceSubstitution(c.col_icon.value_or(""), subs::kHtmlAttr);
    cell.align = c.align;
    if (c.name) {
      if (auto it = colours_.find(*c.name); it != colours_.end()) {
        cell.background_color = it->second.background;
        cell.font_color = it->second.font;
      }
    }
    const std::string type = c.col_type.value_or("");
    if (type == "LINK") {
      cell.href = component::FillLink(rq_, c.col_link.value_or(""), Finder(), session_, xdb_);
      cell.attributes.class_name = ReplaceSubstitution(c.col_link_class.value_or(""), subs::kHtmlAttr);
      cell.attributes.title = ReplaceSubstitution(c.col_link_title.value_or(""), subs::kHtmlAttr);
      cell.attributes.target = ReplaceSubstitution(c.col_link_target.value_or(""), subs::kHtmlAttr);
      cell.text = ReplaceSubstitution(c.formating.value_or(""), subs::kHtml);
    } else if (type == "CHECKBOX") {
      cell.checkbox = ValueAt(c.column_id);
    } else if (c.formating) {
      cell.text = ReplaceSubstitution(*c.formating, subs::kHtml);
    } else {
      cell.text = component::EscapeHtml(ValueAt(c.column_id));
    }
    return cell;
  }

  // A token naming no column of the report stays as written.
  std::string ReplaceSubstitution(std::string_view text, std::string_view mode) const {
    return component::FillText(rq_, text, mode, Finder(), session_, xdb_);
  }

 private:
  std::string ValueAt(int i) const {
    return i >= 0 && static_cast<size_t>(i) < values_.size() ? utils::ToString(values_[i]) : "";
  }

  // The row's value of the first column of the report with that name.
  component::ColumnText Finder() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = std::find_if(all_.begin(), all_.end(), [&](const ColumnSettings& c) { return c.name == name; });
      if (it == all_.end()) return std::nullopt;
      return ValueAt(static_cast<int>(it - all_.begin()));
    };
  }

  const RequestScope& rq_;
  const std::vector<ColumnSettings>& all_;
  std::span<const Value> values_;
  const std::map<std::string, Colours>& colours_;
  const session::Session& session_;
  common::pg::Executor& xdb_;
};

ReportCondition Shown(const TemplateCondition& t) {
  ReportCondition c;
  c.name = t.name.value_or("");
  c.uid = t.uid;
  c.active = t.active;
  c.column = t.column;
  c.operator_ = t.operator_;
  c.value1 = t.value1 ? common::json::Value(*t.value1) : common::json::Value();
  c.value2 = t.value2;
  c.hl_type = t.hl_type;
  c.bg_color = t.bg_color;
  c.font_color = t.font_color;
  c.sequence = t.sequence;
  c.action = t.condition;
  return c;
}

std::vector<TemplateListItem> ScanTemplates(const common::pg::QueryResult& rows, common::Status& st) {
  std::vector<TemplateListItem> out;
  for (const common::pg::Row& row : rows) {
    TemplateListItem t;
    auto id = utils::ScanText(row, 0);
    auto pub = utils::ScanOptBool(row, 2);
    auto def = utils::ScanOptBool(row, 3);
    auto seq = utils::ScanOptInt32(row, 4);
    if (!id || !pub || !def || !seq) {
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
  switch (utils::KindOf(v.type_name)) {
    case utils::Kind::kBool:
      return t == "t" || t == "true";
    case utils::Kind::kInteger: {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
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
    if (std::exchange(answered, true)) return;
    diag::Detail(rq, "{}", sql);
    diag::Detail(rq, "> Reading query rows");
  };
  RETURN_IF_ERROR(common::datasource::QueryInBatches(tx.sql(), rq.ctx, sql, args, batch_rows,
                                                     [&](const common::datasource::Rows& rows) -> common::Status {
                                                       answer();
                                                       count += rows.rows.size();
                                                       return each(rows);
                                                     }));
  answer();
  diag::Detail(rq, "< Reading done for total {} rows", count);
  return common::Ok();
}

common::Result<std::vector<TemplateListItem>> EmitTemplates(const RequestScope& rq, std::string_view user_name,
                                                            common::pg::Executor& xdb, std::string_view region_id) {
  common::pg::Batch batch;
  batch.Queue(std::string(kTemplatesDefault), {std::string(region_id)});
  batch.Queue(std::string(kTemplatesPrivate), {std::string(region_id), std::string(user_name)});
  batch.Queue(std::string(kTemplatesPublic), {std::string(region_id)});
  ASSIGN_OR_RETURN(std::vector<common::pg::QueryResult> results, xdb.SendBatch(rq.ctx, batch));
  std::vector<TemplateListItem> out;
  for (const common::pg::QueryResult& r : results) {
    common::Status st = common::Ok();
    std::vector<TemplateListItem> group = ScanTemplates(r, st);
    RETURN_IF_ERROR(st);
    for (TemplateListItem& t : group) out.push_back(std::move(t));
  }
  return out;
}

common::Status Report::SetStandartHeader(const std::vector<ColumnSettings>& visible, bool enable_heading,
                                         const std::optional<std::string>& sort_column,
                                         const std::optional<std::string>& sort_order) {
  for (const ColumnSettings& c : visible) {
    if (c.col_type.value_or("") == "HIDDEN") continue;
    if (c.col_type.value_or("") == "CHECKBOX" && !c.associated_item) {
      return common::Errf("No assosiated item found to column {}", c.name.value_or(""));
    }
    ReportColumn h;
    h.name = c.name.value_or("");
    h.searchable = c.searchable;
    h.sortable = c.sortable;
    h.width = c.width.value_or("");
    h.checkbox = c.associated_item.value_or("");
    if (enable_heading) h.text = c.display.value_or("");
    if (sort_column && *sort_column == h.name) h.order = sort_order.value_or("");
    head.push_back(std::move(h));
  }
  return common::Ok();
}

common::Status Report::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                              common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(ReportSettings rs, GetReportSettings(rq, session, xdb, region_id));
  if (rq.txs == nullptr) return common::Err("the request carries no data-source transactions");
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq.ctx, *rq.txs, rs.source_id, session));
  const Template& t = rs.tmpl;

  FetchOptions opts;
  opts.source = rs.source.value_or("");
  opts.input = rs.source_input;
  opts.cols = rs.all_columns;
  opts.filters = t.conditions;
  opts.highlights = t.highlights;
  opts.limit = rs.limit.value_or(0);
  // An offset below 0 (stored by an older server) reads as the first row.
  opts.offset = std::max<int64_t>(t.pagi_rows.value_or(0), 0);
  if (t.sort_column) opts.sorting = Sort{*t.sort_column, t.sort_order.value_or("")};
  ASSIGN_OR_RETURN(std::unique_ptr<ReportQueryBuilder> builder, NewQueryBuilder(tx->Type()));
  ReportQuery q = builder->BuildQuery(opts, session);
  ASSIGN_OR_RETURN(std::vector<std::vector<Value>> rows, ExecuteQuery(rq, q.sql, q.binds, *tx));

  template_id = t.base_id ? *t.base_id : t.id.value_or("");

  ASSIGN_OR_RETURN(auto page_items, item::GetPageItemsSet(rq, rs.page_id, xdb));
  for (const std::string& name : rs.source_input) {
    if (page_items.contains(name)) items.push_back(name);
  }

  const VisualSettings& v = rs.visual;
  options.appearance = v.appearance.value_or("");
  options.enable_search = v.enable_search;
  options.enable_pagination = v.enable_pagination;
  options.enable_heading = v.enable_heading;
  options.enable_actions = v.enable_actions;
  options.no_data_message = v.no_data_message;
  options.stripes = v.stripes;
  options.hover = v.hover;
  options.cell_padding = v.cell_padding;
  options.row_border = v.row_border;
  options.head_wrap = v.head_wrap;
  options.cell_wrap = v.cell_wrap;
  options.enable_save_template = v.enable_save_report.value_or(false);
  if (v.enable_save_public_report.value_or(false)) {
    if (!v.save_public_auth) {
      options.enable_save_public_template = true;
    } else {
      ASSIGN_OR_RETURN(authriz::Answer a, authriz::IsAuthorized(rq, v.save_public_auth,
                                                                authriz::Component{region_id, "REPORT_PB_TMP"},
                                                                session, xdb));
      options.enable_save_public_template = a.authorized;
    }
  }

  if (v.enable_actions) {
    for (const ColumnSettings& c : rs.visible_columns) {
      options.column_selector.visible.push_back({c.name.value_or(""), c.display.value_or(""), c.data_type});
    }
    for (const ColumnSettings& c : rs.all_columns) {
      if (c.col_type.value_or("") == "HIDDEN") continue;
      bool shown = std::any_of(rs.visible_columns.begin(), rs.visible_columns.end(),
                               [&](const ColumnSettings& s) { return s.name == c.name; });
      if (!shown) options.column_selector.hidden.push_back({c.name.value_or(""), c.display.value_or(""), c.data_type});
    }
  }

  ASSIGN_OR_RETURN(templates, EmitTemplates(rq, session.user_name.value_or(""), xdb, region_id));
  for (TemplateListItem& item : templates) item.current = item.id == template_id;

  if (rs.ds.enable_download) {
    auto has = [&](std::string_view f) { return std::find(rs.ds.formats.begin(), rs.ds.formats.end(), f) != rs.ds.formats.end(); };
    auto link = [&](std::string_view f) {
      return fmt::format("/muro/download?page={}&request={}_{}&process=REPORT_DOWNLOAD", rs.page_num, rs.static_id, f);
    };
    if (has("CSV")) options.download_links.csv = link("CSV");
    if (has("XLSX")) {
      auto server = app::GetAppSetting(rq, app::kReportServer, xdb);
      if (server && server->has_value() && !(*server)->empty()) options.download_links.excel = link("XLSX");
    }
  }

  const std::string& appearance = options.appearance;
  if (appearance == "COLVAL") {
    options.first_column_width = v.first_column_width.value_or("");
  } else if (appearance == "STANDART") {
    RETURN_IF_ERROR(SetStandartHeader(rs.visible_columns, v.enable_heading, t.sort_column, t.sort_order));
  } else {
    return common::Err("Unknown report appearance");
  }

  for (const TemplateCondition& c : t.conditions) conditions.push_back(Shown(c));
  for (const TemplateCondition& c : t.highlights) conditions.push_back(Shown(c));

  const size_t h = q.highlight_flags.size();
  for (const std::vector<Value>& row : rows) {
    Colours row_colours;
    std::map<std::string, Colours> column_colours;
    for (size_t k = 0; k < h && k < row.size(); ++k) {
      if (!FlagOn(row[k])) continue;
      const int pos = q.highlight_flags[k];
      if (pos < 1 || static_cast<size_t>(pos) > opts.highlights.size()) continue;
      const TemplateCondition& hl = opts.highlights[pos - 1];
      const std::string type = hl.hl_type.value_or("");
      if (type == "ROW") {
        row_colours = {hl.bg_color, hl.font_color};
      } else if (type == "COLUMN" && hl.column) {
        column_colours[*hl.column] = {hl.bg_color, hl.font_color};
      }
    }
    std::span<const Value> values(row);
    values = values.subspan(std::min(h, values.size()));
    CellBuilder cells(rq, rs.all_columns, values, column_colours, session, xdb);
    if (appearance == "STANDART") {
      ReportRow r{row_colours.background, row_colours.font, {}};
      for (const ColumnSettings& c : rs.visible_columns) r.cells.push_back(cells.BuildCell(c));
      body.push_back(std::move(r));
    } else {
      for (const ColumnSettings& c : rs.visible_columns) {
        ReportCell label;
        label.text = c.display.value_or("");
        label.align = "left";
        body.push_back(ReportRow{row_colours.background, row_colours.font, {std::move(label), cells.BuildCell(c)}});
      }
    }
  }

  const int64_t limit = opts.limit;
  const int64_t offset = opts.offset;
  Pagination p;
  const size_t per_record = appearance == "COLVAL" ? rs.visible_columns.size() : 1;
  size_t records = per_record == 0 ? 0 : body.size() / per_record;
  if (limit > 0 && records > static_cast<size_t>(limit)) {
    body.resize(body.size() - per_record);
    --records;
    p.next = std::to_string(offset + limit);
  }
  if (records > 0) p.current = fmt::format("{} - {}", offset + 1, offset + static_cast<int64_t>(records));
  if (offset != 0) p.prev = std::to_string(std::max<int64_t>(offset - limit, 0));
  if (v.enable_pagination) pagination = std::move(p);
  return common::Ok();
}

}  // namespace muro::region::report
