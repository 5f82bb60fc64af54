/*
 * Reads a report's rows once through ReadExport and sends them to one of three outputs: a table in
 * memory, a CSV sink or a request to the report server. ReadExport loads the settings, builds the
 * query with the template's filters and sort, and passes each row to a callback as display texts.
 * It fills the settings and the header before the first row, which lets WriteCSV and GenerateExcel
 * create their output inside the callback.
 */
#include "muro/pkg/region/report/export.h"

#include <memory>
#include <optional>
#include <utility>

#include "muro/init/ds/tx.h"
#include "muro/pkg/download/csv_file.h"
#include "muro/pkg/region/report/query_builder.h"
#include "muro/pkg/region/report/report.h"
#include "muro/pkg/reps/reps.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::region::report {
namespace {

// The rows read from the data source at a time.
constexpr size_t kBatchRows = 1000;

}  // namespace

common::Status ReadExport(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                          std::string_view region_id, ExportTable& t,
                          const std::function<common::Status(const std::vector<std::string>& fields)>& row) {
  ASSIGN_OR_RETURN(t.rs, GetReportSettings(rq, session, xdb, region_id));
  const ReportSettings& rs = t.rs;
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, rs.source_id, session));

  FetchOptions opts;
  opts.source = rs.source.value_or("");
  opts.input = rs.source_input;
  // The query gets every column, not just the visible ones, because column_id below is used as a
  // position in the full row.
  opts.cols = rs.all_columns;
  opts.filters = rs.tmpl.conditions;
  // Without a sort column no sorting is set, even if an order is stored.
  if (rs.tmpl.sort_column) opts.sorting = Sort{*rs.tmpl.sort_column, rs.tmpl.sort_order.value_or("")};
  ASSIGN_OR_RETURN(std::unique_ptr<ReportQueryBuilder> builder, NewQueryBuilder(tx->Type()));
  ReportQuery q = builder->BuildQuery(opts, session);

  t.header.clear();
  // Built from the same list as the fields of each row, so headings and values line up.
  for (const ColumnSettings& c : rs.visible_columns) t.header.push_back(c.display.value_or(""));
  std::vector<std::string> fields;
  return ReadQueryRows(
      rq, q.sql, q.binds, *tx, kBatchRows, [&](const common::datasource::Rows& rows) -> common::Status {
        for (const std::vector<common::datasource::Text>& values : rows.rows) {
          // One vector is reused for all rows, so a callback that keeps a row must copy it.
          fields.clear();
          for (const ColumnSettings& c : rs.visible_columns) {
            const int at = c.column_id;
            // A column without a value in the row still gives an empty field, so the later ones
            // stay under their headings: position 7 in a row of 5 values yields "".
            if (at < 0 || static_cast<size_t>(at) >= values.size()) {
              fields.emplace_back();
              continue;
            }
            const size_t i = static_cast<size_t>(at);
            const std::string_view type = i < rows.type_names.size() ? std::string_view(rows.type_names[i]) : "";
            fields.push_back(utils::ToString(values[i], type));
          }
          // A failing callback, such as a sink that refuses a write, ends the batch at once and
          // its error is passed on.
          RETURN_IF_ERROR(row(fields));
        }
        return common::Ok();
      });
}

common::Result<ExportTable> PrepareExport(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                          std::string_view region_id) {
  ExportTable t;
  RETURN_IF_ERROR(
      ReadExport(rq, session, xdb, region_id, t, [&t](const std::vector<std::string>& fields) -> common::Status {
        t.rows.push_back(fields);
        return common::Ok();
      }));
  return t;
}

common::Status WriteCSV(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                        std::string_view region_id, download::ExportSink& out) {
  ExportTable t;
  // Opened with the first row, when the settings are read.
  std::optional<download::CsvFile> file;
  // May run only once ReadExport has filled t, as it takes the file name, separator, encoding and
  // header from there.
  auto open = [&] {
    const DownloadSettings& d = t.rs.ds;
    file.emplace(out, d.file_name.value_or(""), d.csv_separator, d.csv_encoding, t.header);
  };
  RETURN_IF_ERROR(
      ReadExport(rq, session, xdb, region_id, t, [&](const std::vector<std::string>& fields) -> common::Status {
        if (!file) open();
        return file->Row(fields);
      }));
  // A report without rows never reaches the callback, so the file is opened here and End still has
  // one to finish. If reading fails earlier, the method has already returned.
  if (!file) open();
  return file->End();
}

common::Result<download::Export> GenerateExcel(const RequestScope& rq, std::string_view report_server,
                                               session::Session& session, common::pg::Executor& xdb,
                                               std::string_view region_id) {
  ExportTable t;
  // The request is written as the rows come, from the first row on, when
  // the settings are read: the rows are never held on their own.
  std::optional<reps::TableRequest> request;
  RETURN_IF_ERROR(
      ReadExport(rq, session, xdb, region_id, t, [&](const std::vector<std::string>& fields) -> common::Status {
        if (!request) request.emplace(t.rs.static_id, t.header);
        request->AddRow(fields);
        return common::Ok();
      }));
  // With no rows the request is made here, with its header alone.
  if (!request) request.emplace(t.rs.static_id, t.header);
  // Finish is called on an rvalue and uses the request up, so nothing may be added afterwards.
  ASSIGN_OR_RETURN(std::string body, reps::DownloadJson(rq.ctx, std::move(*request).Finish(), report_server));
  return download::Export{t.rs.ds.file_name.value_or(""), std::move(body)};
}

}  // namespace muro::region::report
