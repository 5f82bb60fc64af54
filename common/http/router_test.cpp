/*
 * Checks the router by running hand-made requests through route trees and comparing the outcome
 * with tables. MakeRequest builds the request, and the handlers and middleware from Named and Step
 * write what they see into a Seen that they hold by reference. RunTable clears that record before
 * each row, serves the row and compares the answer, so the Seen given to it must be the one the
 * routes were built with. One fixture is a flat route list, the other has groups with middleware;
 * further tests build small routers for single features.
 */
#include "common/http/router.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace common::http {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// Fills only the fields that come from a method and a target. The target must be a path with valid
// escapes, because value() is taken without a check. For "/muro/showPage/?page=1&x=%20" the raw
// path is "/muro/showPage/" and the query stays escaped as "page=1&x=%20".
Request MakeRequest(const std::string& method, const std::string& target) {
  Request req;
  req.method = method;
  req.target = target;
  std::size_t q = target.find('?');
  // Without a "?" q is npos, and substr then takes the whole target.
  req.raw_path = target.substr(0, q);
  // The raw path is kept beside the decoded one because EscapedSlashes routes need to tell "%2F"
  // from "/", which decoding makes equal.
  req.path = PathUnescape(req.raw_path).value();
  if (q != std::string::npos) req.raw_query = target.substr(q + 1);
  return req;
}

// A handler that answers with its name and records what it saw.
struct Seen {
  std::string handler;
  std::string route_template;
  Vars vars;
  std::vector<std::string> steps;  // middleware and handler, in call order
};

// The returned handler copies the name but refers to `seen`, which must therefore live as long as
// requests are served. It leaves resp.status alone, so the 200 that the tables expect is not set
// here.
Handler Named(const std::string& name, Seen& seen) {
  return [name, &seen](Request& req, Response& resp) {
    seen.handler = name;
    seen.route_template = req.route_template;
    seen.vars = req.vars;
    // Appends where the fields above are overwritten, so the handler's name lands after the steps
    // of the middleware that ran before it.
    seen.steps.push_back(name);
    resp.body = name;
  };
}

// The runtime's route table.
void MuroRoutes(Router& r, Seen& seen) {
  r.Handle("/muro/logout", Named("logout", seen));
  r.Handle("/muro/showPage", Named("showPage", seen)).Methods({"GET"});
  r.Handle("/muro/processPage", Named("processPage", seen)).Methods({"POST"});
  // The recorded name differs from the path here: a match on "/muro/callAction" answers with the
  // body "doAction".
  r.Handle("/muro/callAction", Named("doAction", seen)).Methods({"POST"});
  r.Handle("/muro/download", Named("download", seen));
  r.Handle("/muro/content-scripts/{page}.js", Named("script", seen)).Methods({"GET"});
  r.Handle("/muro/content-styles/{page}.css", Named("css", seen)).Methods({"GET"});
  r.Handle("/muro/auth/openid_connect/callback", Named("oidc", seen)).Methods({"GET"});
}

struct Case {
  std::string name;
  std::string method;
  std::string target;
  int status;
  std::string body;      // the handler's name for a match
  std::string location;  // for redirects
  std::string route_template;  // checked with the variables when not empty
  // Compared as a whole map, so a surplus variable fails the row as much as a missing one, but
  // only in rows that give route_template.
  Vars vars;
};

// Serves each row on the same router and checks the answer. `prepare` may change the request after
// it is built and before it is served, for example to add a header. The checks are EXPECTs
// labelled with the row's name, so one failing row does not hide the later ones.
void RunTable(const Router& router, Seen& seen, const std::vector<Case>& cases,
              const std::function<void(Request&)>& prepare = nullptr) {
  for (const Case& c : cases) {
    // Assigns into the existing object, since the handlers refer to it; without the reset, a row
    // that runs no handler would still show the previous row's template and variables.
    seen = Seen();
    Request req = MakeRequest(c.method, c.target);
    if (prepare) prepare(req);
    Response resp;
    router.Serve(req, resp);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
    // Checked for every row: an empty `location` demands that the answer redirects nowhere.
    EXPECT_EQ(resp.headers.Get("Location"), c.location) << c.name;
    if (!c.route_template.empty()) {
      EXPECT_EQ(seen.route_template, c.route_template) << c.name;
      EXPECT_EQ(seen.vars, c.vars) << c.name;
    }
  }
}

