/*
 * Sends one HTTP request per call through a libcurl easy handle and gathers the answer, with
 * helpers for URLs, header names and status phrases. Do checks the request and the context first,
 * then sets up the handle and lets curl run the transfer on the calling thread. During it curl
 * calls back into OnHeader, OnBody and OnProgress, which share one Transfer on Do's stack.
 * Afterwards Do turns curl's result into a Response, the context's error or a text with the
 * credentials masked.
 */
#include "common/httpclient/httpclient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/core.h>

#include "common/http/url.h"
#include "common/redact/redact.h"
#include "common/strings/strings.h"

namespace common::httpclient {
namespace {

// One redirect more makes curl fail, so Do returns an error, not the last 3xx answer. The type is
// long because curl_easy_setopt is variadic and reads a long here.
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Do may run on several threads at once; call_once lets one of them initialise curl while the
// others wait for it to finish.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// can hold for bytes from 0x80 up.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The length 3 is needed: without it the view would end at the NUL, and NUL would not be searched
// for.
bool SafeValue(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// "Get", "Post": the method as the error texts name it.
std::string MethodWord(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    out += i == 0 ? strings::AsciiUpper(method[i]) : strings::AsciiLower(method[i]);
  }
  return out;
}

// What the callbacks of one transfer fill.
struct Transfer {
  // Borrowed from Do's caller. OnProgress dereferences it without a check, so it must be set
  // before the transfer starts.
  const Context* ctx = nullptr;
  Response resp;
};

// curl delivers the body in pieces that are not NUL-terminated, so the length comes from the
// arguments. Returning any other count would make curl abort the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->resp.body.append(data, size * n);
  return size * n;
}

// curl calls this once per header line, status lines included. The blank line that ends a header
// block has no colon and so adds nothing.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim one or the next of a redirect): start over.
    t->resp.headers.clear();
    t->resp.status_text.clear();
    // "HTTP/1.1 404 Not Found" gives code "404" and reason "Not Found". HTTP/2 has no reason
    // phrase, so there a code of "200" gets "OK" from StatusText and the text becomes "200 OK".
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      std::string_view reason = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
      if (reason.empty()) {
        int c = 0;
        for (char ch : code) c = c * 10 + (ch - '0');
        reason = StatusText(c);
      }
      t->resp.status_text = std::string(code);
      if (!reason.empty()) t->resp.status_text.append(" ").append(reason);
    }
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// Ends the transfer once the caller's context is done.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort. Do then finds the context done and reports the context's
  // error instead of curl's. curl calls this only about once a second on an idle connection, so a
  // cancellation can take that long to show.
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

}  // namespace

void Request::Form(const http::Values& form) {
  // The body is replaced but the header is appended, so use Form or Json once per request; a
  // second call would add a second Content-Type.
  body = form.Encode();
  AddHeader("Content-Type", "application/x-www-form-urlencoded");
}

void Request::Json(std::string json) {
  body = std::move(json);
  AddHeader("Content-Type", "application/json");
}

std::string Url::String() const {
  std::string out = base;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

// Lets curl split the text. With flags 0 curl guesses no scheme, so a text without one is an
// error. Only the error texts are masked: credentials in the URL stay in `base`.
Result<Url> ParseUrl(std::string_view text) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  struct TextDeleter {
    void operator()(char* p) const { curl_free(p); }
  };
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  // Error texts reach answers and logs: the URL's credentials stay out.
  const std::string shown = redact::UserInfo(text);
  if (u == nullptr) return Errf("parse \"{}\": out of memory", shown);
  // curl needs a NUL-terminated string, which a string_view does not promise.
  const std::string whole(text);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, whole.c_str(), 0); rc != CURLUE_OK) {
    return Errf("parse \"{}\": {}", shown, curl_url_strerror(rc));
  }
  // Reads one part as a string. A part the URL lacks makes curl return an error code, which
  // becomes empty text here; a text curl does return belongs to the caller and is released with
  // curl_free.
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::string();
    std::unique_ptr<char, TextDeleter> owned(raw);
    return std::string(raw);
  };
  Url out;
  out.raw_query = part(CURLUPART_QUERY);
  out.fragment = part(CURLUPART_FRAGMENT);
  curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  out.base = part(CURLUPART_URL);
  if (out.base.empty()) return Errf("parse \"{}\": malformed URL", shown);
  return out;
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strings::EqualsIgnoreCase(k, name)) return v;
  }
  return "";
}

