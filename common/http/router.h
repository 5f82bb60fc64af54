// The router: picks the handler of a request by path template and method.
//
// Routes are tried in the order of registration. A template is a path whose
// brace parts are variables: "{page}" matches one or more characters other
// than "/", "{id:[0-9]+}" matches the RE2 pattern (braces inside a pattern
// are counted, so "{hash:[0-9a-f]{40}}" works). Methods are compared exactly;
// a route without methods takes every method.
//
// PathPrefix adds a sub-router at the current place in the order; it is
// tried for every path that begins with its prefix (plain text comparison,
// "/ds" also takes "/dsx"), and the paths given to its Handle and PathPrefix
// are appended to that prefix. A sub-router's middleware (Use) wraps the
// handlers of its routes and of its nested sub-routers, outer routers'
// middleware outermost, in the order of Use calls.
//
// Serving a request (root router only):
//   1. A path that is not clean ("//", "/./", "/../" segments) gets 301 to
//      the cleaned path, before any matching and without middleware.
//   2. The first route whose template and method match runs, inside its
//      middleware; Request::route_template and Request::vars are set first,
//      so middleware sees them too.
//   3. A path that matches a route's template except for one trailing "/"
//      (and the method matches) is that route's match: its middleware runs,
//      and the answer is 301 to the path without the "/".
//   4. Some template matched but no method: the method-not-allowed handler
//      (default: status 405, empty body), without middleware.
//   5. Nothing matched: the not-found handler (default: 404, "404 page not
//      found\n", text/plain; charset=utf-8, nosniff), without middleware.
// Redirects keep the query. Variables are taken from the decoded path, so
// a "%2F" of the request separates segments like a "/" does; a route marked
// with EscapedSlashes also takes the request's raw path (Request::raw_path)
// segment by segment, so that a variable of it may hold a "/" sent as
// "%2F" ("/branch/backup%2F1" gives {branch} = "backup/1"). Such a route
// matches every path it matched without the mark as well.
//
// Body limits: a route takes request bodies up to the bytes it declares with
// BodyLimit, a route that declares none (and a request that matches no
// route, or is redirected) up to the root's default (SetDefaultBodyLimit,
// kDefaultBodyLimit unless set). The server asks BodyLimit once a request's
// head is read and refuses a longer body with 413 before reading it, so
// that what a route may be sent is said beside its template; that answer,
// as the server's other refusals, is written by the root's SetRefusal.
//
// Thread-safety: build the router on one thread, then Serve from any number
// of threads at once; the tree must not change while it serves.
//
//   Router root;
//   root.Handle("/muro/showPage", ShowPage).Methods({"GET"});
//   root.Handle("/muro/content-scripts/{page}.js", Script).Methods({"GET"});
//   root.Handle("/muro/processPage", ProcessPage).Methods({"POST"}).BodyLimit(kServerBodyLimit);
//   Router& ds = root.PathPrefix("/ds");
//   ds.Use(SessionMiddleware);
//   ds.Handle("/pages/{id:[0-9]+}", GetPage).Methods({"GET"});   // "/ds/pages/{id:[0-9]+}"
//   RETURN_IF_ERROR(root.Check());
//   root.Serve(req, resp);
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/http/message.h"

namespace re2 {
class RE2;
}

namespace common::http {

// Wraps a handler: given the next step, returns the step to run instead.
// A middleware that refuses a request answers it and does not call next.
using Middleware = std::function<Handler(Handler next)>;

// Writes the answer to a request that the server refuses itself, before any
// route (ServerOptions::refusal): status `status`, `title` saying why.
using Refusal = std::function<void(Response& resp, int status, const std::string& title)>;

// What a route without a limit of its own, and a request of no route, may
// send: 1 MiB.
inline constexpr std::uint64_t kDefaultBodyLimit = std::uint64_t{1} << 20;
// A route limit that leaves the bound to the server's own (the upload limit
// of ServerOptions::body_limit).
inline constexpr std::uint64_t kServerBodyLimit = std::numeric_limits<std::uint64_t>::max();

class Route {
 public:
  ~Route();
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;

  // Restricts the route to these methods.
  Route& Methods(std::initializer_list<std::string_view> methods);
  // Lets the route's variables hold a "/" that the request escaped.
  Route& EscapedSlashes();
  // The longest request body the route takes.
  Route& BodyLimit(std::uint64_t bytes);
  // The full template, prefixes included, exactly as registered.
  const std::string& path_template() const { return template_; }

 private:
  friend class Router;
  Route(std::string path_template, Handler handler);

  std::string template_;
  Handler handler_;
  std::vector<std::string> methods_;
  bool escaped_slashes_ = false;
  std::optional<std::uint64_t> body_limit_;
  std::unique_ptr<re2::RE2> re_;
  std::vector<std::pair<std::string, int>> groups_;  // variable name, capture group
  std::unique_ptr<Error> error_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds a route; the returned reference lives as long as the router.
  Route& Handle(std::string_view path, Handler handler);
  // Adds a sub-router for the prefix; it lives as long as this router.
  Router& PathPrefix(std::string_view prefix);
  // Appends a middleware to this router's chain.
  void Use(Middleware middleware);
  void SetNotFoundHandler(Handler handler);
  void SetMethodNotAllowedHandler(Handler handler);
  // Root only: the body limit of routes without one and of requests that
  // reach no route.
  void SetDefaultBodyLimit(std::uint64_t bytes);
  // Root only: how a server serving this router answers the requests it
  // refuses itself (a body over its route's limit, say), so that they come
  // in the program's envelope as the routes' own errors do. Unset: the
  // server's plain text.
  void SetRefusal(Refusal refusal);
  const Refusal& refusal() const { return refusal_; }

  // The first malformed template of the whole tree (such a route never
  // matches).
  Status Check() const;

  // Answers one request as described above.
  void Serve(Request& req, Response& resp) const;
  // Root only: the longest body the request's route takes, from its method
  // and path alone (the head of a request whose body is not read yet).
  std::uint64_t BodyLimit(const Request& req) const;

 private:
  struct Entry;
  struct Match;
  enum class Outcome { kMatched, kMethodMismatch, kNotFound };

  explicit Router(std::string prefix);
  // `segments` is the raw path in the form EscapedSlashes routes match
  // (empty when the path escapes no "/").
  Outcome Find(const Request& req, std::string_view segments, Match& match) const;

  std::string prefix_;
  std::unique_ptr<re2::RE2> prefix_re_;
  std::unique_ptr<Error> error_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<Middleware> middleware_;
  Handler not_found_;
  Handler method_not_allowed_;
  std::uint64_t default_body_limit_ = kDefaultBodyLimit;
  Refusal refusal_;
};

}  // namespace common::http
