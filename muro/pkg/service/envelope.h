// The runtime's answer envelope and its error answers.
//
// Every handler answers with a ServiceResponse: status 200 goes out as
// "application/json" with the envelope's JSON as the body; any other status
// as a plain-text error answer ("text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff") whose body is the same JSON and a line
// feed.
//
// Thread-safety: plain functions.
//
//   ServiceResponse r{.code = 200, .data = common::json::Encodable(model)};
//   SendResponse(r, resp);
//   SendError(resp, 500, err);   // {"code":500,"errors":[{"title":...}]}
#pragma once

#include <string>
#include <tuple>

#include "common/base/error.h"
#include "common/json/json.h"
#include "common/service/envelope.h"

namespace common::http {
struct Response;
}

namespace muro::service {

// The error record and its making are shared with the builder.
using common::service::ServiceError;

struct ServiceResponse {
  int code = 200;
  common::json::Encodable data;      // the payload; left out when empty
  common::json::Encodable errors;    // ServiceErrors or validation results; left out when empty
  common::json::Encodable redirect;  // a branch; left out when absent

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("code", &ServiceResponse::code),
      common::json::Field("data", &ServiceResponse::data, common::json::kOmitEmpty),
      common::json::Field("errors", &ServiceResponse::errors, common::json::kOmitEmpty),
      common::json::Field("redirect", &ServiceResponse::redirect, common::json::kOmitEmpty),
  };
};

// A failure to connect to a database gives kConnectionFailedTitle alone; a
// PostgreSQL error its message, detail, context and SQLSTATE; any other
// error its text as the title (common/service/envelope.h).
using common::service::kConnectionFailedTitle;
using common::service::ParseError;

void SendResponse(const ServiceResponse& r, common::http::Response& resp);

// The error answer: status `status` and one ServiceError made of `e`. A
// status of 500 or more, or a connection failure, also writes
// "error answer <status>: <e's full text>" to the log.
void SendError(common::http::Response& resp, int status, const common::Error& e);

// An error answer with one ServiceError of the given title and detail. A
// status of 500 or more also writes "error answer <status>: <title>: <detail>"
// to the log.
void SendTitledError(common::http::Response& resp, int status, std::string title, std::string detail);

// SendTitledError with `cause`'s text as the detail. A connection failure
// (as in ParseError) answers kConnectionFailedTitle alone instead, and is
// logged whatever the status, as SendError does.
//
//   SendTitledError(resp, 500, "Error rendering page", settings.error());
void SendTitledError(common::http::Response& resp, int status, std::string title, const common::Error& cause);

// The answer of a request the HTTP server refuses itself, before any route
// (common::http::Refusal): an envelope with one ServiceError of that title.
void SendRefusal(common::http::Response& resp, int status, const std::string& title);

}  // namespace muro::service