TEST(RouterTest, MuroTable) {
  Router router;
  Seen seen;
  MuroRoutes(router, seen);
  // Stops the test here if a template is malformed; its route would never match, and the rows
  // below would fail without showing the cause.
  ASSERT_TRUE(router.Check().has_value());
  const std::string not_found = "404 page not found\n";
  // In the row with "1%32.js" the escape "%32" is the digit "2", so the route sees "12.js" and
  // {page} is "12". In "a.b.js" the variable takes "a.b", as only the last ".js" can be the
  // literal suffix. "/muro/processPage/" with GET gives 405 and no redirect, because the
  // trailing-slash rule needs the method to match as well.
  std::vector<Case> cases = {
      {"get show page", "GET", "/muro/showPage?page=1", 200, "showPage", "", "/muro/showPage", {}},
      {"post process page", "POST", "/muro/processPage", 200, "processPage", "", "/muro/processPage", {}},
      {"post call action", "POST", "/muro/callAction", 200, "doAction", "", "", {}},
      {"logout takes any method", "DELETE", "/muro/logout", 200, "logout", "", "/muro/logout", {}},
      {"download takes any method", "PUT", "/muro/download?id=1", 200, "download", "", "", {}},
      {"oidc callback", "GET", "/muro/auth/openid_connect/callback?code=c&state=s", 200, "oidc", "", "", {}},
      // The variable is followed by a literal suffix within one segment.
      {"page script", "GET", "/muro/content-scripts/12.js", 200, "script", "",
       "/muro/content-scripts/{page}.js", {{"page", "12"}}},
      {"page style", "GET", "/muro/content-styles/7.css", 200, "css", "", "/muro/content-styles/{page}.css",
       {{"page", "7"}}},
      {"variable from the decoded path", "GET", "/muro/content-scripts/1%32.js", 200, "script", "",
       "/muro/content-scripts/{page}.js", {{"page", "12"}}},
      {"variable may hold points", "GET", "/muro/content-scripts/a.b.js", 200, "script", "",
       "/muro/content-scripts/{page}.js", {{"page", "a.b"}}},
      {"variable needs a character", "GET", "/muro/content-scripts/.js", 404, not_found, "", "", {}},
      {"variable holds no slash", "GET", "/muro/content-scripts/1/2.js", 404, not_found, "", "", {}},
      {"wrong suffix", "GET", "/muro/content-scripts/12.css", 404, not_found, "", "", {}},
      {"get on a post route", "GET", "/muro/processPage", 405, "", "", "", {}},
      {"methods are exact", "HEAD", "/muro/showPage", 405, "", "", "", {}},
      {"post on a get route", "POST", "/muro/content-styles/7.css", 405, "", "", "", {}},
      {"unknown path", "GET", "/muro/nothing", 404, not_found, "", "", {}},
      {"root", "GET", "/", 404, not_found, "", "", {}},
      {"longer path", "GET", "/muro/showPage/x", 404, not_found, "", "", {}},
      {"case matters", "GET", "/muro/showpage", 404, not_found, "", "", {}},
      {"trailing slash", "GET", "/muro/showPage/", 301, "", "/muro/showPage", "", {}},
      {"trailing slash keeps the query", "GET", "/muro/showPage/?page=1&x=%20", 301, "",
       "/muro/showPage?page=1&x=%20", "", {}},
      {"trailing slash with a wrong method", "GET", "/muro/processPage/", 405, "", "", "", {}},
      {"trailing slash on a variable route", "GET", "/muro/content-scripts/12.js/", 301, "",
       "/muro/content-scripts/12.js", "", {}},
      {"double slash", "GET", "/muro//showPage?page=1", 301, "", "/muro/showPage?page=1", "", {}},
      {"dot segment", "GET", "/muro/./showPage", 301, "", "/muro/showPage", "", {}},
      {"dot-dot segment", "GET", "/muro/x/../showPage", 301, "", "/muro/showPage", "", {}},
      // Cleaning comes first and keeps the trailing slash; the next request
      // then gets the strict-slash redirect.
      {"unclean with a trailing slash", "GET", "/muro//showPage/", 301, "", "/muro/showPage/", "", {}},
      {"unclean unknown path still redirected", "GET", "/a/../nothing", 301, "", "/nothing", "", {}},
  };
  RunTable(router, seen, cases);

  // The table compares no header but Location, so the two headers of the default not-found answer
  // are checked on a request of their own.
  Request req = MakeRequest("GET", "/nothing");
  Response resp;
  router.Serve(req, resp);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(resp.headers.Get("X-Content-Type-Options"), "nosniff");
}

