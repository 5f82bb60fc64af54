// The files of GET /muro/download: a stored file that a download definition
// of the page (page.t_page_downloads) reads from a data source, and the CSV
// or spreadsheet exports of an interactive report or a data grid region.
//
// GetDownloader picks the producer from the query parameter "process"
// ("GRID_DOWNLOAD", "REPORT_DOWNLOAD", anything else a stored file) and
// takes its own parameters out of the query. The exports themselves are
// made by the interactive report and the data grid, plugged into the
// server's Runtime at start-up (InstallGridExports, InstallReportExports); until
// then they fail with "... export is not available in this server".
//
// An export is made only of a region on the session's page (PAGE_ID) that
// the page model would show: the schemes and display conditions of the
// region and every region above it (region::CheckShown).
//
// Thread-safety: a Downloader lives on one request's thread; the plugged-in
// units are set before the server serves and must be safe for concurrent
// use.
//
//   std::unique_ptr<download::Downloader> d = download::GetDownloader(query);
//   download::FileStream out(resp, common::http::BodyStreamOf(req));   // stream.h
//   ASSIGN_OR_RETURN(download::File f, d->Download(rq, session, tx, out));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "muro/pkg/action/action.h"
#include "muro/pkg/request/request.h"

namespace common::http {
class Values;
struct Response;
}
namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::download {

inline constexpr const char* kCsvMime = "application/csv";
inline constexpr const char* kXlsxMime = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

struct File {
  std::string file_name;     // empty: none
  std::string file_content;  // bytes
  std::string mime_type;     // empty: application/octet-stream
  std::string disposition;   // "attachment", "inline"
  int32_t source_id = 0;     // the data source of a stored file
};

// Where the bytes of a file go as they are made, in order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual common::Status Write(std::string_view bytes) = 0;
};

// Where a download's file goes when it is made as it goes: its head first.
class FileSink : public Sink {
 public:
  // The file's name, MIME type and disposition (`head` has no content);
  // once, before the first Write.
  virtual void Head(const File& head) = 0;
};

// Where an export's file goes: its name first.
class ExportSink : public Sink {
 public:
  // The file name without extension (empty: the caller's default); once,
  // before the first Write.
  virtual void Name(std::string name) = 0;
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  // A stored file and a spreadsheet come back whole. A CSV export is made as
  // its rows are read: its head and bytes go to `out`, and the head comes
  // back without content. An error may come after some bytes went to `out`.
  virtual common::Result<File> Download(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                        FileSink& out) = 0;
};

// The producer the query asks for; removes "process" and, for a grid
// download, "cs", "format", "regionID", "reportID" and "ajaxColumns" from
// `query`. Never fails.
std::unique_ptr<Downloader> GetDownloader(common::http::Values& query);

// What an export gives: the file name without extension (empty: the
// caller's default) and the content.
struct Export {
  std::string name;
  std::string content;
};

// The data grid's exports. `cs` is the signed list of allowed formats.
class GridExports {
 public:
  virtual ~GridExports() = default;
  virtual common::Status WriteCSV(const RequestScope& rq, const action::GridRegionData& rd, std::string_view cs,
                                  session::Session& session, common::pg::Executor& xdb, ExportSink& out) = 0;
  virtual common::Result<Export> GenerateXLS(const RequestScope& rq, const action::GridRegionData& rd,
                                             std::string_view cs, std::string_view report_server,
                                             session::Session& session, common::pg::Executor& xdb) = 0;
};

// The interactive report's exports of region `region_id`.
class ReportExports {
 public:
  virtual ~ReportExports() = default;
  virtual common::Status WriteCSV(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                  std::string_view region_id, ExportSink& out) = 0;
  virtual common::Result<Export> GenerateExcel(const RequestScope& rq, std::string_view report_server,
                                               session::Session& session, common::pg::Executor& xdb,
                                               std::string_view region_id) = 0;
};

// The plugged-in units of one server (its Runtime's `exports`).
struct Plugins {
  std::shared_ptr<GridExports> grid;
  std::shared_ptr<ReportExports> report;
};

// Plug the data grid and the interactive report into `runtime`, at start-up,
// making its table when it has none.
void InstallGridExports(Runtime& runtime, std::shared_ptr<GridExports> grid);
void InstallReportExports(Runtime& runtime, std::shared_ptr<ReportExports> report);

// The header values of a file: "Content-Type" (a MIME type that is not
// type/subtype becomes application/octet-stream) and "Content-Disposition":
// the disposition (not a token: "attachment"), then, with a name,
// `; filename="..."` holding the name's ASCII characters (others as "_",
// control characters left out, `"` and `\` escaped) and
// `; filename*=UTF-8''...` holding it percent-encoded.
std::string ContentType(std::string_view mime_type);
std::string ContentDisposition(std::string_view disposition, std::string_view file_name);

// Sets the headers of `file` on `resp`: Content-Type, Content-Disposition
// and "X-Content-Type-Options: nosniff".
void SetFileHeaders(const File& file, common::http::Response& resp);

}  // namespace muro::download