bool IsToken(std::string_view name) {
  // all_of is true for an empty range, so empty text has to be ruled out separately.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (!IsToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? strings::AsciiUpper(c) : strings::AsciiLower(c);
    // The flag is set for the character after a "-": "X-API-KEY" becomes "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

// The views point at string literals, so they stay valid for the whole program. OnHeader and Do
// take an empty result to mean that there is no phrase to add.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

Result<Response> Client::Do(const Context& ctx, const Request& request) const {
  if (!IsToken(request.method)) return Errf("net/http: invalid method \"{}\"", request.method);
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name)) return Errf("net/http: invalid header field name \"{}\"", name);
    if (!SafeValue(value)) return Errf("net/http: invalid header field value for \"{}\"", name);
  }
  const std::string word = MethodWord(request.method);
  // Error texts reach answers and logs: the URL's credentials stay out,
  // also where curl's own text repeats the URL.
  const std::string shown = redact::UserInfo(request.url);
  auto fail = [&](std::string_view what) { return Errf("{} \"{}\": {}", word, shown, redact::UserInfo(what)); };
  // A context that is already done ends the call before curl is touched.
  if (ctx.Done()) return Wrapf(ctx.Err().error(), "{} \"{}\"", word, shown);

  GlobalInit();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (easy == nullptr) return fail("cannot start a transfer");
  CURL* c = easy.get();
  Transfer t;
  t.ctx = &ctx;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Both lists are needed: the first limits the request's own URL, the second the targets of
  // redirects.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
  // Without this curl may use SIGALRM for time-outs in name lookups, which does not work in a
  // program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Progress calls are off by default; without this line OnProgress would not run and a
  // cancellation would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  // The caller's deadline bounds the whole call; the connection has its own.
  auto connect = options_.connect_timeout;
  std::optional<std::chrono::milliseconds> call_limit;
  if (auto left = ctx.Remaining()) {
    // Rounded up and at least 1, because curl reads 0 as "no limit": 0.3 ms left gives 1, 200.4 ms
    // gives 201.
    auto ms = std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(*left).count());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
    call_limit = std::chrono::milliseconds(ms);
    connect = std::min(connect, *call_limit);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));

  if (request.basic_auth) {
    // User and password go in separately, so a colon in the password needs no special care.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.basic_auth->user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
  }

  // Picks curl's mode from method and body. HEAD must use NOBODY, or curl would wait for a body
  // that does not come; a body given with HEAD is not sent.
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body) {
      // The explicit size lets the body hold NUL bytes. curl does not copy the data, so `request`
      // must stay unchanged until the transfer ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      // An empty body of known size makes curl send "Content-Length: 0".
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
    // POSTFIELDS alone would send POST, so other methods, as PUT with a body, put their own word
    // in its place. curl repeats such a word after a redirect, while a POST with a body follows
    // curl's rules and becomes a GET after a 301, 302 or 303.
    if (request.method != "POST" || !request.body) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  // Headers as given; curl's own Content-Type and Expect for bodies are
  // taken out unless the caller sets them.
  curl_slist* raw = nullptr;
  bool has_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    has_type = has_type || strings::EqualsIgnoreCase(name, "Content-Type");
    has_expect = has_expect || strings::EqualsIgnoreCase(name, "Expect");
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // The append copies the line. On failure it returns null and leaves the old list alone, which
    // has no owner yet and must be freed by hand.
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(raw);
      return fail("out of memory");
    }
    raw = next;
  }
  // A name with a colon and nothing after it tells curl to drop its own header, unlike the "Name;"
  // form above. If the caller set only Content-Type, just "Expect:" is appended.
  for (auto [set, line] : {std::pair{has_type, "Content-Type:"}, std::pair{has_expect, "Expect:"}}) {
    if (set) continue;
    if (curl_slist* next = curl_slist_append(raw, line); next != nullptr) raw = next;
  }
  // curl keeps only the pointer, so the list has to live until the transfer is over.
  std::unique_ptr<curl_slist, ListDeleter> list(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  const auto started = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Checked before curl's code, since an abort by OnProgress and a time-out can both stem from
    // the context.
    if (ctx.Done()) return Wrapf(ctx.Err().error(), "{} \"{}\"", word, shown);
    // curl's timer may fire a moment before the deadline it was given: a
    // time-out at the caller's limit is the caller's deadline.
    if (rc == CURLE_OPERATION_TIMEDOUT && call_limit &&
        std::chrono::steady_clock::now() - started >= *call_limit - std::chrono::milliseconds(10)) {
      // With a limit of 200 ms, a time-out after 195 ms counts as the deadline (195 >= 190). A
      // connect time-out after 2 s under a limit of 60 s does not, and stays a transport failure.
      return Wrapf(Context::DeadlineExceeded(), "{} \"{}\"", word, shown);
    }
    // The buffer holds curl's detailed text when there is one; otherwise the general text of the
    // code is used.
    return fail(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  t.resp.status = static_cast<int>(code);
  // Reached when OnHeader found no code in the status line; the text is then built from curl's own
  // number.
  if (t.resp.status_text.empty()) {
    t.resp.status_text = std::to_string(code);
    if (std::string_view reason = StatusText(t.resp.status); !reason.empty()) {
      t.resp.status_text.append(" ").append(reason);
    }
  }
  // The move is spelled out because a member of a local object is not moved implicitly on return.
  return std::move(t.resp);
}

}  // namespace common::httpclient
