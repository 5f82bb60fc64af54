/*
 * Turns the rows behind a data grid into a download, either CSV written to a sink or a spreadsheet
 * requested from a report server. ReadExport carries the shared work: it checks the signed format
 * list, sets up the grid's metadata, picks the columns and then hands each row to a callback.
 * PrepareExport collects those rows, while WriteCSV and GenerateXLS create their writer at the
 * first row, because the name and headings are known only then. GridExporter forwards to these
 * functions from the download layer.
 */
#include "muro/pkg/region/grid/export.h"

#include <optional>
#include <utility>

#include "muro/pkg/cs/cs.h"
#include "muro/pkg/download/csv_file.h"
#include "muro/pkg/region/grid/saved_reports.h"
#include "muro/pkg/reps/reps.h"
#include "muro/pkg/request/request.h"

namespace muro::region::grid {
namespace {

// Compares whole items between colons, so "XLS" is not found in "CSV:XLSX". For "XLSX" the first
// pass takes "CSV" up to the colon at 3, the second starts at 4 and, with no further colon, takes
// the rest.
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

// The pointer goes into `cols`, so the vector must outlive it and must not be changed meanwhile.
const Column* ById(const std::vector<Column>& cols, std::string_view id) {
  for (const Column& c : cols) {
    if (c.column_id == id) return &c;
  }
  return nullptr;
}

// The rows read from the data source at a time.
constexpr size_t kBatchRows = 1000;

// Brings the download layer's region data into this module's form, with the last member left
// empty.
RegionData FromAction(const action::GridRegionData& d) { return RegionData{d.region_id, d.report_id, d.ajax_columns, {}}; }

}  // namespace

common::Status ReadExport(const RequestScope& rq, const RegionData& rd, std::string_view cs, std::string_view format,
                          session::Session& session, common::pg::Executor& xdb, ExportTable& t,
                          const std::function<common::Status(const std::vector<std::string>& fields)>& row) {
  // The key is made from the region, the purpose and the session's salt, so a list signed for
  // another grid, use or session fails here, before any metadata is read.
  ASSIGN_OR_RETURN(std::string formats,
                   cs::DecodeWithChecksum(cs, SignKey(rd.region_id, kPurposeDownload, session.salt)));
  if (!Lists(formats, format)) return common::Err("Operation not allowed");
  RETURN_IF_ERROR(InitMetaData(rq, RegionData{rd.region_id, rd.report_id, rd.ajax_columns, {}}, session, xdb));
  ASSIGN_OR_RETURN(GridMeta * meta, FindMeta(session, rd.region_id));

  std::vector<SavedReportColumn> settings;
  FetchOptions opts;
  // Without a current report `settings` stays empty, so no column is shown and each row arrives
  // with no fields.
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

  // The export columns, each a fetched column: a list column gives way to
  // its lookup column so that the display text is exported.
  std::vector<const Column*> shown;
  for (const SavedReportColumn& s : settings) {
    if (!s.visible.value_or(false) || !s.column_id) continue;
    const Column* c = ById(opts.cols, *s.column_id);
    if (c == nullptr) continue;
    // This branch comes before the HIDDEN test, so a hidden column with a list is still exported.
    // One whose lookup column is not among the fetched columns is left out.
    if (c->lov && !c->lov->empty()) {
      c = c->lookup_col ? ById(opts.cols, *c->lookup_col) : nullptr;
      if (c == nullptr) continue;
    } else if (c->col_type.value_or("") == "HIDDEN") {
      continue;
    }
    shown.push_back(c);
  }
  // The text an empty value of each shown column becomes: its list's
  // clear text when the list clears to one.
  std::vector<const std::string*> clear_texts;
  // Runs parallel to `shown`: entry i belongs to column i. A list clearing to "(none)" stores a
  // pointer to that text here, and a null pointer means that an empty value stays empty.
  for (const Column* c : shown) {
    const Column* parent = c->parent_col ? ById(opts.cols, *c->parent_col) : nullptr;
    const bool clears = parent != nullptr && parent->ls && parent->ls->clear_option && !parent->ls->clear_to_empty &&
                        !parent->ls->clear_text.empty();
    clear_texts.push_back(clears ? &parent->ls->clear_text : nullptr);
  }

  t.static_id = meta->reg_attr.static_id.value_or("");
  const std::optional<std::string>& name = meta->grid_attr.download.download_name;
  t.name = name && !name->empty() ? *name : t.static_id;
  t.header.clear();
  for (const Column* c : shown) t.header.push_back(c->heading.value_or(""));
  // One buffer serves all rows, so a callback that keeps a row must copy it.
  std::vector<std::string> fields;
  // `opts` has to stay unchanged until this returns, because `shown` and `clear_texts` point into
  // its columns.
  return ReadData(rq, session, opts, kBatchRows, [&](Row& r) -> common::Status {
    fields.clear();
    for (size_t i = 0; i < shown.size(); ++i) {
      auto it = r.values.find(shown[i]->name.value_or(""));
      std::string v = it == r.values.end() ? "" : it->second;
      if (v.empty() && clear_texts[i] != nullptr) v = *clear_texts[i];
      fields.push_back(std::move(v));
    }
    return row(fields);
  });
}

common::Result<ExportTable> PrepareExport(const RequestScope& rq, const RegionData& rd, std::string_view cs,
                                          std::string_view format, session::Session& session,
                                          common::pg::Executor& xdb) {
  ExportTable t;
  RETURN_IF_ERROR(
      ReadExport(rq, rd, cs, format, session, xdb, t, [&t](const std::vector<std::string>& fields) -> common::Status {
        t.rows.push_back(fields);
        return common::Ok();
      }));
  return t;
}

common::Status WriteCSV(const RequestScope& rq, const RegionData& rd, std::string_view cs, session::Session& session,
                        common::pg::Executor& xdb, download::ExportSink& out) {
  ExportTable t;
  // Opened with the first row, when the settings are read.
  std::optional<download::CsvFile> file;
  // Called at the first row, or after the query when there was none: only then has ReadExport
  // filled the name and headings, and a refused download never gets to create the file.
  auto open = [&]() -> common::Status {
    ASSIGN_OR_RETURN(GridMeta * meta, FindMeta(session, rd.region_id));
    const DownloadOptions& d = meta->grid_attr.download;
    // An empty setting is no setting here.
    auto setting = [](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (v && !v->empty()) return v;
      return std::nullopt;
    };
    file.emplace(out, t.name, setting(d.csv_separator), setting(d.csv_encoding), t.header);
    return common::Ok();
  };
  RETURN_IF_ERROR(
      ReadExport(rq, rd, cs, "CSV", session, xdb, t, [&](const std::vector<std::string>& fields) -> common::Status {
        if (!file) RETURN_IF_ERROR(open());
        return file->Row(fields);
      }));
  // A query without rows never calls the callback, so the file is opened here and still gets its
  // headings.
  if (!file) RETURN_IF_ERROR(open());
  return file->End();
}

common::Result<download::Export> GenerateXLS(const RequestScope& rq, const RegionData& rd, std::string_view cs,
                                             std::string_view report_server, session::Session& session,
                                             common::pg::Executor& xdb) {
  ExportTable t;
  // The request is written as the rows come (the settings are read by the
  // first row): the rows are never held on their own.
  std::optional<reps::TableRequest> request;
  RETURN_IF_ERROR(ReadExport(rq, rd, cs, "XLSX", session, xdb, t,
                             [&](const std::vector<std::string>& fields) -> common::Status {
                               if (!request) request.emplace(t.static_id, t.header);
                               request->AddRow(fields);
                               return common::Ok();
                             }));
  // With no rows the request still has to carry the static id and the headings.
  if (!request) request.emplace(t.static_id, t.header);
  // The grid sends no rows as null.
  ASSIGN_OR_RETURN(std::string body,
                   reps::DownloadJson(rq.ctx, std::move(*request).Finish(/*null_without_rows=*/true), report_server));
  return download::Export{std::move(t.name), std::move(body)};
}

common::Status GridExporter::WriteCSV(const RequestScope& rq, const action::GridRegionData& rd, std::string_view cs,
                                      session::Session& session, common::pg::Executor& xdb, download::ExportSink& out) {
  // The qualifier is needed: inside the class plain `WriteCSV` would find this member and hide the
  // free function.
  return grid::WriteCSV(rq, FromAction(rd), cs, session, xdb, out);
}

common::Result<download::Export> GridExporter::GenerateXLS(const RequestScope& rq, const action::GridRegionData& rd,
                                                           std::string_view cs, std::string_view report_server,
                                                           session::Session& session, common::pg::Executor& xdb) {
  return grid::GenerateXLS(rq, FromAction(rd), cs, report_server, session, xdb);
}

}  // namespace muro::region::grid
