/*
 * Builds the report server's request from an export's table and sends it. TableReport makes the
 * Report, Download encodes it, derives the endpoint from the configured address and POSTs the
 * text, and the answer's body comes back as the file.
 */
#include "muro/pkg/reps/reps.h"

#include "common/httpclient/httpclient.h"

namespace muro::reps {

Report TableReport(std::string_view static_id, const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows) {
  using common::json::Value;
  Report r;
  r.templ = {.uri = "inner", .id = std::string(static_id)};
  r.options = {.enable_debug = false, .output_mode = "binary"};
  Value::Array head;
  for (const std::string& h : header) head.emplace_back(h);
  // The body stays an array even without rows, so "rows" is then encoded as an empty list.
  Value::Array body;
  for (const auto& row : rows) {
    Value::Array cells;
    for (const std::string& c : row) cells.emplace_back(c);
    body.emplace_back(std::move(cells));
  }
  Value::Object table;
  table.emplace("header", Value(std::move(head)));
  table.emplace("rows", Value(std::move(body)));
  r.data.emplace("table", Value(std::move(table)));
  return r;
}

common::Result<std::string> EndpointOf(std::string_view address) {
  ASSIGN_OR_RETURN(common::httpclient::Url url, common::httpclient::ParseUrl(address));
  size_t authority = url.base.find("://");
  authority = authority == std::string::npos ? 0 : authority + 3;
  size_t path = url.base.find('/', authority);
  if (path != std::string::npos) url.base.resize(path);
  url.base += "/excel_report_json";
  url.fragment.clear();
  return url.String();
}

common::Result<std::string> Download(const common::Context& ctx, const Report& report, std::string_view address,
                                     const common::httpclient::Client& client) {
  ASSIGN_OR_RETURN(std::string body, common::json::Encode(report));
  ASSIGN_OR_RETURN(std::string endpoint, EndpointOf(address));
  common::httpclient::Request req{.method = "POST", .url = endpoint, .headers = {}, .body = {}, .basic_auth = {}};
  req.Json(std::move(body));
  // The 60 seconds of kTimeout are put on the caller's context, so an earlier deadline there still
  // ends the call.
  ASSIGN_OR_RETURN(common::httpclient::Response resp, client.Do(ctx.WithTimeout(kTimeout), req));
  if (resp.status >= 400) return common::Errf("report server answered {}", resp.status_text);
  return std::move(resp.body);
}

common::Result<std::string> Download(const common::Context& ctx, const Report& report, std::string_view address) {
  // One client serves all calls of this overload; it is made at the first call, and C++ makes that
  // initialization thread-safe.
  static const common::httpclient::Client client;
  return Download(ctx, report, address, client);
}

}  // namespace muro::reps
