// What every handler of the builder's API does alike: reading the body and
// numbers from path variables and query parameters, answering a route whose
// handler is not there yet, and answering a download.
//
// Thread-safety: plain functions on the request's thread.
//
//   LockRequest body;
//   if (!ReadRequest(req, resp, body)) return;       // answered 500
//   int64_t page = VarNumber(req, "id");             // "/ds/pages/{id:[0-9]+}"
//   int64_t seq = QueryNumber(req, "seq");           // "?seq=3"; 0 when missing
//   SendDownload(resp, "page_" + req.Var("id") + ".sql", script);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/http/message.h"
#include "common/service/request.h"
#include "dorv/pkg/services/envelope.h"

namespace dorv::services {

// Reads the JSON body into `out` (common/service/request.h). A body that
// cannot be read or decoded is answered with 500 and one error made of the
// reader's message, and false is returned.
template <class T>
bool ReadRequest(const common::http::Request& req, common::http::Response& resp, T& out) {
  if (auto st = common::service::ParseRequest(req, out); !st) {
    SendError(resp, 500, st.error());
    return false;
  }
  return true;
}

// A decimal integer, optionally signed, without reporting a failure: a text
// that is not one ("", "-", "--5", "1x") gives 0, one beyond 64 bits the
// nearest limit. "007" is 7.
int64_t ParseNumber(std::string_view text);

// ParseNumber of the path variable `name` (empty text when absent).
int64_t VarNumber(const common::http::Request& req, std::string_view name);

// The first value of the query parameter `name`; empty text when absent.
std::string QueryValue(const common::http::Request& req, std::string_view name);

// ParseNumber of QueryValue.
int64_t QueryNumber(const common::http::Request& req, std::string_view name);

// A file in place of the envelope: status 200, "Content-Type: text/plain"
// (no character set), "Content-Disposition: attachment; filename="NAME"",
// the text unchanged as the body. Quotes, backslashes and control characters
// of `filename` are left out, so the header stays one well-formed value.
void SendDownload(common::http::Response& resp, std::string_view filename, std::string body);

// A route whose handler is not built yet: 501 with the title "Not
// implemented", after the route's middleware.
void NotImplementedHandler(common::http::Request& req, common::http::Response& resp);

}  // namespace dorv::services
