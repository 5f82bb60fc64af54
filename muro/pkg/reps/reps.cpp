#include "muro/pkg/reps/reps.h"

#include <utility>

#include "common/httpclient/httpclient.h"
#include "common/json/writer.h"

namespace muro::reps {

Report TableReport(std::string_view static_id, const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows) {
  using common::json::Value;
  Report r;
  r.templ = {.uri = "inner", .id = std::string(static_id)};
  r.options = {.enable_debug = false, .output_mode = "binary"};
  Value::Array head;
  for (const std::string& h : header) head.emplace_back(h);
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

TableRequest::TableRequest(std::string_view static_id, const std::vector<std::string>& header) {
  // The keys in the order Report writes them, those of a Value's object in
  // byte order.
  text_ = R"({"template":{"uri":"inner","id":)";
  common::json::AppendQuoted(text_, static_id);
  text_ += R"(},"options":{"enable-debug-report-save":false,"output-mode":"binary"},)"
           R"("input-data":{"table":{"header":[)";
  for (size_t i = 0; i < header.size(); ++i) {
    if (i > 0) text_ += ',';
    common::json::AppendQuoted(text_, header[i]);
  }
  text_ += R"(],"rows":)";
}

void TableRequest::AddRow(const std::vector<std::string>& cells) {
  text_ += rows_ == 0 ? '[' : ',';
  text_ += '[';
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text_ += ',';
    common::json::AppendQuoted(text_, cells[i]);
  }
  text_ += ']';
  ++rows_;
}

std::string TableRequest::Finish(bool null_without_rows) && {
  if (rows_ > 0) {
    text_ += ']';
  } else {
    text_ += null_without_rows ? "null" : "[]";
  }
  text_ += "}}}";
  return std::move(text_);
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
  return DownloadJson(ctx, std::move(body), address, client);
}

common::Result<std::string> DownloadJson(const common::Context& ctx, std::string json, std::string_view address) {
  static const common::httpclient::Client client;
  return DownloadJson(ctx, std::move(json), address, client);
}

// The body goes out from where it is: the client sends the request's own
// buffer.
common::Result<std::string> DownloadJson(const common::Context& ctx, std::string json, std::string_view address,
                                         const common::httpclient::Client& client) {
  ASSIGN_OR_RETURN(std::string endpoint, EndpointOf(address));
  common::httpclient::Request req;
  req.method = "POST";
  req.url = std::move(endpoint);
  req.Json(std::move(json));
  ASSIGN_OR_RETURN(common::httpclient::Response resp, client.Do(ctx.WithTimeout(kTimeout), req));
  if (resp.status >= 400) return common::Errf("report server answered {}", resp.status_text);
  return std::move(resp.body);
}

common::Result<std::string> Download(const common::Context& ctx, const Report& report, std::string_view address) {
  ASSIGN_OR_RETURN(std::string body, common::json::Encode(report));
  return DownloadJson(ctx, std::move(body), address);
}

}  // namespace muro::reps
