/*
 * Chooses and runs the downloads of a page and builds the headers of the file response.
 * GetDownloader picks one of three kinds from the query: a grid's export, a report's export, or a
 * file read by a defined query. Exports first check that the region is shown on the session's
 * page, then call the plugin installed in the runtime. CSV goes to the caller's sink as it is
 * produced, while XLSX and database files come back whole in the returned File. SetFileHeaders
 * turns a File's type, disposition and name into header values that are valid whatever the data
 * held.
 */
#include "muro/pkg/download/download.h"

#include <cctype>
#include <utility>

#include "common/http/message.h"
#include "common/http/url.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/download/statements.h"
#include "muro/pkg/region/region.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/rows.h"

namespace muro::download {
namespace {

// Null when the request has no runtime or no exports were installed in it; the callers turn that
// into an error message.
Plugins* PluginsOf(const RequestScope& rq) { return rq.runtime != nullptr ? rq.runtime->exports.get() : nullptr; }

// Whether `s` is a token in the sense of HTTP headers, so without spaces, quotes, separators or
// control characters. The cast to unsigned char is needed because isalnum is undefined for
// negative values.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

// The region `region_id` must be on the session's page and shown there.
common::Status CheckRegion(const RequestScope& rq, const std::string& region_id, session::Session& session,
                           common::pg::Executor& xdb) {
  // CheckShown returns the page the region belongs to. Being shown there is not enough: a region
  // of another page is refused as well.
  ASSIGN_OR_RETURN(std::string page_id, region::CheckShown(rq, region_id, session, xdb));
  if (page_id != session.Get(session::kPageId)) return common::Err("Region is not on this page");
  return common::Ok();
}

// A missing setting becomes an empty address, which is passed on to the export and not treated as
// an error here.
common::Result<std::string> ReportServer(const RequestScope& rq, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(std::optional<std::string> address, app::GetAppSetting(rq, app::kReportServer, xdb));
  return address.value_or("");
}

// An export's sink in front of a download's: the export's name becomes the
// file's, with a default and the extension.
class NamedSink final : public ExportSink {
 public:
  // `extension` is kept as a view, so its text must outlive the sink; the callers pass literals.
  NamedSink(FileSink& out, File head, std::string default_name, std::string_view extension)
      : out_(out), head_(std::move(head)), default_name_(std::move(default_name)), extension_(extension) {}

  // Sends the head at once, so an export has to give its name before its first bytes. An empty
  // name with the default "sales" and ".csv" gives "sales.csv".
  void Name(std::string name) override {
    head_.file_name = (name.empty() ? default_name_ : name) + std::string(extension_);
    out_.Head(head_);
  }
  common::Status Write(std::string_view bytes) override { return out_.Write(bytes); }
  // Read after the export has run, when file_name holds the final name.
  const File& head() const { return head_; }

 private:
  FileSink& out_;
  File head_;
  std::string default_name_;
  std::string_view extension_;
};

File ExportHead(const char* mime_type) {
  File f;
  f.mime_type = mime_type;
  f.disposition = "attachment";
  return f;
}

// The page id and request value of the session select a definition: a query, its inputs, the
// columns holding name, content and type, and the disposition. The file is the first row of that
// query and is returned in memory, so the sink stays unused.
class dbDownload final : public Downloader {
 public:
  common::Result<File> Download(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                FileSink&) override {
    ASSIGN_OR_RETURN(common::pg::Row def,
                     MetaQueryRow(rq, xdb, kDownloadDefinition,
                                  {session.Get(session::kPageId), session.Get(session::kRequest)}));
    ASSIGN_OR_RETURN(std::string source, common::pg::ScanText(def, 0));
    ASSIGN_OR_RETURN(std::vector<std::string> input, common::pg::ScanTexts(def, 1));
    // The name and type columns are optional. Without them the file has no name, or its type falls
    // back in ContentType.
    const std::optional<std::string> name_column = def.Get(2);
    ASSIGN_OR_RETURN(std::string content_column, common::pg::ScanText(def, 3));
    const std::optional<std::string> mime_column = def.Get(4);
    File f;
    ASSIGN_OR_RETURN(f.disposition, common::pg::ScanText(def, 5));
    ASSIGN_OR_RETURN(f.source_id, common::pg::ScanInt32(def, 6));

    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, f.source_id, session));
    // The inputs are bound by position from the session's values and do not become part of the
    // query text.
    ASSIGN_OR_RETURN(common::datasource::Rows rows,
                     tx->QueryFirstRow(rq.ctx, source, component::PositionalArgs(input, session.Values())));
    if (rows.rows.empty()) return common::Err("File not found");
    std::vector<utils::Value> first = utils::RowValues(rows, 0);
    // Columns are matched by their exact name, in any order, and others are ignored.
    for (size_t i = 0; i < rows.columns.size() && i < first.size(); ++i) {
      const std::string& column = rows.columns[i];
      if (column == content_column) {
        const std::string& type = first[i].type_name;
        // The binary types of PostgreSQL and Oracle. A text column is refused, since its value
        // could not be taken as the file's bytes.
        if (type != "BYTEA" && type != "BLOB" && type != "RAW" && type != "LONG RAW") {
          return common::Errf("File content column {} does not hold bytes", column);
        }
        // A NULL here means that the row exists but holds no file, which gets a message different
        // from the missing row's.
        if (!first[i].text) return common::Err("No content to download");
        RETURN_IF_ERROR(utils::ScanInto(first[i], f.file_content));
      } else if (name_column && column == *name_column) {
        f.file_name = utils::ToString(first[i]);
      } else if (mime_column && column == *mime_column) {
        f.mime_type = utils::ToString(first[i]);
      }
    }
    return f;
  }
};

