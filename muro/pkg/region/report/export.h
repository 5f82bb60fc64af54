// The interactive report's downloads: every row that the session's current
// template selects (its filters, searches and sort; no highlights, no
// paging) in the columns the user shows, as CSV text or as a spreadsheet
// made by the outside report server. The header row holds the shown
// columns' headings (empty for none) whatever the region's heading setting.
//
// CSV: the separator is the first character of the region's
// `csv_separator`, a comma when it is NULL; an empty setting or a separator
// that cannot separate is an error naming the setting. LF line ends. When
// `csv_encoding` is not NULL the text is converted into the encoding of that
// WHATWG label; a text that is no label and a character the encoding
// cannot hold end the export. The file goes to its sink as the rows are
// read (download::CsvFile), so an error may come after a part of it.
//
// Thread-safety: the functions belong to the request that runs them;
// ReportExporter keeps no state.
//
//   download::InstallReportExports(runtime, std::make_shared<report::ReportExporter>());
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/download/download.h"
#include "muro/pkg/region/report/settings.h"

namespace muro::region::report {

// What both formats export of region `region_id`: the settings read, the
// headings and the text forms of the shown columns' values.
struct ExportTable {
  ReportSettings rs;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Errors of the settings, the data source and the query come back
// unchanged.
common::Result<ExportTable> PrepareExport(const RequestScope& rq, session::Session& session,
                                          common::pg::Executor& xdb, std::string_view region_id);

// The same with the rows handed to `row` as they are read, each as the
// texts of the shown columns: the settings and headings are in `t` before
// the first row, and `t.rows` stays as it is. An error of `row` stops the
// query and comes back.
common::Status ReadExport(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                          std::string_view region_id, ExportTable& t,
                          const std::function<common::Status(const std::vector<std::string>& fields)>& row);

// The download name is the region's `download_name` (empty when NULL).
common::Status WriteCSV(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                        std::string_view region_id, download::ExportSink& out);
// The spreadsheet of the report server at `report_server`; an empty list of
// rows is sent as []. An error status of the server is an error.
common::Result<download::Export> GenerateExcel(const RequestScope& rq, std::string_view report_server,
                                               session::Session& session, common::pg::Executor& xdb,
                                               std::string_view region_id);

// The interactive report's part of /muro/download.
class ReportExporter final : public download::ReportExports {
 public:
  common::Status WriteCSV(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                          std::string_view region_id, download::ExportSink& out) override {
    return report::WriteCSV(rq, session, xdb, region_id, out);
  }
  common::Result<download::Export> GenerateExcel(const RequestScope& rq, std::string_view report_server,
                                                 session::Session& session, common::pg::Executor& xdb,
                                                 std::string_view region_id) override {
    return report::GenerateExcel(rq, report_server, session, xdb, region_id);
  }
};

}  // namespace muro::region::report
