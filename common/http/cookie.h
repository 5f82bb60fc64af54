// Cookies: reading the request's Cookie header and writing Set-Cookie.
//
// Thread-safety: pure functions over values.
//
//   std::vector<Cookie> all = ParseCookies("session=abc; theme=dark");
//   Cookie c{.name = "session", .value = id, .path = "/muro",
//            .expires = life_end, .http_only = true};
//   resp.headers.Add("Set-Cookie", FormatSetCookie(c));
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::http {

enum class SameSite { kDefault, kLax, kStrict, kNone };

struct Cookie {
  std::string name = {};
  std::string value = {};
  std::string path = {};  // empty: no Path attribute
  std::optional<std::chrono::system_clock::time_point> expires = {};
  // > 0: Max-Age in seconds; < 0: "Max-Age=0" (delete now); 0: no attribute.
  int max_age = 0;
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kDefault;
};

// The cookies of one or more Cookie header values, in order. Pairs with an
// invalid name or value are skipped; surrounding double quotes of a value
// are removed. Only name and value are filled.
std::vector<Cookie> ParseCookies(std::string_view header_value);
std::vector<Cookie> ParseCookies(const std::vector<std::string>& header_values);

// The Set-Cookie header value: name=value, then Path, Expires (HTTP date),
// Max-Age, HttpOnly, Secure, SameSite as set. Bytes not allowed in a cookie
// value are dropped, and a value with a blank or a comma is quoted. An
// invalid name gives empty text (no cookie to send).
std::string FormatSetCookie(const Cookie& cookie);

// "Mon, 02 Jan 2006 15:04:05 GMT" in UTC.
std::string FormatHttpDate(std::chrono::system_clock::time_point t);

}  // namespace common::http
