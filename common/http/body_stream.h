// The answer of a handler that sends its body while it runs: the server's
// stream of one answer, as a chunked body (HTTP/1.1).
//
// The server hands it to the handler with the request (BodyStreamOf) where
// the answer may go out while the handler runs. The handler starts it with
// the status and headers of its Response, writes the body part by part and
// returns; the server then ends the body with its last chunk and goes on
// with the connection. A handler that fails halfway aborts instead: the
// connection closes without the last chunk, so that the client sees the
// answer cut short and never takes it for a whole one. Once started, what
// the handler leaves in its Response is not sent.
//
// Thread-safety: used by the handler's thread only.
//
//   if (common::http::BodyStream* out = common::http::BodyStreamOf(req)) {
//     RETURN_IF_ERROR(out->Start(resp));
//     for (...) if (auto st = out->Write(part); !st) return out->Abort();
//   }
#pragma once

#include <string_view>

#include "common/base/error.h"
#include "common/http/message.h"

namespace common::http {

class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Sends the status and headers `resp` holds (neither its body nor a
  // Content-Length of its own); once, before any Write.
  virtual Status Start(const Response& resp) = 0;
  // Sends `bytes` (nothing when empty) as one chunk. It waits while the part
  // before is still being written, so that at most two parts are held. An
  // error once the client has gone or the connection was closed; the
  // handler then stops.
  virtual Status Write(std::string_view bytes) = 0;
  // Closes the connection without the body's last chunk.
  virtual void Abort() = 0;
};

// The request value (Request::SetValue) under which the server hands the
// handler its stream of the answer. It is not set where the answer can only
// go out whole once the handler returns: to an HTTP/1.0 client, for a HEAD
// request, for a handler called outside a server.
inline constexpr std::string_view kBodyStream = "common.http.body_stream";

// The server's stream of the answer to `req`, or null.
inline BodyStream* BodyStreamOf(const Request& req) {
  BodyStream* const* stream = req.GetValue<BodyStream*>(kBodyStream);
  return stream == nullptr ? nullptr : *stream;
}

}  // namespace common::http
