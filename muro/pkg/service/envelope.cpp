#include "muro/pkg/service/envelope.h"

#include <string>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/log/log.h"

namespace muro::service {

using common::service::IsConnectionFailure;

namespace {

// The answer of SendTitledError, without its log line.
void AnswerTitled(common::http::Response& resp, int status, std::string title, std::string detail) {
  ServiceError e;
  e.title = std::move(title);
  e.detail = std::move(detail);
  ServiceResponse r;
  r.code = status;
  r.errors = common::json::Encodable(std::vector<ServiceError>{std::move(e)});
  SendResponse(r, resp);
}

}  // namespace

void SendResponse(const ServiceResponse& r, common::http::Response& resp) {
  auto body = common::json::Encode(r);
  if (!body) return common::http::WriteError(resp, 500, body.error().text());
  common::service::WriteEnvelope(resp, r.code, std::move(*body));
}

void SendError(common::http::Response& resp, int status, const common::Error& e) {
  if (status >= 500 || IsConnectionFailure(e)) common::log::Printf("error answer {}: {}", status, e.text());
  ServiceResponse r;
  r.code = status;
  r.errors = common::json::Encodable(std::vector<ServiceError>{ParseError(e)});
  SendResponse(r, resp);
}

void SendTitledError(common::http::Response& resp, int status, std::string title, std::string detail) {
  if (status >= 500) {
    common::log::Printf("error answer {}: {}{}{}", status, title, detail.empty() ? "" : ": ", detail);
  }
  AnswerTitled(resp, status, std::move(title), std::move(detail));
}

void SendTitledError(common::http::Response& resp, int status, std::string title, const common::Error& cause) {
  bool hidden = IsConnectionFailure(cause);
  if (status >= 500 || hidden) common::log::Printf("error answer {}: {}: {}", status, title, cause.text());
  if (hidden) return AnswerTitled(resp, status, kConnectionFailedTitle, "");
  AnswerTitled(resp, status, std::move(title), cause.text());
}

void SendRefusal(common::http::Response& resp, int status, const std::string& title) {
  SendTitledError(resp, status, title, std::string());
}

}  // namespace muro::service
