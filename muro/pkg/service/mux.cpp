#include "muro/pkg/service/mux.h"

#include "common/http/message.h"
#include "common/http/router.h"
#include "common/pg/pool.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

template <typename Read>
void ServePageText(Request& req, Response& resp, common::pg::Pool* xdb, const char* content_type, Read read) {
  std::string page = req.Var("page");
  if (page.empty()) return SendError(resp, 404, common::Error::New("Page not found"));
  auto text = read(req.context, page, *xdb);
  if (!text) return SendError(resp, 500, text.error());
  resp.status = 200;
  resp.headers.Set("Content-Type", content_type);
  resp.body = std::move(*text);
}

}  // namespace

void MuroHandler::ScriptHandler(Request& req, Response& resp) {
  ServePageText(req, resp, xdb_, "application/x-javascript", page::GetPageScript);
}

void MuroHandler::CssHandler(Request& req, Response& resp) {
  ServePageText(req, resp, xdb_, "text/css", page::GetPageCSS);
}

std::unique_ptr<common::http::Router> APIMux(common::pg::Pool* xdb, const Runtime* runtime) {
  auto h = std::make_shared<MuroHandler>(xdb, runtime);
  auto r = std::make_unique<common::http::Router>();
  // The download and sign-in routes take their places in this order as
  // their handlers are built: download after callAction, the OpenID Connect
  // callback after the two content routes.
  r->Handle("/muro/logout", [h](Request& q, Response& p) { h->Logout(q, p); });
  r->Handle("/muro/showPage", [h](Request& q, Response& p) { h->ShowPage(q, p); }).Methods({"GET"});
  r->Handle("/muro/processPage", [h](Request& q, Response& p) { h->ProcessPage(q, p); }).Methods({"POST"});
  r->Handle("/muro/callAction", [h](Request& q, Response& p) { h->CallAction(q, p); }).Methods({"POST"});
  r->Handle("/muro/download", [h](Request& q, Response& p) { h->Download(q, p); });
  r->Handle("/muro/content-scripts/{page}.js", [h](Request& q, Response& p) { h->ScriptHandler(q, p); })
      .Methods({"GET"});
  r->Handle("/muro/content-styles/{page}.css", [h](Request& q, Response& p) { h->CssHandler(q, p); })
      .Methods({"GET"});
  r->Handle("/muro/auth/openid_connect/callback", [h](Request& q, Response& p) { h->OidcCallback(q, p); })
      .Methods({"GET"});
  return r;
}

void SetServSessionInfo(session::Session& s, const Request& req) {
  s.Put(session::kCgiForwardedFor, req.headers.Get("X-FORWARDED-FOR"));
  s.Put(session::kCgiForwardedIp, req.headers.Get("X-FORWARDED-IP"));
  s.Put(session::kCgiRealIp, req.headers.Get("X-REAL-IP"));
}

}  // namespace muro::service
