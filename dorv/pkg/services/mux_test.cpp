/*
 * Sends requests through the router and checks which route matches and what runs in front of its
 * handler. RecordingRouter builds a router over kRoutes whose middleware and handlers only note
 * that they ran; its Serve sends one request and returns the answer together with those notes. The
 * table-driven tests compare the notes with an expected template and chain, so they depend on
 * routing alone and not on what real handlers do. The last test uses the server's own router from
 * APIMux over a bare Runtime instead, to check refusals and open routes with the real middleware.
 */
#include "dorv/pkg/services/mux.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/routes.h"

namespace dorv::services {
namespace {

using common::http::Handler;
using common::http::Middleware;
using common::http::Request;
using common::http::Response;

// Exactly 40 lowercase hex digits, the length the template {hash:[0-9a-f]{40}} demands. The
// 39-digit case in AnswersBesideTheRoutes shows that one digit less is no match.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

// What one request led to. An empty trace means that neither middleware nor handler ran; a trace
// without "handler" and an empty template_seen mean that the chain ran but something else gave the
// answer, as with a trailing-slash redirect.
struct Answer {
  int status = 0;
  std::string body;
  std::string location;
  std::string template_seen;  // the route template the handler saw
  std::string trace;          // middleware and handler, in the order they ran
};

// A router whose middleware and handlers record that they ran; each handler
// answers 200 with its route's template.
class RecordingRouter {
 public:
  // The handlers and middleware built here capture `this` and write into the members, so the
  // object has to stay at its address for as long as its router serves.
  RecordingRouter() {
    Handlers handlers;
    for (const ApiRoute& route : kRoutes) {
      handlers[std::string(route.handler)] = [this](Request& q, Response& s) {
        Step("handler");
        // The template is read from the request rather than taken from the loop's route: handlers
        // are keyed by handler name, so routes that share a name share one handler and could not
        // be told apart by a captured route.
        template_ = q.route_template;
        vars_ = q.vars;
        s.status = 200;
      };
    }
    auto router = BuildRouter({.session = Recording("session"), .role = Recording("role"),
                               .work_tree = Recording("work_tree")},
                              handlers);
    // A fatal assertion returns from its function and cannot be used in a constructor, so a failed
    // build is recorded without stopping the test here.
    EXPECT_OK(router);
    if (router) router_ = std::move(*router);
  }

  // Clears the notes of the previous request first, so one router can serve a whole table of
  // cases. The target is split at its first '?': "/ds/pages/5/?x=1" becomes the path
  // "/ds/pages/5/" and the raw query "x=1".
  Answer Serve(std::string method, std::string target) {
    trace_.clear();
    template_.clear();
    vars_.clear();
    Request req;
    req.method = std::move(method);
    req.target = target;
    auto query = target.find('?');
    // Without a '?' the position is npos, and substr(0, npos) is the whole target.
    req.path = target.substr(0, query);
    if (query != std::string::npos) req.raw_query = target.substr(query + 1);
    Response resp;
    router_->Serve(req, resp);
    return Answer{resp.status, resp.body, resp.headers.Get("Location"), template_, trace_};
  }

  // Path variables the handler saw in the latest Serve; empty when no handler ran. The reference
  // shows the next request's values after another Serve.
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

 private:
  // Returns a middleware in two layers: the outer function receives the next handler, the inner
  // one runs for a request. The step is noted before `next` is called, so the trace lists the
  // chain from the outside in. `name` is captured by value because the parameter is gone once this
  // function has returned.
  Middleware Recording(std::string name) {
    return [this, name](Handler next) -> Handler {
      return [this, name, next](Request& q, Response& s) {
        Step(name);
        next(q, s);
      };
    };
  }
  // Joins the steps with single spaces and no leading one: "session", then "session role", then
  // "session role handler". The expected chains below are written in the same form.
  void Step(const std::string& name) { trace_ += trace_.empty() ? name : " " + name; }

