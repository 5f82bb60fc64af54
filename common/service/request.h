// The request-body reader both servers use: a JSON body into a record.
//
// Thread-safety: reads the request on its own thread.
//
//   LoginRequest body;
//   if (auto st = ParseRequest(req, body); !st) return SendError(resp, 500, st.error());
#pragma once

#include <string>

#include "common/base/error.h"
#include "common/http/message.h"
#include "common/json/json.h"

namespace common::service {

// Reads the whole body and decodes it as JSON into `out`: keys that match no
// field are ignored and fields missing from the body keep their values. A
// read failure or the decoder's error (an empty body, a body that is not
// JSON, a value of the wrong JSON type, a document whose values would take
// more memory than a small multiple of its size, see json::ParseBounded) is
// returned unchanged; `out` may then be partly filled. How long the body may
// be is the route's to say (common/http/router.h).
template <class T>
Status ParseRequest(const http::Request& req, T& out) {
  ASSIGN_OR_RETURN(std::string body, req.body.ReadAll());
  return json::DecodeBounded(body, out);
}

}  // namespace common::service
