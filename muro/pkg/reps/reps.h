// The report server's request: a spreadsheet rendered by the outside report
// server from a template and the data of an export (the interactive
// report's and the data grid's XLSX downloads).
//
// Download encodes the Report as JSON and POSTs it to the server's address
// with the path "/excel_report_json" (the address's query stays), and
// answers the body of the server's answer: the spreadsheet. An answer with
// an error status (400 and above) is an error, not a file; the call ends
// after kTimeout at the latest, or with the request's context, so that a
// hung server does not hold the request's transactions.
//
// Thread-safety: a Report belongs to its caller; Download may run on any
// thread.
//
//   reps::Report r;
//   r.templ = {.uri = "inner", .id = static_id};
//   r.options = {.enable_debug = false, .output_mode = "binary"};
//   r.data["table"] = ...;
//   ASSIGN_OR_RETURN(std::string xlsx, reps::Download(rq.ctx, r, server_address));
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "common/json/value.h"

namespace common::httpclient {
class Client;
}

namespace muro::reps {

inline constexpr std::chrono::seconds kTimeout{60};

struct Template {
  std::string uri;
  std::string id;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("uri", &Template::uri),
      common::json::Field("id", &Template::id),
  };
};

struct Options {
  bool enable_debug = false;
  std::string output_mode;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("enable-debug-report-save", &Options::enable_debug),
      common::json::Field("output-mode", &Options::output_mode),
  };
};

struct Report {
  Template templ;
  Options options;
  std::map<std::string, common::json::Value> data;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("template", &Report::templ),
      common::json::Field("options", &Report::options),
      common::json::Field("input-data", &Report::data),
  };
};

// The Report of an export: template "inner" with the region's static id,
// output mode "binary", no debug copy, and "input-data" {"table":
// {"header": [...], "rows": [[...], ...]}}.
Report TableReport(std::string_view static_id, const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows);

// The JSON text of TableReport's Report, written once into one buffer while
// the export's rows come, for DownloadJson: an export of a million rows
// then holds its request and little else, where the rows kept and made a
// Report hold every cell two times over, each with its own allocations.
//
//   reps::TableRequest request(static_id, header);
//   for (...) request.AddRow(cells);
//   ASSIGN_OR_RETURN(std::string xlsx, reps::DownloadJson(ctx, std::move(request).Finish(), address));
class TableRequest {
 public:
  TableRequest(std::string_view static_id, const std::vector<std::string>& header);

  void AddRow(const std::vector<std::string>& cells);
  size_t rows() const { return rows_; }

  // The text; "rows" is an empty list when no row came, or null with
  // `null_without_rows`.
  std::string Finish(bool null_without_rows = false) &&;

 private:
  std::string text_;
  size_t rows_ = 0;
};

// The spreadsheet for `report` from the server at `address` (an absolute
// http(s) URL). Errors: the address's parse error, the client's transport
// error (the deadline's end included), "report server answered STATUS".
common::Result<std::string> Download(const common::Context& ctx, const Report& report, std::string_view address);
// The same through `client` (tests give one with their own options).
common::Result<std::string> Download(const common::Context& ctx, const Report& report, std::string_view address,
                                     const common::httpclient::Client& client);
// The same for a request already encoded (TableRequest), sent as it is.
common::Result<std::string> DownloadJson(const common::Context& ctx, std::string json, std::string_view address);
common::Result<std::string> DownloadJson(const common::Context& ctx, std::string json, std::string_view address,
                                         const common::httpclient::Client& client);

// The address of the server's endpoint: `address` with its path replaced by
// "/excel_report_json".
common::Result<std::string> EndpointOf(std::string_view address);

}  // namespace muro::reps
