// The builder's router: the routes of routes.h in their groups and order,
// each group behind its middleware chain.
//
// Serving, beyond what common/http/router.h does for every router:
//   - the root answers a known path with another method with the 405
//     envelope (MethodNotAllowedHandler), without any middleware, so no
//     session is needed for it;
//   - an unmatched path is 404 "404 page not found" in plain text, without
//     middleware;
//   - a route whose handler is not built yet answers 501 "Not implemented"
//     after its middleware;
//   - a route with required fields (required.h) answers a request lacking
//     one with 400 after its middleware, before its handler;
//   - what the HTTP server refuses itself (a body over its route's limit,
//     a malformed request) is answered in the envelope (SendRefusal).
//
// Thread-safety: built once at start-up, then read by every request thread.
//
//   ASSIGN_OR_RETURN(auto router, APIMux(&runtime));
//   common::http::Server server(":" + port, *router);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/http/router.h"

namespace dorv {
struct Runtime;
}

namespace dorv::services {

// The middleware of the guarded groups, in the order they run.
struct Middlewares {
  common::http::Middleware session;    // /ds and /ds/git: the session check
  common::http::Middleware role;       // /ds and /ds/git: the role check
  common::http::Middleware work_tree;  // /ds/git only: an open Git work tree
};

// Route handlers by the handler names of kRoutes.
using Handlers = std::map<std::string, common::http::Handler, std::less<>>;

// The router over kRoutes with these middleware (all three must be given)
// and handlers; a route without a handler answers with
// NotImplementedHandler. A handler name that no route has is an error, as is
// a malformed template.
common::Result<std::unique_ptr<common::http::Router>> BuildRouter(const Middlewares& middlewares,
                                                                  const Handlers& handlers);

// The server's router: the middleware and handlers built so far, over
// `runtime`, which must outlive the router. The session and role checks are
// those of session.h, the work-tree check that of git.h.
common::Result<std::unique_ptr<common::http::Router>> APIMux(const Runtime* runtime);

}  // namespace dorv::services
