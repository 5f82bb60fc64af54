/*
 * Turns a result or a failure into one JSON envelope on an HTTP response. The error and title
 * senders build a ServiceResponse holding a single error and pass it to SendResponse, which
 * encodes it and gives the text with its status to WriteEnvelope. Encoding comes first, so a
 * payload that fails to encode can still change the status.
 */
#include "dorv/pkg/services/envelope.h"

#include <glog/logging.h>

#include <string>
#include <utility>

#include "common/http/message.h"
#include "common/log/log.h"

namespace dorv::services {
namespace {

ServiceResponse ErrorResponse(int status, ServiceError e) {
  ServiceResponse r;
  r.code = status;
  r.errors.push_back(std::move(e));
  return r;
}

ServiceError Titled(std::string title) {
  ServiceError e;
  e.title = std::move(title);
  return e;
}

}  // namespace

void SendResponse(const ServiceResponse& r, common::http::Response& resp) {
  auto body = common::json::Encode(r);
  if (!body) {
    // The fallback's title is copied out of the failed result before `body` is assigned again, so
    // the encoder's message survives the overwrite.
    LOG(ERROR) << "encode answer: " << common::log::Escape(body.error().text());
    // Only texts: this one encodes.
    body = common::json::Encode(ErrorResponse(500, Titled(body.error().text())));
    common::service::WriteEnvelope(resp, 500, body ? std::move(*body) : std::string());
    return;
  }
  common::service::WriteEnvelope(resp, r.code, std::move(*body));
}

void SendError(common::http::Response& resp, int status, const common::Error& e) {
  if (common::service::IsConnectionFailure(e)) common::log::Printf("error answer {}: {}", status, e.text());
  SendResponse(ErrorResponse(status, ParseError(e)), resp);
}

void SendTitle(common::http::Response& resp, int status, std::string title) {
  SendResponse(ErrorResponse(status, Titled(std::move(title))), resp);
}

void MethodNotAllowedHandler(common::http::Request&, common::http::Response& resp) {
  SendTitle(resp, 405, "Method not allowed");
}

void SendRefusal(common::http::Response& resp, int status, const std::string& title) {
  SendTitle(resp, status, title);
}

}  // namespace dorv::services