// Middleware that records its step and lets the request through, or (when
// `gate` is set) refuses requests without the header "X-Session: ok".
Middleware Step(const std::string& name, Seen& seen, bool gate = false) {
  // Two nested lambdas: the outer one receives the next step and the inner one handles requests.
  // `next` is captured by value, since it must still exist when the inner one runs later.
  return [name, &seen, gate](Handler next) -> Handler {
    return [name, &seen, gate, next](Request& req, Response& resp) {
      // Recorded before the gate is checked, so a refused request still leaves this step in
      // `seen`, while the steps after it are missing.
      seen.steps.push_back(name + " " + req.route_template);
      if (gate && req.headers.Get("X-Session") != "ok") return WriteError(resp, 401, "Not authorized");
      next(req, resp);
    };
  };
}

// The builder's shape: open routes on the root, then the "/ds" group with
// session and role middleware (and a nested "/ds/app" group), then the
// "/ds/git" group that adds a work-tree check.
struct DorvRouter {
  // Router cannot be copied, so neither can this struct; the references to `seen` that the
  // handlers hold stay valid for its whole life.
  Router root;
  Seen seen;

  DorvRouter() {
    root.Handle("/ds/login", Named("login", seen)).Methods({"POST"});
    root.Handle("/ds/version", Named("version", seen)).Methods({"GET"});
    // Replaces the default 405 with its empty body, so that the tables can tell that the custom
    // handler ran, also for paths inside the groups.
    root.SetMethodNotAllowedHandler([](Request&, Response& resp) { WriteError(resp, 405, "Method not allowed"); });

    Router& ds = root.PathPrefix("/ds");
    // Added before "role" and therefore outside it: a request without the session header is
    // refused before "role" runs.
    ds.Use(Step("session", seen, true));
    ds.Use(Step("role", seen));
    ds.Handle("/git/init_repo", Named("initRepo", seen)).Methods({"POST"});
    ds.Handle("/pages", Named("pages", seen)).Methods({"GET"});
    ds.Handle("/pages/{id:[0-9]+}", Named("getPage", seen)).Methods({"GET"});
    // Shares its template with the route above. A POST to "/ds/pages/5" fails that route's method
    // and goes on to this one; a PUT fails both and ends as 405.
    ds.Handle("/pages/{id:[0-9]+}", Named("savePage", seen)).Methods({"POST"});
    ds.Handle("/pages/{id:[0-9]+}/items/{item}", Named("item", seen)).Methods({"GET"});
    // A minus that stands first in a character class is a plain character, so the pattern takes
    // "-3".
    ds.Handle("/lists/{id:[-0-9]+}", Named("list", seen)).Methods({"DELETE"});
    Router& app = ds.PathPrefix("/app");
    app.Handle("/checkSql", Named("checkSql", seen)).Methods({"POST"});

    // Registered on the root and not inside `ds`, so it inherits none of that group's middleware
    // and must add session and role itself. A path such as "/ds/git/status" also begins with "/ds"
    // and is tried there first; it arrives here only because no route of `ds` matches it.
    Router& git = root.PathPrefix("/ds/git");
    git.Use(Step("session", seen, true));
    git.Use(Step("role", seen));
    git.Use(Step("repo", seen));
    git.Handle("/status", Named("status", seen)).Methods({"GET"});
    git.Handle("/commit/{hash:[0-9a-f]{40}}", Named("commit", seen)).Methods({"GET"});
  }
};

