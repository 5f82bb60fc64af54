// The data grid's downloads: every row of the grid's query under the
// current saved report's enabled filters and sorting (no paging, no
// highlights, no breaks), in the report's visible columns and order, as CSV
// text or as a spreadsheet made by the outside report server.
//
// A column with a list of values is exported as its display text (its
// lookup column, under the list column's heading); a "HIDDEN" column
// without list is not exported. An empty display text becomes the list's
// clear text when the list offers clearing to that text.
//
// CSV: the separator is the first character of the grid's `csv_separator`
// (a comma when it is NULL or empty; a separator that cannot separate is an
// error naming the setting); LF line ends; when `csv_encoding` is set (not
// NULL, not empty) the text is converted into the encoding of that WHATWG
// label, and an unknown label or a character the encoding cannot hold ends
// the export. The file goes to its sink as the rows are read
// (download::CsvFile), so an error may come after a part of it.
//
// Thread-safety: the functions belong to the request that runs them;
// GridExporter keeps no state.
//
//   download::InstallGridExports(runtime, std::make_shared<grid::GridExporter>());
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/download/download.h"
#include "muro/pkg/region/grid/grid_data.h"

namespace muro::region::grid {

// What both formats export: the file name without extension (the grid's
// `download_name`, else the region's static id, else empty), the region's
// static id, the headings and the rows of texts.
struct ExportTable {
  std::string name;
  std::string static_id;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// The table of `rd` for `format` ("CSV", "XLSX"). Errors: the signature's
// of `cs` (the grid's signed format list), "Operation not allowed" when the
// list lacks the format, InitMetaData's and FindMeta's, the repository's and
// the data source's.
common::Result<ExportTable> PrepareExport(const RequestScope& rq, const RegionData& rd, std::string_view cs,
                                          std::string_view format, session::Session& session,
                                          common::pg::Executor& xdb);

// The same with the rows handed to `row` as they are read: the name, the
// static id and the headings are in `t` before the first row, and `t.rows`
// stays as it is. An error of `row` stops the query and comes back.
common::Status ReadExport(const RequestScope& rq, const RegionData& rd, std::string_view cs, std::string_view format,
                          session::Session& session, common::pg::Executor& xdb, ExportTable& t,
                          const std::function<common::Status(const std::vector<std::string>& fields)>& row);

common::Status WriteCSV(const RequestScope& rq, const RegionData& rd, std::string_view cs, session::Session& session,
                        common::pg::Executor& xdb, download::ExportSink& out);

// The spreadsheet of the report server at `report_server`; `rows` is null
// in its request when there are no rows. An error status of the server is
// an error.
common::Result<download::Export> GenerateXLS(const RequestScope& rq, const RegionData& rd, std::string_view cs,
                                             std::string_view report_server, session::Session& session,
                                             common::pg::Executor& xdb);

// The grid's part of /muro/download.
class GridExporter final : public download::GridExports {
 public:
  common::Status WriteCSV(const RequestScope& rq, const action::GridRegionData& rd, std::string_view cs,
                          session::Session& session, common::pg::Executor& xdb, download::ExportSink& out) override;
  common::Result<download::Export> GenerateXLS(const RequestScope& rq, const action::GridRegionData& rd,
                                               std::string_view cs, std::string_view report_server,
                                               session::Session& session, common::pg::Executor& xdb) override;
};

}  // namespace muro::region::grid
