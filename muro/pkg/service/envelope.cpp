#include "muro/pkg/service/envelope.h"

#include <string>
#include <utility>
#include <vector>

#include "common/http/message.h"

namespace muro::service {

ServiceError ParseError(const common::Error& e) {
  ServiceError out;
  if (const common::PgDetails* pg = e.pg()) {
    out.title = pg->message;
    out.detail = pg->detail;
    out.source = pg->context;
    out.code = pg->sqlstate;
  } else {
    out.title = e.text();
  }
  return out;
}

void SendResponse(const ServiceResponse& r, common::http::Response& resp) {
  auto body = common::json::Encode(r);
  if (!body) return common::http::WriteError(resp, 500, body.error().text());
  resp.headers.Set("Content-Type", "application/json");
  if (r.code == 200) {
    resp.status = 200;
    resp.body = std::move(*body);
    return;
  }
  common::http::WriteError(resp, r.code, *body);
}

void SendError(common::http::Response& resp, int status, const common::Error& e) {
  ServiceResponse r;
  r.code = status;
  r.errors = common::json::Encodable(std::vector<ServiceError>{ParseError(e)});
  SendResponse(r, resp);
}

void SendTitledError(common::http::Response& resp, int status, std::string title, std::string detail) {
  ServiceError e;
  e.title = std::move(title);
  e.detail = std::move(detail);
  ServiceResponse r;
  r.code = status;
  r.errors = common::json::Encodable(std::vector<ServiceError>{std::move(e)});
  SendResponse(r, resp);
}

}  // namespace muro::service
