/*
 * Routes requests to handlers through a tree of routers whose entries, each a route or a
 * sub-router, are tried in the order they were added. Path templates become regular expressions on
 * construction; a bad one is stored as an error for Check to report, and matching passes over it.
 * Find walks the tree and fills a Match with the route, its variables and the routers passed
 * through. Serve turns that into a handler wrapped in middleware, and BodyLimit repeats the same
 * lookup to learn the limit. Registration takes no lock, so it must be finished before requests
 * are served concurrently.
 */
#include "common/http/router.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "common/http/url.h"

namespace common::http {

namespace {

struct CompiledTemplate {
  std::string regex;
  std::vector<std::string> names;  // variable i is capture group "v<i>"
};

// Turns a template into a regular expression: literal text quoted, each
// variable a named group of its pattern.
Result<CompiledTemplate> CompileTemplate(std::string_view tpl, bool whole_path) {
  // For example, "/x/{id:[0-9]+}" gives "^\/x\/(?P<v0>[0-9]+)$" for a whole path, with names
  // holding "id".
  CompiledTemplate out;
  out.regex = "^";
  std::size_t i = 0;
  while (i < tpl.size()) {
    std::size_t open = tpl.find('{', i);
    std::size_t close_stray = tpl.find('}', i);
    // npos is the largest value, so this also catches a "}" with no "{" after it, and stays false
    // when neither brace is left.
    if (close_stray < open) return Errf("unbalanced braces in route template \"{}\"", tpl);
    if (open == std::string_view::npos) {
      out.regex += RE2::QuoteMeta(re2::StringPiece(tpl.data() + i, tpl.size() - i));
      break;
    }
    out.regex += RE2::QuoteMeta(re2::StringPiece(tpl.data() + i, open - i));
    // Counting levels lets a pattern contain braces: in "{id:[0-9]{2}}" the level goes 1, 2, 1, 0
    // and the variable ends at the last brace. The count knows no escapes, so braces inside a
    // pattern must balance.
    int level = 0;
    std::size_t end = open;
    for (; end < tpl.size(); ++end) {
      if (tpl[end] == '{') ++level;
      if (tpl[end] == '}' && --level == 0) break;
    }
    if (end == tpl.size()) return Errf("unbalanced braces in route template \"{}\"", tpl);
    std::string_view inner = tpl.substr(open + 1, end - open - 1);
    // Only the first colon separates, so a pattern may contain more, as in "(?:a|b)". Without a
    // colon the whole text is the name and the variable matches one non-empty segment.
    std::size_t colon = inner.find(':');
    std::string_view name = inner.substr(0, colon);
    std::string_view pattern = colon == std::string_view::npos ? "[^/]+" : inner.substr(colon + 1);
    if (name.empty() || pattern.empty()) {
      return Errf("missing name or pattern in route template \"{}\"", tpl);
    }
    // Variables end up in a map by name, where a second one would overwrite the first. Since route
    // templates include their router's prefix, this also catches a name used in both.
    if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) {
      return Errf("duplicate variable \"{}\" in route template \"{}\"", name, tpl);
    }
    // The group gets a name because its number is not predictable: a pattern such as "(a|b)" adds
    // groups of its own and shifts the later ones.
    out.regex += "(?P<v" + std::to_string(out.names.size()) + ">" + std::string(pattern) + ")";
    out.names.emplace_back(name);
    i = end + 1;
  }
  // A prefix stays open at the end, so "/api" also lets "/apix" through. That does no more than
  // admit the path to the sub-router, whose routes each match the full path again.
  if (whole_path) out.regex += "$";
  return out;
}

Result<std::unique_ptr<RE2>> CompileRegex(const std::string& regex, std::string_view tpl) {
  RE2::Options options;
  // The error goes back to the caller in the result, so RE2 need not log it as well.
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(regex, options);
  if (!re->ok()) return Errf("invalid pattern in route template \"{}\": {}", tpl, re->error());
  return re;
}

// Group 0 is the whole match, hence the extra slot. The pieces point into text, which must outlive
// their use.
bool FullMatch(const RE2& re, std::string_view text, std::vector<re2::StringPiece>* groups) {
  int n = re.NumberOfCapturingGroups() + 1;
  groups->assign(static_cast<std::size_t>(n), re2::StringPiece());
  return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH,
                  groups->data(), n);
}

