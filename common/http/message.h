// Requests and responses as handlers see them, and the handler type that the
// server and the router call.
//
// The server builds one Request per request, runs the handler on a worker
// thread with a fresh Response, and writes that Response when the handler
// returns. Everything the request owns (its body file, the temporary files
// of a parsed form) is removed when the request ends.
//
// Thread-safety: a Request and its Response belong to the one thread that
// runs the handler; `context` may be cancelled from any thread.
//
//   void Logout(Request& req, Response& resp) {
//     auto cookie = req.GetCookie("session");
//     if (!cookie) return WriteError(resp, 401, cookie.error().text());
//     std::string page = req.Query().Get("page");
//     resp.headers.Set("Content-Type", "application/json");
//     resp.body = "{}";
//   }
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/http/body.h"
#include "common/http/cookie.h"
#include "common/http/headers.h"
#include "common/http/multipart.h"
#include "common/http/url.h"

namespace common::http {

// "http: named cookie not present": GetCookie found no cookie of that name.
const Error& ErrNoCookie();

class Request {
 public:
  Request();
  ~Request();
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string method;       // as sent, e.g. "GET"
  std::string target;       // the request target as received: "/muro/showPage?page=1"
  std::string path;         // the target's path, percent-decoded
  std::string raw_path;     // the same path as sent, not decoded ("" when unknown)
  std::string raw_query;    // the text after "?", not decoded
  int version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  Body body;
  std::string remote_addr;  // the peer as "ip:port" ("[ip6]:port")
  // Cancelled when the client closes its connection while the request runs,
  // or when the server closes all connections.
  Context context = Context::Background();
  // When the server handed the request to its workers (for one made
  // otherwise, when it was made): a wait for a worker counts against the
  // deadlines measured from the request's arrival.
  Context::Clock::time_point received = Context::Clock::now();
  // Where ParseForm puts files that do not fit in memory.
  std::filesystem::path temp_dir = DefaultTempDir();

  // Filled by the router: the matched route's template as registered (with
  // its prefixes) and the values of its variables.
  std::string route_template;
  std::map<std::string, std::string, std::less<>> vars;

  // The variable's value, or empty text.
  std::string Var(std::string_view name) const;
  // The parsed query (bad escapes left out).
  Values Query() const;
  // Every cookie of the Cookie headers, in order.
  std::vector<Cookie> Cookies() const;
  // The first cookie of that name, or ErrNoCookie().
  Result<Cookie> GetCookie(std::string_view name) const;

  // Parses the body as a form (see ParseForm in multipart.h) once; later
  // calls return the same form (or error). The form and its temporary files
  // live as long as the request.
  Result<const Form*> ParseForm(std::uint64_t max_memory = kDefaultFormMemory);
  // ParseForm of a body that must be a multipart form: a body of any other
  // type (a URL-encoded form too) fails with "request Content-Type isn't
  // multipart/form-data".
  Result<const Form*> ParseMultipartForm(std::uint64_t max_memory = kDefaultFormMemory);

  // Values that middleware hands on to the handlers after it.
  template <typename T>
  void SetValue(std::string key, T value) {
    values_[std::move(key)] = std::move(value);
  }
  // The value under `key` if one of type T is set, else null.
  template <typename T>
  const T* GetValue(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

 private:
  std::unique_ptr<Form> form_;
  std::unique_ptr<Error> form_error_;
  std::map<std::string, std::any, std::less<>> values_;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // Adds a Set-Cookie header (nothing for a cookie with an invalid name).
  void SetCookie(const Cookie& cookie);
};

// Called once per request on a worker thread.
using Handler = std::function<void(Request&, Response&)>;

// The plain-text error answer: status, "Content-Type: text/plain;
// charset=utf-8", "X-Content-Type-Options: nosniff", no Content-Length of
// the handler's, and `text` followed by a line feed as the body.
void WriteError(Response& resp, int status, std::string_view text);

// A redirect to `location` (sent as given) with `status`, empty body.
void WriteRedirect(Response& resp, std::string_view location, int status);

}  // namespace common::http