// The request value carries both the region's static id and the format: "sales_CSV" asks for the
// region "sales" as CSV, "sales_XLSX" for the same one as a workbook.
class reportDownload final : public Downloader {
 public:
  common::Result<File> Download(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                FileSink& out) override {
    const std::string request = session.Get(session::kRequest);
    std::string static_id;
    bool csv = false;
    if (request.ends_with("_CSV")) {
      csv = true;
      // Four characters for "_CSV"; the branch below cuts five for "_XLSX".
      static_id = request.substr(0, request.size() - 4);
    } else if (request.ends_with("_XLSX")) {
      static_id = request.substr(0, request.size() - 5);
    } else {
      return common::Err("Wrong request");
    }
    ASSIGN_OR_RETURN(region::RegionRef ref,
                     region::GetByStaticID(rq, static_id, session.Get(session::kPageId), xdb));
    RETURN_IF_ERROR(CheckRegion(rq, ref.region_id, session, xdb));
    Plugins* exports = PluginsOf(rq);
    // The report and grid exports are installed separately, so having Plugins does not mean that
    // this one is there.
    if (exports == nullptr || !exports->report) {
      return common::Err("the interactive report's export is not available in this server");
    }
    if (csv) {
      NamedSink named(out, ExportHead(kCsvMime), static_id, ".csv");
      RETURN_IF_ERROR(exports->report->WriteCSV(rq, session, xdb, ref.region_id, named));
      // The head and the bytes have already gone to `out`; the returned File repeats the head and
      // has no content.
      return named.head();
    }
    ASSIGN_OR_RETURN(std::string address, ReportServer(rq, xdb));
    ASSIGN_OR_RETURN(Export e, exports->report->GenerateExcel(rq, address, session, xdb, ref.region_id));
    File f = ExportHead(kXlsxMime);
    f.file_name = (e.name.empty() ? static_id : e.name) + ".xlsx";
    f.file_content = std::move(e.content);
    return f;
  }
};

class gridDownload final : public Downloader {
 public:
  gridDownload(action::GridRegionData rd, std::string cs, std::string format)
      : rd_(std::move(rd)), cs_(std::move(cs)), format_(std::move(format)) {}

  common::Result<File> Download(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                FileSink& out) override {
    // The region id was taken from the query string, so it must pass this check before an export
    // uses it.
    RETURN_IF_ERROR(CheckRegion(rq, rd_.region_id, session, xdb));
    // Only the two formats a grid offers; anything else is no empty file.
    if (format_ != "CSV" && format_ != "XLSX") return common::Err("Operation not allowed");
    Plugins* exports = PluginsOf(rq);
    if (exports == nullptr || !exports->grid) {
      return common::Err("the data grid's export is not available in this server");
    }
    if (format_ == "CSV") {
      NamedSink named(out, ExportHead(kCsvMime), "", ".csv");
      RETURN_IF_ERROR(exports->grid->WriteCSV(rq, rd_, cs_, session, xdb, named));
      return named.head();
    }
    ASSIGN_OR_RETURN(std::string address, ReportServer(rq, xdb));
    ASSIGN_OR_RETURN(Export e, exports->grid->GenerateXLS(rq, rd_, cs_, address, session, xdb));
    File f = ExportHead(kXlsxMime);
    f.file_name = e.name + ".xlsx";
    f.file_content = std::move(e.content);
    return f;
  }

