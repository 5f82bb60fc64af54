// The router's path matching: a fixed tree of plain, variable, pattern and
// prefixed routes serves a request built from the input.
//
// Input: the method line, a line feed, the request target (path and query).
//
// Properties: the answer is one the router can give; variables hold what
// their patterns allow (only {branch}, of a route marked EscapedSlashes,
// may hold a "/"); following a redirect never leads to another one more
// than once (no redirect loops).
#include <cstddef>
#include <string>
#include <string_view>

#include "common/http/message.h"
#include "common/http/router.h"
#include "common/http/url.h"
#include "fuzz/check.h"

using namespace common::http;

namespace {

bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

Handler Checked() {
  return [](Request& req, Response& resp) {
    for (const auto& [name, value] : req.vars) {
      FUZZ_CHECK(!value.empty());
      if (name == "id") FUZZ_CHECK(AllOf(value, "0123456789"));
      if (name == "hash") FUZZ_CHECK(value.size() == 40 && AllOf(value, "0123456789abcdef"));
      if (name == "page" || name == "rest") FUZZ_CHECK(value.find('/') == std::string::npos);
    }
    resp.body = req.route_template;
  };
}

const Router& Tree() {
  static const Router* root = [] {
    auto* r = new Router();
    r->Handle("/muro/showPage", Checked()).Methods({"GET", "POST"});
    r->Handle("/muro/content-scripts/{page}.js", Checked()).Methods({"GET"});
    r->Handle("/files/{hash:[0-9a-f]{40}}", Checked());
    r->Handle("/a/{page}/b/{rest}", Checked());
    r->Handle("/git/branch/{branch}", Checked()).EscapedSlashes();
    Router& ds = r->PathPrefix("/ds");
    ds.Use([](Handler next) { return next; });
    ds.Handle("/pages/{id:[0-9]+}", Checked()).Methods({"GET"});
    ds.Handle("/pages/", Checked()).Methods({"POST"});
    Router& nested = ds.PathPrefix("/apps/{id:[0-9]+}");
    nested.Handle("/items/{page}", Checked());
    FUZZ_CHECK(r->Check().has_value());
    return r;
  }();
  return *root;
}

// Serves method and target as the server would hand them over; false when
// the target's path has a bad escape (the server answers 400 for that).
bool Serve(std::string_view method, std::string_view target, Response& resp) {
  Request req;
  req.method = std::string(method);
  req.target = std::string(target);
  std::size_t q = target.find('?');
  auto path = PathUnescape(target.substr(0, q));
  if (!path.has_value()) return false;
  req.path = *path;
  req.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
  Tree().Serve(req, resp);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto [method, target] = fuzz::SplitLine(fuzz::Text(data, size));
  std::string location(target);
  for (int hops = 0;; ++hops) {
    Response resp;
    if (!Serve(method, location, resp)) return 0;
    FUZZ_CHECK(resp.status == 200 || resp.status == 301 || resp.status == 404 || resp.status == 405);
    if (resp.status != 301) return 0;
    FUZZ_CHECK(hops < 2);
    location = resp.headers.Get("Location");
    FUZZ_CHECK(!location.empty() && location[0] == '/');
  }
}
