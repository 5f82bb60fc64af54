#include "common/service/envelope.h"

#include <utility>

#include "common/http/message.h"
#include "common/pg/conn.h"

namespace common::service {

bool IsConnectionFailure(const Error& e) { return e.Is(pg::ConnectionFailed()); }

ServiceError ParseError(const Error& e) {
  ServiceError out;
  // The title hides where the database is; the server's log keeps the whole
  // text.
  if (IsConnectionFailure(e)) {
    out.title = kConnectionFailedTitle;
  } else if (const PgDetails* pg = e.pg()) {
    out.title = pg->message;
    out.detail = pg->detail;
    out.source = pg->context;
    out.code = pg->sqlstate;
  } else {
    out.title = e.text();
  }
  return out;
}

void WriteEnvelope(http::Response& resp, int code, std::string body) {
  resp.headers.Set("Content-Type", "application/json");
  if (code == 200) {
    resp.status = 200;
    resp.body = std::move(body);
    return;
  }
  http::WriteError(resp, code, body);
}

}  // namespace common::service
