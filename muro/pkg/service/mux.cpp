/*
 * Binds the paths under /muro to the methods of one shared MuroHandler and sets the answers for
 * refused requests and wrong methods. The script and style handlers are complete here: both go
 * through ServePageText and differ only in reader and content type. The path constants serve both
 * the route table and BeginsRepositoryTransaction, so the two cannot drift apart in spelling.
 * SetServSessionInfo stands apart from routing and works on a session.
 */
#include "muro/pkg/service/mux.h"

#include <string_view>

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

// The routes whose handlers begin a repository transaction.
constexpr std::string_view kLogout = "/muro/logout";
constexpr std::string_view kShowPage = "/muro/showPage";
constexpr std::string_view kProcessPage = "/muro/processPage";
constexpr std::string_view kCallAction = "/muro/callAction";
constexpr std::string_view kDownload = "/muro/download";
constexpr std::string_view kOidcCallback = "/muro/auth/openid_connect/callback";

// Hands the route's {page} part to `read` as text, so /muro/content-scripts/12.js gives it "12". A
// failed read, a missing page row included, becomes a 500 with the reader's error.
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

// A known path with another method: the 405 envelope, as the builder's.
void MethodNotAllowed(Request&, Response& resp) { SendTitledError(resp, 405, "Method not allowed", ""); }

}  // namespace

void MuroHandler::ScriptHandler(Request& req, Response& resp) {
  ServePageText(req, resp, xdb_, "application/x-javascript", page::GetPageScript);
}

void MuroHandler::CssHandler(Request& req, Response& resp) {
  ServePageText(req, resp, xdb_, "text/css", page::GetPageCSS);
}

std::unique_ptr<common::http::Router> APIMux(common::pg::Pool* xdb, const Runtime* runtime) {
  // Each route's lambda holds a copy of this pointer, which keeps the handler alive after this
  // function returns.
  auto h = std::make_shared<MuroHandler>(xdb, runtime);
  auto r = std::make_unique<common::http::Router>();
  // Applies where a route sets no BodyLimit of its own, as processPage and callAction do.
  r->SetDefaultBodyLimit(kNoBodyLimit);
  r->SetRefusal(SendRefusal);
  r->SetMethodNotAllowedHandler(MethodNotAllowed);
  // The download and sign-in routes take their places in this order as
  // their handlers are built: download after callAction, the OpenID Connect
  // callback after the two content routes.
  r->Handle(kLogout, [h](Request& q, Response& p) { h->Logout(q, p); });
  r->Handle(kShowPage, [h](Request& q, Response& p) { h->ShowPage(q, p); }).Methods({"GET"});
  r->Handle(kProcessPage, [h](Request& q, Response& p) { h->ProcessPage(q, p); })
      .Methods({"POST"})
      .BodyLimit(common::http::kServerBodyLimit);
  r->Handle(kCallAction, [h](Request& q, Response& p) { h->CallAction(q, p); })
      .Methods({"POST"})
      .BodyLimit(kActionBodyLimit);
  r->Handle(kDownload, [h](Request& q, Response& p) { h->Download(q, p); });
  r->Handle("/muro/content-scripts/{page}.js", [h](Request& q, Response& p) { h->ScriptHandler(q, p); })
      .Methods({"GET"});
  r->Handle("/muro/content-styles/{page}.css", [h](Request& q, Response& p) { h->CssHandler(q, p); })
      .Methods({"GET"});
  r->Handle(kOidcCallback, [h](Request& q, Response& p) { h->OidcCallback(q, p); })
      .Methods({"GET"});
  return r;
}

// The path must match exactly and the method is not looked at: a GET of /muro/processPage counts,
// although its route takes only POST. A new route whose handler begins a transaction must be added
// to this list too.
bool BeginsRepositoryTransaction(const Request& req) {
  for (std::string_view path : {kLogout, kShowPage, kProcessPage, kCallAction, kDownload, kOidcCallback}) {
    if (req.path == path) return true;
  }
  return false;
}

void SetServSessionInfo(session::Session& s, const Request& req) {
  // Put runs for a missing header too, so an earlier request's value does not stay in the session.
  s.Put(session::kCgiForwardedFor, req.headers.Get("X-FORWARDED-FOR"));
  s.Put(session::kCgiForwardedIp, req.headers.Get("X-FORWARDED-IP"));
  s.Put(session::kCgiRealIp, req.headers.Get("X-REAL-IP"));
}

}  // namespace muro::service
