// The runtime's router: the routes under /muro in their order, each bound
// to a handler that reaches the repository pool through MuroHandler.
//
// Thread-safety: built once at start-up, then read by every request thread.
//
//   auto router = APIMux(pool.get(), &runtime);
//   common::http::Server server(":" + port, *router);
#pragma once

#include <cstdint>
#include <memory>

namespace common::http {
class Router;
struct Response;
class Request;
}  // namespace common::http

namespace common::pg {
class Pool;
}

namespace muro {
struct Runtime;
}
namespace muro::session {
class Session;
}

namespace muro::service {

// The handlers of the routes; holds the repository pool and the server's
// runtime.
class MuroHandler {
 public:
  MuroHandler(common::pg::Pool* xdb, const Runtime* runtime) : xdb_(xdb), runtime_(runtime) {}

  // /muro/logout (any method): deletes the session of the cookie "session"
  // and expires the cookie, then answers with the branch to the login page.
  void Logout(common::http::Request& req, common::http::Response& resp);

  // GET /muro/showPage?page=N: the page model of page N for the browser's
  // session (made anonymous on a first visit), after the checks and the
  // branches and processes of point "SHOW".
  void ShowPage(common::http::Request& req, common::http::Response& resp);
  // POST /muro/processPage: a page submitted as a multipart form: its
  // values taken into the session after the checks of the session and the
  // protected items, its files stored, then the page's validations,
  // processes and branches of point "PROCESS" and, when no branch fires, its
  // sign-in.
  void ProcessPage(common::http::Request& req, common::http::Response& resp);
  // POST /muro/callAction: one AJAX action of a shown page (a JSON body
  // {"action": KIND, "data": {...}}) for the session of the cookie, carried
  // out by action::CreateAction and Calculate in the request's
  // transactions, which commit only when it succeeds. Its answer is the
  // envelope's `data` (null for none); failed grid validations answer 400
  // with their list, the anonymous session on a page that is not public
  // 401, any other failure 500.
  void CallAction(common::http::Request& req, common::http::Response& resp);
  // /muro/download (any method): a stored file of the page's download
  // definitions or an export of an interactive report or a data grid
  // (download::GetDownloader), for the session of the cookie on the page of
  // its session value PAGE, after the page's checks; session values saved
  // and the transactions committed before the file is sent. No cookie or no
  // live session, and the anonymous session on a page that is not public,
  // answer 401; any other failure 500.
  void Download(common::http::Request& req, common::http::Response& resp);

  // GET /muro/content-scripts/{page}.js and /muro/content-styles/{page}.css:
  // the page's own script or style text, read on the pool without a
  // transaction or a session check.
  void ScriptHandler(common::http::Request& req, common::http::Response& resp);
  void CssHandler(common::http::Request& req, common::http::Response& resp);

  // GET /muro/auth/openid_connect/callback?state=S&code=C: finishes the
  // OpenID Connect login that the session of the cookie started: checks the
  // state (once), exchanges the code at the provider, makes the user's
  // session with its token row, runs the post-login function and answers
  // with the branch to the home page.
  void OidcCallback(common::http::Request& req, common::http::Response& resp);

 private:
  common::pg::Pool* xdb_;
  const Runtime* runtime_;
};

// What a route may be sent (a longer body is refused with 413 before it is
// read). An action carries one region's request, a grid's changed rows at
// most; a page submission carries the page's files, up to the server's
// upload limit. The other routes read no body: what a browser sends them
// beside the query is a few KiB at most.
inline constexpr std::uint64_t kActionBodyLimit = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kNoBodyLimit = std::uint64_t{64} << 10;

// The router with the runtime's routes; `xdb` and `runtime` must outlive it.
// What the HTTP server refuses itself (a body over its route's limit, a
// malformed request) is answered in the envelope (SendRefusal), as is a
// known path with another method (405, "Method not allowed").
std::unique_ptr<common::http::Router> APIMux(common::pg::Pool* xdb, const Runtime* runtime);

// Whether the request goes to a route whose handler begins a repository
// transaction (page views, submissions, actions, downloads, logout, the
// sign-in callback): the server keeps its pool-sized workers for these.
bool BeginsRepositoryTransaction(const common::http::Request& req);

// Copies the client-address headers (names matched without regard to case;
// a missing header gives empty text) into the session values
// CGI_FORWARDED_FOR, CGI_FORWARDED_IP and CGI_REAL_IP.
void SetServSessionInfo(session::Session& s, const common::http::Request& req);

}  // namespace muro::service
