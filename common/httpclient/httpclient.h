// An HTTP client for outgoing calls (REST-call processes, the report
// server), on libcurl.
//
// Server certificates are always verified (peer and host name), against the
// system's CA store or a CA file of the options. Redirects are followed (at
// most 10). There is no overall time-out of the client's own: a call ends
// with the caller's context (its deadline or its cancellation); only making
// the connection is bounded by `connect_timeout`.
//
// Header names must be tokens and header values must not hold CR, LF or NUL;
// a method must be a token. Anything else is refused before a byte is sent,
// so that no text of a caller can add headers or split the request.
//
// The client adds no Content-Type of its own; Form and Json below set one.
//
// Thread-safety: a Client holds only its options; Do may run on any number
// of threads at once (each call uses its own connection).
//
//   httpclient::Client client;
//   httpclient::Request req{.method = "POST", .url = "https://api.example.com/v1/orders"};
//   req.Json(R"({"id":1})");
//   req.basic_auth = httpclient::BasicAuth{"user", "secret"};
//   ASSIGN_OR_RETURN(httpclient::Response resp, client.Do(ctx, req));
//   if (resp.status != 200) ...
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"

namespace common::http {
class Values;
}

namespace common::httpclient {

struct BasicAuth {
  std::string user;
  std::string password;
};

struct Request {
  std::string method = "GET";
  std::string url;  // absolute http or https URL
  // Sent in this order; a name may repeat. An empty value is sent as such.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: no body
  std::optional<BasicAuth> basic_auth;

  // Adds a header.
  void AddHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  // The URL-encoded form of `form` (keys sorted) as the body, with
  // "Content-Type: application/x-www-form-urlencoded".
  void Form(const http::Values& form);
  // `json` as the body, with "Content-Type: application/json".
  void Json(std::string json);
};

struct Response {
  int status = 0;
  // The status code followed by the server's reason phrase, "404 Not Found"
  // (the standard phrase where the server sent none).
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last answer, names as sent
  std::string body;

  // The first value of the header (names compared without case), or empty.
  std::string Header(std::string_view name) const;
};

struct Options {
  // Bounds making the TCP connection and the TLS handshake.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A PEM file of CA certificates to trust instead of the system's (tests).
  std::string ca_file;
};

class Client {
 public:
  Client() = default;
  explicit Client(Options options) : options_(std::move(options)) {}

  // Sends the request and reads the whole answer. Any status is an answer;
  // errors are transport failures ("Get \"URL\": ..."), refused requests and
  // the context's end. Their texts show the URL with its user information
  // as "***" (redact::UserInfo).
  Result<Response> Do(const Context& ctx, const Request& request) const;

 private:
  Options options_;
};

// An absolute URL split at its query.
struct Url {
  std::string base;       // scheme, authority and path
  std::string raw_query;  // after "?", as written (no "?")
  std::string fragment;   // after "#", as written

  // The URL again: base, "?" and the query when not empty, "#" and the
  // fragment when not empty.
  std::string String() const;
};

// Parses an absolute URL; errors as `parse "TEXT": WHAT`, the text's user
// information shown as "***".
Result<Url> ParseUrl(std::string_view text);

// Whether `name` is a token (RFC 9110): a header name or a method.
bool IsToken(std::string_view name);

// The canonical form of a header name: the first letter and every letter
// after "-" upper case, the rest lower case ("content-type" →
// "Content-Type"). A name that is not a token is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The standard reason phrase of a status code ("Not Found"), empty for an
// unknown code.
std::string_view StatusText(int code);

}  // namespace common::httpclient
