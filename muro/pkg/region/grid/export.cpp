#include "muro/pkg/region/grid/export.h"

#include <utility>

#include "common/charset/charset.h"
#include "common/csv/csv.h"
#include "common/json/value.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/region/grid/saved_reports.h"
#include "muro/pkg/reps/reps.h"
#include "muro/pkg/request/request.h"

namespace muro::region::grid {
namespace {

bool Lists(std::string_view formats, std::string_view format) {
  for (size_t start = 0;;) {
    size_t colon = formats.find(':', start);
    if (formats.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start) == format) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    start = colon + 1;
  }
}

const Column* ById(const std::vector<Column>& cols, std::string_view id) {
  for (const Column& c : cols) {
    if (c.column_id == id) return &c;
  }
  return nullptr;
}

RegionData FromAction(const action::GridRegionData& d) { return RegionData{d.region_id, d.report_id, d.ajax_columns, {}}; }

}  // namespace

common::Result<ExportTable> PrepareExport(const RequestScope& rq, const RegionData& rd, std::string_view cs,
                                          std::string_view format, session::Session& session,
                                          common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(std::string formats,
                   cs::DecodeWithChecksum(cs, SignKey(rd.region_id, kPurposeDownload, session.salt)));
  if (!Lists(formats, format)) return common::Err("Operation not allowed");
  RETURN_IF_ERROR(InitMetaData(rq, RegionData{rd.region_id, rd.report_id, rd.ajax_columns, {}}, session, xdb));
  ASSIGN_OR_RETURN(GridMeta * meta, FindMeta(session, rd.region_id));

  std::vector<SavedReportColumn> settings;
  FetchOptions opts;
  if (!meta->current_report.empty()) {
    ASSIGN_OR_RETURN(settings, GetSavedReportColumns(rq, meta->current_report, xdb));
    ASSIGN_OR_RETURN(std::vector<SavedReportFilter> filters, GetSavedReportFilters(rq, meta->current_report, xdb));
    for (SavedReportFilter& f : filters) {
      if (f.enabled.value_or(false)) opts.filters.push_back(std::move(f));
    }
  }
  ASSIGN_OR_RETURN(opts.sorting, PrepareSorting(rq, meta->current_report, meta->cols, xdb));
  opts.cols = PrepareExecColumns(meta->cols);
  ASSIGN_OR_RETURN(opts.source, SourceQuery(rq, meta->reg_attr, session));
  opts.input = meta->reg_attr.input;
  opts.source_id = meta->reg_attr.source_id;
  ASSIGN_OR_RETURN(std::vector<Row> rows, GetData(rq, session, opts));

  // The export columns, each a fetched column: a list column gives way to
  // its lookup column so that the display text is exported.
  std::vector<const Column*> shown;
  for (const SavedReportColumn& s : settings) {
    if (!s.visible.value_or(false) || !s.column_id) continue;
    const Column* c = ById(opts.cols, *s.column_id);
    if (c == nullptr) continue;
    if (c->lov && !c->lov->empty()) {
      c = c->lookup_col ? ById(opts.cols, *c->lookup_col) : nullptr;
      if (c == nullptr) continue;
    } else if (c->col_type.value_or("") == "HIDDEN") {
      continue;
    }
    shown.push_back(c);
  }

  ExportTable t;
  t.static_id = meta->reg_attr.static_id.value_or("");
  const std::optional<std::string>& name = meta->grid_attr.download.download_name;
  t.name = name && !name->empty() ? *name : t.static_id;
  for (const Column* c : shown) t.header.push_back(c->heading.value_or(""));
  t.rows.reserve(rows.size());
  for (const Row& row : rows) {
    std::vector<std::string> fields;
    fields.reserve(shown.size());
    for (const Column* c : shown) {
      auto it = row.values.find(c->name.value_or(""));
      std::string v = it == row.values.end() ? "" : it->second;
      if (v.empty() && c->parent_col) {
        const Column* parent = ById(opts.cols, *c->parent_col);
        if (parent != nullptr && parent->ls && parent->ls->clear_option && !parent->ls->clear_to_empty &&
            !parent->ls->clear_text.empty()) {
          v = parent->ls->clear_text;
        }
      }
      fields.push_back(std::move(v));
    }
    t.rows.push_back(std::move(fields));
  }
  return t;
}

common::Result<download::Export> GenerateCSV(const RequestScope& rq, const RegionData& rd, std::string_view cs,
                                             session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(ExportTable t, PrepareExport(rq, rd, cs, "CSV", session, xdb));
  ASSIGN_OR_RETURN(GridMeta * meta, FindMeta(session, rd.region_id));
  const DownloadOptions& d = meta->grid_attr.download;

  char32_t separator = U',';
  if (d.csv_separator && !d.csv_separator->empty()) {
    common::Result<char32_t> first = common::csv::FirstCodePoint(*d.csv_separator);
    if (!first) return common::Wrapf(first.error(), "setting csv_separator");
    separator = *first;
  }
  common::Result<common::csv::Writer> w = common::csv::Writer::New(separator);
  if (!w) return common::Wrapf(w.error(), "setting csv_separator");
  w->Write(t.header);
  for (const std::vector<std::string>& row : t.rows) w->Write(row);
  std::string text = std::move(*w).Text();

  if (d.csv_encoding && !d.csv_encoding->empty()) {
    std::optional<common::charset::Encoding> e = common::charset::Lookup(*d.csv_encoding);
    if (!e) return common::Errf("setting csv_encoding: unknown encoding label \"{}\"", *d.csv_encoding);
    ASSIGN_OR_RETURN(text, common::charset::Encode(text, *e));
  }
  return download::Export{std::move(t.name), std::move(text)};
}

common::Result<download::Export> GenerateXLS(const RequestScope& rq, const RegionData& rd, std::string_view cs,
                                             std::string_view report_server, session::Session& session,
                                             common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(ExportTable t, PrepareExport(rq, rd, cs, "XLSX", session, xdb));
  reps::Report report = reps::TableReport(t.static_id, t.header, t.rows);
  if (t.rows.empty()) {
    // The grid sends no rows as null.
    if (common::json::Value::Object* table = report.data["table"].GetObject()) {
      (*table)["rows"] = common::json::Value();
    }
  }
  ASSIGN_OR_RETURN(std::string body, reps::Download(rq.ctx, report, report_server));
  return download::Export{std::move(t.name), std::move(body)};
}

common::Result<download::Export> GridExporter::GenerateCSV(const RequestScope& rq, const action::GridRegionData& rd,
                                                           std::string_view cs, session::Session& session,
                                                           common::pg::Executor& xdb) {
  return grid::GenerateCSV(rq, FromAction(rd), cs, session, xdb);
}

common::Result<download::Export> GridExporter::GenerateXLS(const RequestScope& rq, const action::GridRegionData& rd,
                                                           std::string_view cs, std::string_view report_server,
                                                           session::Session& session, common::pg::Executor& xdb) {
  return grid::GenerateXLS(rq, FromAction(rd), cs, report_server, session, xdb);
}

}  // namespace muro::region::grid