 private:
  action::GridRegionData rd_;
  std::string cs_;
  std::string format_;
};

// The first value of `key`, removed from `query`.
std::string Take(common::http::Values& query, std::string_view key) {
  std::string v = query.Get(key);
  query.Del(key);
  return v;
}

}  // namespace

void InstallGridExports(Runtime& runtime, std::shared_ptr<GridExports> grid) {
  // Plugins is created by whichever install function runs first and then shared, so the two can be
  // called in either order without losing the other's exports.
  if (!runtime.exports) runtime.exports = std::make_shared<Plugins>();
  runtime.exports->grid = std::move(grid);
}

void InstallReportExports(Runtime& runtime, std::shared_ptr<ReportExports> report) {
  if (!runtime.exports) runtime.exports = std::make_shared<Plugins>();
  runtime.exports->report = std::move(report);
}

// The parameters used here are removed from `query`, which leaves the caller with the rest. An
// unknown "process", or none, selects the database file, and "process" itself is removed in that
// case too.
std::unique_ptr<Downloader> GetDownloader(common::http::Values& query) {
  const std::string process = Take(query, "process");
  if (process == "GRID_DOWNLOAD") {
    std::string cs = Take(query, "cs");
    std::string format = Take(query, "format");
    action::GridRegionData rd;
    rd.region_id = Take(query, "regionID");
    rd.report_id = Take(query, "reportID");
    rd.ajax_columns = Take(query, "ajaxColumns");
    return std::make_unique<gridDownload>(std::move(rd), std::move(cs), std::move(format));
  }
  if (process == "REPORT_DOWNLOAD") return std::make_unique<reportDownload>();
  return std::make_unique<dbDownload>();
}

// Accepts just type/subtype, both of them tokens. "image/png" passes; "text/html; charset=utf-8"
// does not, because of the ";" and the space, and becomes application/octet-stream, as do an empty
// text and "a/b/c". A value from the database therefore cannot bring a line break into the header.
std::string ContentType(std::string_view mime_type) {
  size_t slash = mime_type.find('/');
  if (slash == std::string_view::npos || !IsToken(mime_type.substr(0, slash)) ||
      !IsToken(mime_type.substr(slash + 1))) {
    return "application/octet-stream";
  }
  return std::string(mime_type);
}

// Gives the name twice: an ASCII form for old clients and the exact UTF-8 form in filename*.
// "Ü.csv" becomes filename="_.csv"; filename*=UTF-8''%C3%9C.csv. A disposition that is no token is
// replaced by "attachment".
std::string ContentDisposition(std::string_view disposition, std::string_view file_name) {
  std::string out = IsToken(disposition) ? std::string(disposition) : "attachment";
  std::string name;
  for (char ch : file_name) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Control characters, CR and LF among them, are dropped before either form is built, since
    // they would break the header line.
    if (c < 0x20 || c == 0x7f) continue;
    name += ch;
  }
  // Tested after the dropping, so a name made of control characters alone counts as none.
  if (name.empty()) return out;
  std::string quoted;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      // One "_" per character: continuation bytes add nothing.
      if ((c & 0xC0) != 0x80) quoted += '_';
      continue;
    }
    // Inside a quoted string these two need a backslash, or the name would end early.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += name[i];
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The characters RFC 5987 allows unencoded. "%", "'" and "*" have a meaning in that syntax, so
    // they are encoded like a space, which becomes %20.
    if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return out + "; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

void SetFileHeaders(const File& file, common::http::Response& resp) {
  resp.headers.Set("Content-Type", ContentType(file.mime_type));
  resp.headers.Set("Content-Disposition", ContentDisposition(file.disposition, file.file_name));
  // Keeps browsers from guessing another type from the content, which matters because the content
  // may be whatever users stored.
  resp.headers.Set("X-Content-Type-Options", "nosniff");
}

}  // namespace muro::download
