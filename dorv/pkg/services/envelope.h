// The builder's answer envelope and how handlers answer with it.
//
// An answer is one ServiceResponse: `code` (the HTTP status, always
// written), `data` (written when set: a payload set to a null value writes
// "data":null, one never set leaves the key out) and `errors` (written when
// not empty). Status 200 goes out as "application/json" without a line feed;
// any other status as the plain-text error answer of
// common/service/envelope.h, the same JSON followed by a line feed.
//
// Thread-safety: plain functions.
//
//   SendResponse(ServiceResponse{.code = 200, .data = common::json::Encodable(pages)}, resp);
//   SendResponse(ServiceResponse{.code = 200, .data = common::json::Encodable(common::json::Value())}, resp);
//   SendError(resp, 500, err);   // {"code":500,"errors":[{"title":...}]}
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "common/service/envelope.h"

namespace common::http {
class Request;
struct Response;
}  // namespace common::http

namespace dorv::services {

using common::service::ParseError;
using common::service::ServiceError;

struct ServiceResponse {
  int code = 200;
  common::json::Encodable data;
  std::vector<ServiceError> errors = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("code", &ServiceResponse::code),
      common::json::Field("data", &ServiceResponse::data, common::json::kOmitEmpty),
      common::json::Field("errors", &ServiceResponse::errors, common::json::kOmitEmpty),
  };
};

// Writes one envelope. A payload that cannot be encoded (a NaN, say) is
// reported to the levelled logger at error severity and answered with 500
// and the encoder's message, never with an empty body.
void SendResponse(const ServiceResponse& r, common::http::Response& resp);

// Status `status` with one ServiceError made by ParseError of `e`. A
// connection failure, whose title hides the cause, writes
// "error answer <status>: <e's full text>" to the log.
void SendError(common::http::Response& resp, int status, const common::Error& e);

// Status `status` with one ServiceError of that title.
void SendTitle(common::http::Response& resp, int status, std::string title);

// The answer of a known path with a method it does not offer: 405, title
// "Method not allowed". Installed on the root, it runs without middleware.
void MethodNotAllowedHandler(common::http::Request& req, common::http::Response& resp);

// The answer of a request the HTTP server refuses itself, before any route
// (common::http::Refusal): status `status` with one ServiceError of that
// title.
void SendRefusal(common::http::Response& resp, int status, const std::string& title);

}  // namespace dorv::services
