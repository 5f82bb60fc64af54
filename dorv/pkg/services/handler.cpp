/*
 * Turns path variables and query parameters into numbers, and fills in complete responses for
 * downloads and for routes that have no handler yet. Both number readers pass their text to one
 * parser, so a missing value, a malformed one and a real 0 look the same to the caller. A handler
 * that must tell them apart has to look at the text itself.
 */
#include "dorv/pkg/services/handler.h"

#include <limits>
#include <utility>

#include "common/http/message.h"
#include "dorv/pkg/services/envelope.h"

namespace dorv::services {

int64_t ParseNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Magnitudes up to 2^63 (the negative limit) fit; beyond, the limit.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t n = 0;
  bool overflow = false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    if (!overflow) {
      n = n * 10 + static_cast<uint64_t>(ch - '0');
      overflow = n > kLimit;
    }
  }
  // A magnitude of exactly 2^63 is handled apart, since negating it as an int64_t would overflow.
  if (negative) return overflow || n == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  return overflow || n >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n);
}

int64_t VarNumber(const common::http::Request& req, std::string_view name) { return ParseNumber(req.Var(name)); }

std::string QueryValue(const common::http::Request& req, std::string_view name) { return req.Query().Get(name); }

int64_t QueryNumber(const common::http::Request& req, std::string_view name) {
  return ParseNumber(QueryValue(req, name));
}

void SendDownload(common::http::Response& resp, std::string_view filename, std::string body) {
  std::string name;
  for (char ch : filename) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // dropped as control characters.
    if (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) continue;
    name += ch;
  }
  resp.status = 200;
  resp.headers.Set("Content-Type", "text/plain");
  resp.headers.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  resp.body = std::move(body);
}

void NotImplementedHandler(common::http::Request&, common::http::Response& resp) {
  SendTitle(resp, 501, "Not implemented");
}

}  // namespace dorv::services
