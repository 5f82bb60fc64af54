// The parts of the answer envelope that both servers share: one error of an
// answer (`ServiceError`), how an error becomes one (`ParseError`), and how
// an encoded envelope goes out (`WriteEnvelope`).
//
// Status 200 goes out as "application/json" with the envelope's JSON as the
// body; any other status as the plain-text error answer ("text/plain;
// charset=utf-8", "X-Content-Type-Options: nosniff") whose body is the same
// JSON and a line feed. Each server has its own envelope record around
// these (the runtime's carries a branch besides the payload and errors).
//
// Thread-safety: plain functions over values.
//
//   ServiceError e = ParseError(err);    // title, detail, source, code
//   ASSIGN_OR_RETURN(std::string body, common::json::Encode(envelope));
//   WriteEnvelope(resp, envelope.code, std::move(body));
#pragma once

#include <string>
#include <tuple>

#include "common/base/error.h"
#include "common/json/json.h"

namespace common::http {
struct Response;
}

namespace common::service {

struct ServiceError {
  std::string id;
  std::string title;
  std::string detail;
  std::string source;
  std::string code;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("id", &ServiceError::id, json::kOmitEmpty),
      json::Field("title", &ServiceError::title, json::kOmitEmpty),
      json::Field("detail", &ServiceError::detail, json::kOmitEmpty),
      json::Field("source", &ServiceError::source, json::kOmitEmpty),
      json::Field("code", &ServiceError::code, json::kOmitEmpty),
  };
};

// The title of every answer to a failure to connect to a database, which
// does not tell the client where the database is.
inline constexpr char kConnectionFailedTitle[] = "database connection failed";

// True when common::pg::ConnectionFailed is anywhere in the chain.
bool IsConnectionFailure(const Error& e);

// A failure to connect to a database gives kConnectionFailedTitle alone; a
// PostgreSQL error anywhere in the chain gives its message, detail, context
// and SQLSTATE, the context without the statements it quotes (only the
// frames naming a routine and its line); any other error its text as the
// title.
ServiceError ParseError(const Error& e);

// Writes an encoded envelope with status `code` as described above.
void WriteEnvelope(http::Response& resp, int code, std::string body);

}  // namespace common::service
