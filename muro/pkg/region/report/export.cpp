#include "muro/pkg/region/report/export.h"

#include <memory>
#include <utility>

#include "common/charset/charset.h"
#include "common/csv/csv.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/region/report/query_builder.h"
#include "muro/pkg/region/report/report.h"
#include "muro/pkg/reps/reps.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::region::report {

common::Result<ExportTable> PrepareExport(const RequestScope& rq, session::Session& session,
                                          common::pg::Executor& xdb, std::string_view region_id) {
  ExportTable t;
  ASSIGN_OR_RETURN(t.rs, GetReportSettings(rq, session, xdb, region_id));
  const ReportSettings& rs = t.rs;
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, rs.source_id, session));

  FetchOptions opts;
  opts.source = rs.source.value_or("");
  opts.input = rs.source_input;
  opts.cols = rs.all_columns;
  opts.filters = rs.tmpl.conditions;
  if (rs.tmpl.sort_column) opts.sorting = Sort{*rs.tmpl.sort_column, rs.tmpl.sort_order.value_or("")};
  ASSIGN_OR_RETURN(std::unique_ptr<ReportQueryBuilder> builder, NewQueryBuilder(tx->Type()));
  ReportQuery q = builder->BuildQuery(opts, session);
  ASSIGN_OR_RETURN(std::vector<std::vector<utils::Value>> rows, ExecuteQuery(rq, q.sql, q.binds, *tx));

  for (const ColumnSettings& c : rs.visible_columns) t.header.push_back(c.display.value_or(""));
  t.rows.reserve(rows.size());
  for (const std::vector<utils::Value>& row : rows) {
    std::vector<std::string> fields;
    fields.reserve(rs.visible_columns.size());
    for (const ColumnSettings& c : rs.visible_columns) {
      const int at = c.column_id;
      fields.push_back(at >= 0 && static_cast<size_t>(at) < row.size() ? utils::ToString(row[at]) : "");
    }
    t.rows.push_back(std::move(fields));
  }
  return t;
}

common::Result<download::Export> GenerateCSV(const RequestScope& rq, session::Session& session,
                                             common::pg::Executor& xdb, std::string_view region_id) {
  ASSIGN_OR_RETURN(ExportTable t, PrepareExport(rq, session, xdb, region_id));
  const DownloadSettings& d = t.rs.ds;

  char32_t separator = U',';
  if (d.csv_separator) {
    common::Result<char32_t> first = common::csv::FirstCodePoint(*d.csv_separator);
    if (!first) return common::Wrapf(first.error(), "setting csv_separator");
    separator = *first;
  }
  common::Result<common::csv::Writer> w = common::csv::Writer::New(separator);
  if (!w) return common::Wrapf(w.error(), "setting csv_separator");
  w->Write(t.header);
  for (const std::vector<std::string>& row : t.rows) w->Write(row);
  std::string text = std::move(*w).Text();

  if (d.csv_encoding) {
    std::optional<common::charset::Encoding> e = common::charset::Lookup(*d.csv_encoding);
    if (!e) return common::Errf("setting csv_encoding: unknown encoding label \"{}\"", *d.csv_encoding);
    ASSIGN_OR_RETURN(text, common::charset::Encode(text, *e));
  }
  return download::Export{d.file_name.value_or(""), std::move(text)};
}

common::Result<download::Export> GenerateExcel(const RequestScope& rq, std::string_view report_server,
                                               session::Session& session, common::pg::Executor& xdb,
                                               std::string_view region_id) {
  ASSIGN_OR_RETURN(ExportTable t, PrepareExport(rq, session, xdb, region_id));
  reps::Report report = reps::TableReport(t.rs.static_id, t.header, t.rows);
  ASSIGN_OR_RETURN(std::string body, reps::Download(rq.ctx, report, report_server));
  return download::Export{t.rs.ds.file_name.value_or(""), std::move(body)};
}

}  // namespace muro::region::report
