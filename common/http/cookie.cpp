/*
 * Turns Cookie header text into Cookie values and a Cookie value into Set-Cookie text. Both
 * directions use the same name and value checks but treat bad bytes differently: reading drops the
 * whole pair, while writing drops the bad bytes of a value and gives up only on a bad name. The
 * functions keep no state between calls, so they can run in any order.
 */
#include "common/http/cookie.h"

#include <fmt/format.h>

#include <ctime>

#include "common/strings/strings.h"

namespace common::http {

namespace {

// RFC 7230 token characters.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
    case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
      return false;
  }
  return true;
}

// An empty name is refused, so a part such as "=x" yields no cookie.
bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// Cuts the line at each ';' before looking at quotes, so a="x;y" becomes the parts a="x and y",
// and both are dropped. Appends to `out`, which lets several header lines fill one list in order.
void ParseInto(std::string_view line, std::vector<Cookie>& out) {
  while (!line.empty()) {
    std::size_t semi = line.find(';');
    std::string_view part = strings::Trim(line.substr(0, semi), strings::kSpaceOrTab);
    line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    // The name isn't trimmed on its own, so "a =1" fails here on the blank before '='.
    if (!IsValidName(name)) continue;
    // The size check keeps a lone quote from counting as both ends; it then fails the byte check
    // below.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    bool ok = true;
    for (char c : value) ok = ok && IsValueByte(static_cast<unsigned char>(c));
    if (!ok) continue;
    Cookie cookie;
    cookie.name = std::string(name);
    cookie.value = std::string(value);
    out.push_back(std::move(cookie));
  }
}

std::string SanitizeValue(std::string_view value) {
  std::string out;
  bool quote = false;
  for (char c : value) {
    if (!IsValueByte(static_cast<unsigned char>(c))) continue;
    if (c == ' ' || c == ',') quote = true;
    out.push_back(c);
  }
  // ParseInto takes these quotes off again, so "a b" survives being written and read.
  return quote ? "\"" + out + "\"" : out;
}

// Path attribute values may not hold control characters or ";".
std::string SanitizePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != ';') out.push_back(c);
  }
  return out;
}

}  // namespace

std::vector<Cookie> ParseCookies(std::string_view header_value) {
  std::vector<Cookie> out;
  ParseInto(header_value, out);
  return out;
}

std::vector<Cookie> ParseCookies(const std::vector<std::string>& header_values) {
  std::vector<Cookie> out;
  for (const std::string& line : header_values) ParseInto(line, out);
  return out;
}

std::string FormatSetCookie(const Cookie& cookie) {
  if (!IsValidName(cookie.name)) return {};
  std::string out = cookie.name + "=" + SanitizeValue(cookie.value);
  if (!cookie.path.empty()) out += "; Path=" + SanitizePath(cookie.path);
  if (cookie.expires) out += "; Expires=" + FormatHttpDate(*cookie.expires);
  if (cookie.max_age > 0) {
    out += fmt::format("; Max-Age={}", cookie.max_age);
  } else if (cookie.max_age < 0) {
    out += "; Max-Age=0";
  }
  if (cookie.http_only) out += "; HttpOnly";
  if (cookie.secure) out += "; Secure";
  switch (cookie.same_site) {
    case SameSite::kDefault: break;
    case SameSite::kLax: out += "; SameSite=Lax"; break;
    case SameSite::kStrict: out += "; SameSite=Strict"; break;
    case SameSite::kNone: out += "; SameSite=None"; break;
  }
  return out;
}

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds towards the past before 1970 too: half a second before the epoch gives 23:59:59,
  // not 00:00:00.
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  // gmtime_r fills the caller's tm rather than a shared buffer, so concurrent calls don't disturb
  // each other.
  gmtime_r(&secs, &tm);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace common::http