TEST(RouterTest, DorvTable) {
  DorvRouter d;
  ASSERT_TRUE(d.root.Check().has_value());
  // Forty characters, exactly what {40} asks for; the row with hash.substr(1) sends 39 and gets
  // 404.
  const std::string hash(40, 'a');
  const std::string not_found = "404 page not found\n";
  // WriteError ends the message with a newline, so the expected bodies carry one.
  const std::string not_authorized = "Not authorized\n";
  const std::string not_allowed = "Method not allowed\n";
  std::vector<Case> with_session = {
      {"open route", "POST", "/ds/login", 200, "login", "", "/ds/login", {}},
      {"group route", "GET", "/ds/pages", 200, "pages", "", "/ds/pages", {}},
      {"constrained variable", "GET", "/ds/pages/5", 200, "getPage", "", "/ds/pages/{id:[0-9]+}", {{"id", "5"}}},
      // Same template, other method: the later route takes it.
      {"second route of a template", "POST", "/ds/pages/5", 200, "savePage", "", "/ds/pages/{id:[0-9]+}",
       {{"id", "5"}}},
      {"two variables", "GET", "/ds/pages/5/items/P5_X", 200, "item", "", "/ds/pages/{id:[0-9]+}/items/{item}",
       {{"id", "5"}, {"item", "P5_X"}}},
      {"pattern with a minus", "DELETE", "/ds/lists/-3", 200, "list", "", "", {{"id", "-3"}}},
      {"pattern refuses letters", "GET", "/ds/pages/abc", 404, not_found, "", "", {}},
      {"nested group", "POST", "/ds/app/checkSql", 200, "checkSql", "", "/ds/app/checkSql", {}},
      // The "/ds" group is tried first and holds this route.
      {"init repo in the ds group", "POST", "/ds/git/init_repo", 200, "initRepo", "", "/ds/git/init_repo", {}},
      // No route of "/ds" matches: on to the "/ds/git" group.
      {"git group", "GET", "/ds/git/status", 200, "status", "", "/ds/git/status", {}},
      {"braces inside a pattern", "GET", ("/ds/git/commit/" + hash), 200, "commit", "",
       "/ds/git/commit/{hash:[0-9a-f]{40}}", {{"hash", hash}}},
      {"pattern length counts", "GET", ("/ds/git/commit/" + hash.substr(1)), 404, not_found, "",
       "", {}},
      {"strict slash after the middleware", "GET", "/ds/pages/", 301, "", "/ds/pages", "", {}},
      {"wrong method", "PUT", "/ds/pages/5", 405, not_allowed, "", "", {}},
      {"wrong method on an open route", "GET", "/ds/login", 405, not_allowed, "", "", {}},
      {"unknown path under the group", "GET", "/ds/nothing", 404, not_found, "", "", {}},
  };
  // Every row gets the header, also those for open routes, which run no middleware and do not look
  // at it.
  RunTable(d.root, d.seen, with_session, [](Request& req) { req.headers.Add("X-Session", "ok"); });

  std::vector<Case> without_session = {
      {"open route needs no session", "POST", "/ds/login", 200, "login", "", "", {}},
      {"group route refused by the middleware", "GET", "/ds/pages", 401, not_authorized, "", "", {}},
      // The strict-slash redirect is a match: the middleware answers first.
      {"strict slash refused by the middleware", "GET", "/ds/pages/", 401, not_authorized, "", "", {}},
      // 405 and 404 are decided before any middleware.
      {"wrong method without session", "PUT", "/ds/pages/5", 405, not_allowed, "", "", {}},
      {"unknown path without session", "GET", "/ds/nothing", 404, not_found, "", "", {}},
      {"unclean path without session", "GET", "/ds//pages", 301, "", "/ds/pages", "", {}},
  };
  // The same router without the header: only rows that reach a group's middleware change to 401,
  // and the open, 404, 405 and unclean-path rows answer as before.
  RunTable(d.root, d.seen, without_session);
}