std::string WithQuery(std::string location, const Request& req) {
  if (!req.raw_query.empty()) location += "?" + req.raw_query;
  return location;
}

// The raw path as EscapedSlashes routes match it: each segment decoded, then
// "%" and "/" inside a segment escaped again, so that only a "/" sent as such
// separates segments. Empty when the raw path escapes no "/" (then the
// decoded path says the same) or cannot be decoded.
std::string SegmentForm(std::string_view raw) {
  // Writing the bound as i + 2 keeps the unsigned arithmetic from wrapping on paths shorter than
  // three characters.
  bool escapes_slash = false;
  for (std::size_t i = 0; i + 2 < raw.size() && !escapes_slash; ++i) {
    escapes_slash = raw[i] == '%' && raw[i + 1] == '2' && (raw[i + 2] == 'F' || raw[i + 2] == 'f');
  }
  if (!escapes_slash) return {};
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t slash = raw.find('/', start);
    auto decoded = PathUnescape(raw.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (!decoded) return {};
    for (char c : *decoded) {
      // Escaping "%" again keeps the two cases apart: a sent "%2F" becomes "%2F", while a sent
      // "%252F", which decodes to the text "%2F", becomes "%252F".
      if (c == '%') {
        out += "%25";
      } else if (c == '/') {
        out += "%2F";
      } else {
        out += c;
      }
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// A path in segment form as a request path again.
std::string EscapeSegmentForm(std::string_view segments) {
  // Each segment is decoded before it is escaped, or its "%2F" would be escaped twice. A "/" still
  // present after PathEscape came from inside the segment: "a%2Fb" becomes "a/b" and then "a%2Fb"
  // again.
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t slash = segments.find('/', start);
    std::string_view seg = segments.substr(start, slash == std::string_view::npos ? slash : slash - start);
    std::string escaped = PathEscape(PathUnescape(seg).value_or(std::string(seg)));
    for (char c : escaped) {
      if (c == '/') {
        out += "%2F";
      } else {
        out += c;
      }
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

void DefaultNotFound(Request&, Response& resp) { WriteError(resp, 404, "404 page not found"); }

void DefaultMethodNotAllowed(Request&, Response& resp) {
  resp.status = 405;
  resp.body.clear();
}

}  // namespace

// Exactly one of the two pointers is set. Routes and sub-routers sit on the heap, so the
// references returned by Handle and PathPrefix stay valid while the list grows.
struct Router::Entry {
  std::unique_ptr<Route> route;    // either a route
  std::unique_ptr<Router> router;  // or a sub-router
};

// Filled only when Find returns kMatched; route and chain point into the router tree and own
// nothing.
struct Router::Match {
  const Route* route = nullptr;
  std::optional<std::string> redirect;  // strict-slash target
  std::map<std::string, std::string, std::less<>> vars;
  std::vector<const Router*> chain;  // routers from the matching one outwards
};

// A failure leaves re_ null and error_ set instead of throwing, so registration calls can still be
// chained.
Route::Route(std::string path_template, Handler handler)
    : template_(std::move(path_template)), handler_(std::move(handler)) {
  auto compiled = CompileTemplate(template_, true);
  if (!compiled) {
    error_ = std::make_unique<Error>(compiled.error());
    return;
  }
  auto re = CompileRegex(compiled->regex, template_);
  if (!re) {
    error_ = std::make_unique<Error>(re.error());
    return;
  }
  re_ = std::move(*re);
  const auto& named = re_->NamedCapturingGroups();
  // Resolves each variable to its group number once, so that matching needs no lookup by name.
  for (std::size_t i = 0; i < compiled->names.size(); ++i) {
    groups_.emplace_back(compiled->names[i], named.at(fmt::format("v{}", i)));
  }
}

Route::~Route() = default;

// Adds to the methods already set. A route with none accepts every method, and comparison is
// exact, including case.
Route& Route::Methods(std::initializer_list<std::string_view> methods) {
  for (std::string_view m : methods) methods_.emplace_back(m);
  return *this;
}

// With "/f/{name}", a request for "/f/a%2Fb" now matches with name "a/b"; on the decoded path
// "/f/a/b" the default pattern would stop at the slash.
Route& Route::EscapedSlashes() {
  escaped_slashes_ = true;
  return *this;
}

Route& Route::BodyLimit(std::uint64_t bytes) {
  body_limit_ = bytes;
  return *this;
}

Router::Router() : Router(std::string()) {}

Router::Router(std::string prefix) : prefix_(std::move(prefix)) {
  if (prefix_.empty()) return;
  auto compiled = CompileTemplate(prefix_, false);
  if (!compiled) {
    error_ = std::make_unique<Error>(compiled.error());
    return;
  }
  auto re = CompileRegex(compiled->regex, prefix_);
  if (!re) {
    error_ = std::make_unique<Error>(re.error());
    return;
  }
  prefix_re_ = std::move(*re);
}

Router::~Router() = default;

Route& Router::Handle(std::string_view path, Handler handler) {
  auto entry = std::make_unique<Entry>();
  entry->route.reset(new Route(prefix_ + std::string(path), std::move(handler)));
  Route& route = *entry->route;
  entries_.push_back(std::move(entry));
  return route;
}

// The new router stores the joined prefix, "/a" and "/b" becoming "/a/b", because prefixes are
// matched against the whole path and not the remainder.
Router& Router::PathPrefix(std::string_view prefix) {
  auto entry = std::make_unique<Entry>();
  entry->router.reset(new Router(prefix_ + std::string(prefix)));
  Router& router = *entry->router;
  entries_.push_back(std::move(entry));
  return router;
}

// The first middleware added runs outermost. The list is read for each request, so it also covers
// routes registered earlier.
void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }
void Router::SetNotFoundHandler(Handler handler) { not_found_ = std::move(handler); }
void Router::SetMethodNotAllowedHandler(Handler handler) { method_not_allowed_ = std::move(handler); }
void Router::SetRefusal(Refusal refusal) { refusal_ = std::move(refusal); }
void Router::SetDefaultBodyLimit(std::uint64_t bytes) { default_body_limit_ = bytes; }

// Returns the first error found, going depth first. Call it once registration is complete, as a
// broken route otherwise shows only as requests that do not match.
Status Router::Check() const {
  if (error_) return Err(*error_);
  for (const auto& e : entries_) {
    if (e->route && e->route->error_) return Err(*e->route->error_);
    if (e->router) RETURN_IF_ERROR(e->router->Check());
  }
  return Ok();
}

Router::Outcome Router::Find(const Request& req, std::string_view segments, Match& match) const {
  // A path match with the wrong method does not end the search, since a later entry may take the
  // same path with the right method. It only turns the final answer from not found into method
  // mismatch.
  bool method_mismatch = false;
  std::vector<re2::StringPiece> groups;
  for (const auto& e : entries_) {
    if (e->router) {
      const Router& sub = *e->router;
      // A sub-router whose prefix failed to compile is skipped whole, and one with an empty prefix
      // is always searched. The prefix is tested on the decoded path, even for EscapedSlashes
      // routes below it.
      if (!sub.prefix_.empty() &&
          (sub.prefix_re_ == nullptr ||
           !sub.prefix_re_->Match(re2::StringPiece(req.path.data(), req.path.size()), 0,
                                  req.path.size(), RE2::ANCHOR_START, nullptr, 0))) {
        continue;
      }
      Outcome o = sub.Find(req, segments, match);
      if (o == Outcome::kMatched) {
        match.chain.push_back(this);
        return o;
      }
      method_mismatch = method_mismatch || o == Outcome::kMethodMismatch;
      continue;
    }
    const Route& route = *e->route;
    if (route.re_ == nullptr) continue;
    // Declared per entry, so a redirect worked out for a route then refused for its method cannot
    // reach a later one.
    std::optional<std::string> redirect;
    auto matches = [&](std::string_view path, bool in_segments) {
      if (FullMatch(*route.re_, path, &groups)) return true;
      // Strict slash: the same path without its trailing "/" is this
      // route's, answered with a redirect.
      if (path.size() < 2 || path.back() != '/' || route.template_.ends_with('/')) return false;
      // For template "/a/{id}" and path "/a/7/" the first try fails, "/a/7" matches, and the
      // redirect goes there. The groups then describe the shortened path.
      path.remove_suffix(1);
      if (!FullMatch(*route.re_, path, &groups)) return false;
      redirect = WithQuery(in_segments ? EscapeSegmentForm(path) : PathEscape(path), req);
      return true;
    };
    const bool in_segments = route.escaped_slashes_ && !segments.empty() && matches(segments, true);
    if (!in_segments && !matches(req.path, false)) continue;
    if (!route.methods_.empty() &&
        std::find(route.methods_.begin(), route.methods_.end(), req.method) == route.methods_.end()) {
      method_mismatch = true;
      continue;
    }
    match.route = &route;
    match.redirect = std::move(redirect);
    for (const auto& [name, index] : route.groups_) {
      const re2::StringPiece& g = groups[static_cast<std::size_t>(index)];
      std::string value(g.data(), g.size());
      // Segment form still holds "%2F" and "%25", so its values need decoding. Values from
      // req.path are decoded already, and a second pass would alter a literal "%".
      if (in_segments) value = PathUnescape(value).value_or(value);
      match.vars[name] = std::move(value);
    }
    match.chain.push_back(this);
    return Outcome::kMatched;
  }
  return method_mismatch ? Outcome::kMethodMismatch : Outcome::kNotFound;
}

void Router::Serve(Request& req, Response& resp) const {
  // A path that CleanPath would change is redirected before any lookup, so no route or middleware
  // sees it.
  std::string clean = CleanPath(req.path);
  if (clean != req.path) return WriteRedirect(resp, WithQuery(PathEscape(clean), req), 301);

  Match match;
  switch (Find(req, SegmentForm(req.raw_path), match)) {
    // Both fallback handlers are those of the router Serve was called on. A sub-router's own are
    // not consulted, and no middleware wraps them.
    case Outcome::kNotFound:
      return (not_found_ ? not_found_ : DefaultNotFound)(req, resp);
    case Outcome::kMethodMismatch:
      return (method_not_allowed_ ? method_not_allowed_ : DefaultMethodNotAllowed)(req, resp);
    case Outcome::kMatched:
      break;
  }
  // Set before the handler chain runs, so middleware can read the template and variables too.
  req.route_template = match.route->template_;
  req.vars = std::move(match.vars);
  Handler handler = match.route->handler_;
  if (match.redirect) {
    // Only the innermost handler is replaced, so a slash redirect still passes through the
    // middleware.
    handler = [location = *match.redirect](Request&, Response& r) { WriteRedirect(r, location, 301); };
  }
  // match.chain runs from the innermost router outwards, so wrapping in that
  // order leaves the root's middleware outermost.
  for (const Router* router : match.chain) {
    // Wrapping goes from last to first: with A and B on the root and C on the sub-router, the
    // result is A(B(C(handler))), and a request meets them in the order they were added.
    for (auto it = router->middleware_.rbegin(); it != router->middleware_.rend(); ++it) {
      handler = (*it)(std::move(handler));
    }
  }
  handler(req, resp);
}

std::uint64_t Router::BodyLimit(const Request& req) const {
  if (CleanPath(req.path) != req.path) return default_body_limit_;
  Match match;
  if (Find(req, SegmentForm(req.raw_path), match) != Outcome::kMatched || match.redirect) return default_body_limit_;
  // An explicit limit of 0 counts as set and is returned as 0. The fallback is this router's
  // default, not that of the sub-router holding the route.
  return match.route->body_limit_.value_or(default_body_limit_);
}

}  // namespace common::http