  std::unique_ptr<common::http::Router> router_;
  std::string trace_;
  std::string template_;
  std::map<std::string, std::string, std::less<>> vars_;
};

// The traces of the three kinds of group: open routes without middleware, routes behind session
// and role, and Git routes that also need the work tree. They are compared as whole strings, so a
// missing, extra or reordered step fails.
constexpr const char* kOpen = "handler";
constexpr const char* kDs = "session role handler";
constexpr const char* kGit = "session role work_tree handler";

// Every route, reached by a path of its own, with the chain it runs in.
TEST(APIMuxTest, EveryRouteRunsItsChain) {
  const std::string hash = kHash;
  // `template_` is the route's template as written in kRoutes, not the path sent. `path` is a
  // std::string because the commit cases build theirs from the hash.
  struct Case {
    const char* method;
    std::string path;
    const char* template_;
    const char* chain;
  } cases[] = {
      {"POST", "/ds/login", "/ds/login", kOpen},
      {"GET", "/ds/version", "/ds/version", kOpen},
      {"GET", "/ds/auths", "/ds/auths", kOpen},
      {"GET", "/ds/auth/openid_connect/callback", "/ds/auth/openid_connect/callback", kOpen},
      // Served by /ds: no work tree is needed to make one.
      {"POST", "/ds/git/init_repo", "/ds/git/init_repo", kDs},
      {"GET", "/ds/pages", "/ds/pages", kDs},
      {"POST", "/ds/pages", "/ds/pages", kDs},
      {"GET", "/ds/pages/5", "/ds/pages/{id:[0-9]+}", kDs},
      {"DELETE", "/ds/pages/5", "/ds/pages/{id:[0-9]+}", kDs},
      {"POST", "/ds/pages/5/lock", "/ds/pages/{id:[0-9]+}/lock", kDs},
      {"GET", "/ds/pages/5/unlock", "/ds/pages/{id:[0-9]+}/unlock", kDs},
      {"GET", "/ds/pages/5/items", "/ds/pages/{id:[0-9]+}/items", kDs},
      {"POST", "/ds/pages/5/save", "/ds/pages/{id:[0-9]+}/save", kDs},
      {"POST", "/ds/pages/5/copy", "/ds/pages/{id:[0-9]+}/copy", kDs},
      {"GET", "/ds/pages/5/export", "/ds/pages/{id:[0-9]+}/export", kDs},
      {"GET", "/ds/folders", "/ds/folders", kDs},
      {"POST", "/ds/folders", "/ds/folders", kDs},
      {"DELETE", "/ds/folders/3", "/ds/folders/{id:[0-9]+}", kDs},
      {"PATCH", "/ds/folders/3?name=B", "/ds/folders/{id:[0-9]+}", kDs},
      {"PUT", "/ds/folders/-1/page/5", "/ds/folders/{id:[-0-9]+}/page/{page:[0-9]+}", kDs},
      {"PUT", "/ds/folders/4/folder/-1", "/ds/folders/{id:[-0-9]+}/folder/{folder:[-0-9]+}", kDs},
      {"GET", "/ds/users", "/ds/users", kDs},
      {"POST", "/ds/users", "/ds/users", kDs},
      {"GET", "/ds/users/current", "/ds/users/current", kDs},
      {"GET", "/ds/users/12", "/ds/users/{id:[0-9]+}", kDs},
      {"PUT", "/ds/users/12", "/ds/users/{id:[0-9]+}", kDs},
      {"PATCH", "/ds/users/12", "/ds/users/{id:[0-9]+}", kDs},
      {"DELETE", "/ds/users/12", "/ds/users/{id:[0-9]+}", kDs},
      {"GET", "/ds/lists", "/ds/lists", kDs},
      {"POST", "/ds/lists", "/ds/lists", kDs},
      {"GET", "/ds/lists/2", "/ds/lists/{id:[0-9]+}", kDs},
      {"PUT", "/ds/lists/2", "/ds/lists/{id:[0-9]+}", kDs},
      {"DELETE", "/ds/lists/2", "/ds/lists/{id:[0-9]+}", kDs},
      {"POST", "/ds/lists/2/entries", "/ds/lists/{id:[0-9]+}/entries", kDs},
      {"GET", "/ds/lists/2/entries/9", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}", kDs},
      {"PUT", "/ds/lists/2/entries/9", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}", kDs},
      {"DELETE", "/ds/lists/2/entries/9", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}", kDs},
      {"GET", "/ds/app/settings", "/ds/app/settings", kDs},
      {"PUT", "/ds/app/settings", "/ds/app/settings", kDs},
      {"GET", "/ds/app/processes", "/ds/app/processes", kDs},
      {"POST", "/ds/app/processes", "/ds/app/processes", kDs},
      {"GET", "/ds/app/processes/9f0e", "/ds/app/processes/{id}", kDs},
      {"PUT", "/ds/app/processes/9f0e", "/ds/app/processes/{id}", kDs},
      {"DELETE", "/ds/app/processes/9f0e", "/ds/app/processes/{id}", kDs},
      {"GET", "/ds/app/items", "/ds/app/items", kDs},
      {"POST", "/ds/app/items", "/ds/app/items", kDs},
      {"GET", "/ds/app/items/ITEM_1", "/ds/app/items/{id}", kDs},
      {"PUT", "/ds/app/items/ITEM_1", "/ds/app/items/{id}", kDs},
      {"DELETE", "/ds/app/items/ITEM_1", "/ds/app/items/{id}", kDs},
      {"POST", "/ds/app/import", "/ds/app/import", kDs},
      {"GET", "/ds/app/security/authentications", "/ds/app/security/authentications", kDs},
      {"POST", "/ds/app/security/authentications", "/ds/app/security/authentications", kDs},
      {"GET", "/ds/app/security/authorizations", "/ds/app/security/authorizations", kDs},
      {"POST", "/ds/app/security/authorizations", "/ds/app/security/authorizations", kDs},
      {"GET", "/ds/app/security/authorizations/8", "/ds/app/security/authorizations/{id:[0-9]+}", kDs},
      {"PUT", "/ds/app/security/authorizations/8", "/ds/app/security/authorizations/{id:[0-9]+}", kDs},
      {"DELETE", "/ds/app/security/authorizations/8", "/ds/app/security/authorizations/{id:[0-9]+}", kDs},
      {"GET", "/ds/app/sources", "/ds/app/sources", kDs},
      {"POST", "/ds/app/sources", "/ds/app/sources", kDs},
      {"GET", "/ds/app/sources/1/check", "/ds/app/sources/{id:[0-9]+}/check", kDs},
      {"GET", "/ds/app/export", "/ds/app/export", kDs},
      {"GET", "/ds/app/export/components", "/ds/app/export/components", kDs},
      {"POST", "/ds/app/export/components", "/ds/app/export/components", kDs},
      {"GET", "/ds/report/r-1", "/ds/report/{id}", kDs},
      {"POST", "/ds/report/r-1", "/ds/report/{id}", kDs},
      {"GET", "/ds/grid/g-1", "/ds/grid/{id}", kDs},
      {"POST", "/ds/grid/g-1", "/ds/grid/{id}", kDs},
      {"GET", "/ds/settings", "/ds/settings", kDs},
      {"GET", "/ds/logout", "/ds/logout", kDs},
      {"POST", "/ds/app/validateProperty", "/ds/app/validateProperty", kDs},
      {"POST", "/ds/app/checkSql", "/ds/app/checkSql", kDs},
      {"POST", "/ds/app/checkSqlBool", "/ds/app/checkSqlBool", kDs},
      {"POST", "/ds/app/checkBlock", "/ds/app/checkBlock", kDs},
      // Everything else under /ds/git falls through /ds to its own group.
      {"GET", "/ds/git/head", "/ds/git/head", kGit},
      {"GET", "/ds/git/status", "/ds/git/status", kGit},
      {"GET", "/ds/git/branches", "/ds/git/branches", kGit},
      {"GET", "/ds/git/commits", "/ds/git/commits", kGit},
      {"GET", "/ds/git/commits/branch/master", "/ds/git/commits/branch/{branch}", kGit},
      {"GET", "/ds/git/commits/" + hash, "/ds/git/commits/{hash:[0-9a-f]{40}}", kGit},
      {"POST", "/ds/git/commits", "/ds/git/commits", kGit},
      {"POST", "/ds/git/stage", "/ds/git/stage", kGit},
      {"DELETE", "/ds/git/stage", "/ds/git/stage", kGit},
      {"POST", "/ds/git/commits/" + hash + "/checkout", "/ds/git/commits/{hash:[0-9a-f]{40}}/checkout", kGit},
      {"POST", "/ds/git/commits/" + hash + "/restore/12.PAGE",
       "/ds/git/commits/{hash:[0-9a-f]{40}}/restore/{file}", kGit},
      {"POST", "/ds/git/rollback", "/ds/git/rollback", kGit},
      {"POST", "/ds/git/rollback/12.PAGE", "/ds/git/rollback/{file}", kGit},
      {"GET", "/ds/git/remotes", "/ds/git/remotes", kGit},
      {"POST", "/ds/git/remotes", "/ds/git/remotes", kGit},
      {"DELETE", "/ds/git/remotes", "/ds/git/remotes", kGit},
      {"POST", "/ds/git/push", "/ds/git/push", kGit},
  };
  RecordingRouter router;
  // Collects method and template of the cases, to be compared with the table after the loop. The
  // method belongs to the key because one template often serves several, such as GET and DELETE on
  // /ds/pages/{id:[0-9]+}.
  std::set<std::pair<std::string, std::string>> reached;
  for (const auto& c : cases) {
    const std::string name = std::string(c.method) + " " + c.path;
    // The checks that follow are not fatal, so one wrong route does not hide the results of the
    // cases after it.
    Answer a = router.Serve(c.method, c.path);
    EXPECT_EQ(a.status, 200) << name;
    EXPECT_EQ(a.template_seen, c.template_) << name;
    EXPECT_EQ(a.trace, c.chain) << name;
    // Adds the expected template, not the one seen; the comparison of template_seen above is what
    // ties the two together.
    reached.emplace(c.method, c.template_);
  }
  // The cases reach every route of the table, and nothing else.
  std::set<std::pair<std::string, std::string>> routes;
  // Built from the table itself, so a route added to kRoutes without a case above makes the sets
  // differ. The fixed count also has to change when a route is added or removed, and it catches a
  // duplicate method and path, which the set would fold into one.
  for (const ApiRoute& r : kRoutes) routes.emplace(r.method, r.path);
  EXPECT_EQ(routes.size(), 90u);
  EXPECT_EQ(reached, routes);
}

// Answers given before any middleware runs, and the strict-slash redirect
// given after it.
TEST(APIMuxTest, AnswersBesideTheRoutes) {
  // The 405 answer is the JSON envelope with a closing newline, whereas an unmatched path gets
  // plain text. The cases below tell the two apart by the exact body.
  const std::string k405 = "{\"code\":405,\"errors\":[{\"title\":\"Method not allowed\"}]}\n";
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    int status;
    std::string body;      // checked when not empty
    std::string location;  // checked when not empty
    std::string trace;
  } cases[] = {
      {"method the page does not offer: no session needed", "PUT", "/ds/pages/5", 405, k405, "", ""},
      {"method mismatch in /ds/git", "POST", "/ds/git/status", 405, k405, "", ""},
      {"method mismatch at the root", "GET", "/ds/login", 405, k405, "", ""},
      {"unknown path under /ds", "GET", "/ds/nothing", 404, "404 page not found\n", "", ""},
      {"unknown path under /ds/git", "GET", "/ds/git/nothing", 404, "404 page not found\n", "", ""},
      {"page number that is not one", "GET", "/ds/pages/x1", 404, "404 page not found\n", "", ""},
      {"hash of 39 digits", "GET", "/ds/git/commits/0123456789abcdef0123456789abcdef0123456", 404,
       "404 page not found\n", "", ""},
      {"outside /ds", "GET", "/muro/showPage", 404, "404 page not found\n", "", ""},
      // A trailing slash is a match of the route, answered after its chain.
      {"trailing slash in /ds", "GET", "/ds/pages/", 301, "", "/ds/pages", "session role"},
      {"trailing slash keeps the query", "GET", "/ds/pages/5/?x=1", 301, "", "/ds/pages/5?x=1", "session role"},
      {"trailing slash in /ds/git", "GET", "/ds/git/status/", 301, "", "/ds/git/status",
       "session role work_tree"},
      {"trailing slash at the root", "GET", "/ds/version/", 301, "", "/ds/version", ""},
      // An unclean path is redirected before matching, without middleware.
      {"double slash", "GET", "/ds//pages", 301, "", "/ds/pages", ""},
      {"dot segment", "GET", "/ds/./pages", 301, "", "/ds/pages", ""},
      {"dot-dot segment with query", "GET", "/ds/users/../pages?a=1", 301, "", "/ds/pages?a=1", ""},
      {"dot-dot above the root", "GET", "/../ds/version", 301, "", "/ds/version", ""},
  };
  RecordingRouter router;
  for (const auto& c : cases) {
    // A redirect for a trailing slash comes from inside the chain, so its trace is "session role"
    // without "handler". One for an unclean path, such as "/ds//pages", has an empty trace.
    Answer a = router.Serve(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.name;
    }
    if (!c.location.empty()) {
      EXPECT_EQ(a.location, c.location) << c.name;
    }
    // Compared in every case, unlike body and location: an empty expected trace is itself a claim,
    // namely that no middleware ran.
    EXPECT_EQ(a.trace, c.trace) << c.name;
  }
}

// Path numbers reach the handler as the template admits them and read as
// decimal numbers without failure.
TEST(APIMuxTest, PathNumbersOfTheFolderRoutes) {
  // The id and folder templates admit [-0-9]+, so digits and dashes in any order get through to
  // VarNumber. Leading zeros are dropped (007 is 7), text that is no number reads as 0 ("-",
  // "--5", "5-"), and values beyond 64 bits stop at INT64_MAX or INT64_MIN.
  struct Case {
    const char* path;
    int64_t id;
    int64_t other;  // "folder" or "page"
  } cases[] = {
      {"/ds/folders/007/page/0042", 7, 42},
      {"/ds/folders/-/folder/--5", 0, 0},
      {"/ds/folders/-1/folder/-12", -1, -12},
      {"/ds/folders/9999999999999999999999999/page/1", INT64_MAX, 1},
      {"/ds/folders/-9999999999999999999999999/folder/5-", INT64_MIN, 0},
  };
  RecordingRouter router;
  for (const auto& c : cases) {
    Answer a = router.Serve("PUT", c.path);
    // Fatal, because without a match the handler has not run and there are no variables to read.
    ASSERT_EQ(a.status, 200) << c.path;
    // VarNumber reads from a request, and the one made inside Serve is gone by now, so a fresh
    // request receives the recorded variables.
    Request req;
    req.vars = router.vars();
    EXPECT_EQ(VarNumber(req, "id"), c.id) << c.path;
    // The two folder routes name their second variable differently. The presence of "page" tells
    // which one matched: /ds/folders/007/page/0042 reads "page", /ds/folders/-1/folder/-12 reads
    // "folder".
    EXPECT_EQ(VarNumber(req, req.vars.contains("page") ? "page" : "folder"), c.other) << c.path;
  }
}

// A route without a handler answers 501, so a misspelt handler name that was accepted would show
// up only as an unimplemented route at run time. BuildRouter refuses it at start-up and names it.
TEST(BuildRouterTest, RefusesAHandlerNameNoRouteHas) {
  // Hands the next handler through unchanged. All three middleware have to be given, so with these
  // in place the unknown name is the only reason left for the error.
  Middleware pass = [](Handler next) { return next; };
  auto router = BuildRouter({.session = pass, .role = pass, .work_tree = pass},
                            {{"pageHandlr", [](Request&, Response&) {}}});
  EXPECT_ERROR_TEXT(router, "no route has the handler pageHandlr");
}

// The server's router: a guarded route without a session is refused before
// any handler; the open scheme list answers without one.
TEST(APIMuxTest, ServersRouterRefusesGuardedRoutes) {
  Runtime runtime;  // no repository: nothing here may reach it
  // The router keeps using the runtime, which is declared first and therefore destroyed after it.
  auto router = APIMux(&runtime);
  ASSERT_OK(router);
  // The callback case shows an open route reaching its real handler: the request has no query, so
  // Callback stops at the empty state with 500, before it would use the repository. The 405 case
  // shows that a wrong method is answered ahead of the session check, which would have given 401.
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/ds/pages", 401, "{\"code\":401,\"errors\":[{\"title\":\"Not authorized\"}]}\n"},
      {"POST", "/ds/git/init_repo", 401, "{\"code\":401,\"errors\":[{\"title\":\"Not authorized\"}]}\n"},
      {"GET", "/ds/git/status", 401, "{\"code\":401,\"errors\":[{\"title\":\"Not authorized\"}]}\n"},
      {"GET", "/ds/auths", 200, "{\"code\":200,\"data\":[]}"},
      {"GET", "/ds/auth/openid_connect/callback", 500, "{\"code\":500,\"errors\":[{\"title\":\"No state provided\"}]}\n"},
      {"PUT", "/ds/pages/5", 405, "{\"code\":405,\"errors\":[{\"title\":\"Method not allowed\"}]}\n"},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response resp;
    (*router)->Serve(req, resp);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.path;
    // Compared byte for byte, which also fixes the newline that ends the error envelopes here and
    // is absent from the 200 answer.
    EXPECT_EQ(resp.body, c.body) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace dorv::services