// A request's body limit is that of the route Serve would run, found from
// its head alone; a request that runs no route's handler gets the default.
TEST(RouterTest, BodyLimitOfTheRouteARequestReaches) {
  Router root;
  // A value that no route below declares, so a result of 7 can only be the default.
  root.SetDefaultBodyLimit(7);
  // The handlers in this test are empty because none is called: only BodyLimit is asked, never
  // Serve.
  root.Handle("/upload", [](Request&, Response&) {}).Methods({"POST"}).BodyLimit(kServerBodyLimit);
  root.Handle("/upload", [](Request&, Response&) {}).Methods({"PUT"}).BodyLimit(300);
  Router& ds = root.PathPrefix("/ds");
  ds.Handle("/pages/{id:[0-9]+}/save", [](Request&, Response&) {}).BodyLimit(500);
  // Declares no limit and belongs to a sub-router, yet its limit is the 7 set on the root.
  ds.Handle("/pages", [](Request&, Response&) {});
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::uint64_t limit;
  } cases[] = {
      {"route of the method", "POST", "/upload", kServerBodyLimit},
      {"same path, another method's route", "PUT", "/upload", 300},
      {"route of a sub-router", "POST", "/ds/pages/12/save", 500},
      {"route without a limit", "POST", "/ds/pages", 7},
      {"method of no route", "DELETE", "/upload", 7},
      {"no route", "POST", "/ds/nothing", 7},
      {"variable that does not match", "POST", "/ds/pages/x/save", 7},
      {"redirected for its trailing slash", "POST", "/ds/pages/12/save/", 7},
      {"redirected for an unclean path", "POST", "/ds/x/../pages/12/save", 7},
  };
  for (const auto& c : cases) {
    // The rows with a trailing slash or "/x/../" would lead to the route with limit 500 once
    // redirected, but the request at hand is only answered with the redirect and so gets 7.
    EXPECT_EQ(root.BodyLimit(MakeRequest(c.method, c.target)), c.limit) << c.name;
  }
}

TEST(RouterTest, MiddlewareOrderAndTemplate) {
  DorvRouter d;
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    // A middleware entry is its name, a space and the route's template; the handler's entry is its
    // bare name.
    std::vector<std::string> steps;
  };
  // The template in each middleware entry shows that route_template is set before the chain
  // starts. The strict-slash row ends without a handler's name, since the redirect takes the
  // handler's place inside the chain.
  const Case cases[] = {
      {"ds group chain", "GET", "/ds/pages/5",
       {"session /ds/pages/{id:[0-9]+}", "role /ds/pages/{id:[0-9]+}", "getPage"}},
      {"nested group runs the outer chain", "POST", "/ds/app/checkSql",
       {"session /ds/app/checkSql", "role /ds/app/checkSql", "checkSql"}},
      {"git group chain", "GET", "/ds/git/status",
       {"session /ds/git/status", "role /ds/git/status", "repo /ds/git/status", "status"}},
      {"init repo skips the repo check", "POST", "/ds/git/init_repo",
       {"session /ds/git/init_repo", "role /ds/git/init_repo", "initRepo"}},
      {"strict slash redirect runs the chain", "GET", "/ds/pages/", {"session /ds/pages", "role /ds/pages"}},
      {"root route has no middleware", "POST", "/ds/login", {"login"}},
      {"405 runs no middleware", "PUT", "/ds/pages/5", {}},
      {"404 runs no middleware", "GET", "/ds/git/nothing", {}},
  };
  for (const Case& c : cases) {
    d.seen = Seen();
    Request req = MakeRequest(c.method, c.target);
    // Lets each request pass the session gate, which would otherwise cut the recorded chain after
    // its first step.
    req.headers.Add("X-Session", "ok");
    Response resp;
    d.root.Serve(req, resp);
    // Comparing the whole vector checks the order and also that nothing else ran; the 404 and 405
    // rows expect it empty.
    EXPECT_EQ(d.seen.steps, c.steps) << c.name;
  }
}

