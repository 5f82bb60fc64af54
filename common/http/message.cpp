/*
 * Joins the parsers of cookies, queries and forms to the Request and Response that handlers use.
 * Queries and cookies are parsed anew on each call, while a form, or the error of parsing it, is
 * kept in the Request. WriteError and WriteRedirect overwrite parts of a Response and leave its
 * other headers, such as Set-Cookie, in place.
 */
#include "common/http/message.h"

namespace common::http {

const Error& ErrNoCookie() {
  static const Error e = Error::Sentinel("http: named cookie not present");
  return e;
}

Request::Request() = default;
Request::~Request() = default;
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

std::string Request::Var(std::string_view name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

Values Request::Query() const { return ParseQuery(raw_query); }

std::vector<Cookie> Request::Cookies() const { return ParseCookies(headers.Values("Cookie")); }

Result<Cookie> Request::GetCookie(std::string_view name) const {
  for (Cookie& c : Cookies()) {
    if (c.name == name) return std::move(c);
  }
  return Err(ErrNoCookie());
}

Result<const Form*> Request::ParseForm(std::uint64_t max_memory) {
  // The first call decides: its outcome is kept, and a later call's `max_memory` has no effect.
  // The returned pointer stays owned by the Request.
  if (form_) return form_.get();
  if (form_error_) return Err(*form_error_);
  // The http:: picks the free function; the bare name would find this member.
  auto form = http::ParseForm(body, headers.Get("Content-Type"), max_memory, temp_dir);
  if (!form) {
    form_error_ = std::make_unique<Error>(form.error());
    return Err(form.error());
  }
  form_ = std::make_unique<Form>(std::move(*form));
  return form_.get();
}

Result<const Form*> Request::ParseMultipartForm(std::uint64_t max_memory) {
  auto media = ParseMediaType(headers.Get("Content-Type"));
  if (!media || media->type != "multipart/form-data") return Err("request Content-Type isn't multipart/form-data");
  return ParseForm(max_memory);
}

void Response::SetCookie(const Cookie& cookie) {
  std::string value = FormatSetCookie(cookie);
  if (!value.empty()) headers.Add("Set-Cookie", std::move(value));
}

void WriteError(Response& resp, int status, std::string_view text) {
  resp.status = status;
  // A length set earlier would no longer match the new body.
  resp.headers.Del("Content-Length");
  resp.headers.Set("Content-Type", "text/plain; charset=utf-8");
  resp.headers.Set("X-Content-Type-Options", "nosniff");
  resp.body = std::string(text) + "\n";
}

void WriteRedirect(Response& resp, std::string_view location, int status) {
  resp.status = status;
  resp.headers.Set("Location", std::string(location));
  resp.body.clear();
}

}  // namespace common::http