// Only a route marked with EscapedSlashes lets a variable hold a "/" sent
// as "%2F"; everything the route matched without the mark it still matches.
TEST(RouterTest, EscapedSlashes) {
  Router router;
  Seen seen;
  Router& git = router.PathPrefix("/git");
  git.Handle("/commits/branch/{branch}", Named("branch", seen)).Methods({"GET"}).EscapedSlashes();
  // Left without the mark for contrast: "a%2Fb" decodes to "a/b", which is two segments, and
  // {file} takes one.
  git.Handle("/rollback/{file}", Named("rollback", seen)).Methods({"POST"});
  ASSERT_TRUE(router.Check().has_value());
  const std::string not_found = "404 page not found\n";
  const std::string branch = "/git/commits/branch/{branch}";
  // Variables are decoded exactly once. In "a%2Fb%25c%2541" the parts "%2F", "%25" and "%25"
  // become "/", "%" and "%", which gives "a/b%c%41"; a second pass would turn "%41" into "A". For
  // the same reason "a%252Fb" yields the text "a%2Fb" and no slash.
  std::vector<Case> cases = {
      {"escaped slash", "GET", "/git/commits/branch/backup%2F20261217T010203Z", 200, "branch", "", branch,
       {{"branch", "backup/20261217T010203Z"}}},
      {"lower-case escape", "GET", "/git/commits/branch/a%2fb", 200, "branch", "", branch, {{"branch", "a/b"}}},
      {"two escaped slashes", "GET", "/git/commits/branch/a%2Fb%2Fc", 200, "branch", "", branch,
       {{"branch", "a/b/c"}}},
      {"escaped percent beside an escaped slash", "GET", "/git/commits/branch/a%2Fb%25c%2541", 200, "branch", "",
       branch, {{"branch", "a/b%c%41"}}},
      {"escaped percent alone is no slash", "GET", "/git/commits/branch/a%252Fb", 200, "branch", "", branch,
       {{"branch", "a%2Fb"}}},
      {"plain name", "GET", "/git/commits/branch/master", 200, "branch", "", branch, {{"branch", "master"}}},
      {"a slash sent as such still separates", "GET", "/git/commits/branch/backup/1", 404, not_found, "", "", {}},
      {"escaped slash in the literal part", "GET", "/git/commits%2Fbranch/master", 200, "branch", "", branch,
       {{"branch", "master"}}},
      {"strict slash keeps the escape", "GET", "/git/commits/branch/backup%2F1/", 301, "",
       "/git/commits/branch/backup%2F1", "", {}},
      {"method still checked", "POST", "/git/commits/branch/backup%2F1", 405, "", "", "", {}},
      {"unmarked route splits at an escaped slash", "POST", "/git/rollback/a%2Fb", 404, not_found, "", "", {}},
      {"unmarked route as before", "POST", "/git/rollback/a", 200, "rollback", "", "/git/rollback/{file}",
       {{"file", "a"}}},
  };
  RunTable(router, seen, cases);
}

TEST(RouterTest, MalformedTemplatesAreReportedAndNeverMatch) {
  struct Case {
    const char* tpl;
    // The beginning of the expected message; what follows it is left open.
    const char* want;
  };
  const Case cases[] = {
      {"/a/{id", "unbalanced braces in route template \"/a/{id\""},
      {"/a/id}", "unbalanced braces in route template \"/a/id}\""},
      {"/a/{}", "missing name or pattern in route template \"/a/{}\""},
      {"/a/{id:}", "missing name or pattern in route template \"/a/{id:}\""},
      {"/a/{id}/{id}", "duplicate variable \"id\" in route template \"/a/{id}/{id}\""},
      {"/a/{id:[0-9}", "invalid pattern in route template \"/a/{id:[0-9}\": missing ]"},
  };
  for (const Case& c : cases) {
    // A new router for each template, because Check reports only the first malformed one.
    Router router;
    Seen seen;
    router.Handle(c.tpl, Named("bad", seen));
    auto st = router.Check();
    // Must stop the test on failure, since the next line reads the error, which exists only when
    // Check failed.
    ASSERT_FALSE(st.has_value()) << c.tpl;
    EXPECT_TRUE(st.error().text().starts_with(c.want)) << c.tpl << ": " << st.error().text();
  }
  Router router;
  Seen seen;
  // The bad template sits in a sub-router while Check is called on the root, so its error has to
  // come up through the tree.
  router.PathPrefix("/x").Handle("/{a", Named("bad", seen));
  EXPECT_FALSE(router.Check().has_value());
  // The path equals the malformed template letter for letter, so a router that fell back to
  // comparing plain text would match it.
  Request req = MakeRequest("GET", "/x/{a");
  Response resp;
  router.Serve(req, resp);
  EXPECT_EQ(resp.status, 404);
}

TEST(RouterTest, CustomNotFoundHandler) {
  Router router;
  // The handler sets the status itself, as it writes the whole answer in place of the default one.
  router.SetNotFoundHandler([](Request&, Response& resp) {
    resp.status = 404;
    resp.body = "custom";
  });
  Request req = MakeRequest("GET", "/x");
  Response resp;
  router.Serve(req, resp);
  EXPECT_EQ(resp.body, "custom");
}

}  // namespace
}  // namespace common::http
