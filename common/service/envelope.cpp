#include "common/service/envelope.h"

#include <string_view>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/pg/conn.h"

namespace common::service {

namespace {

// The frames of PostgreSQL's context that quote the text a routine ran.
constexpr std::string_view kQuotingFrames[] = {
    "SQL statement \"",
    "SQL expression \"",
    "PL/pgSQL expression \"",
    "PL/pgSQL assignment \"",
};

bool QuotesText(std::string_view line) {
  for (std::string_view frame : kQuotingFrames) {
    if (line.starts_with(frame)) return true;
  }
  return false;
}

// Where a frame of a routine begins: what follows a quoted text.
bool BeginsFrame(std::string_view line) {
  return line.starts_with("PL/pgSQL function ") || line.starts_with("SQL function ") || QuotesText(line);
}

// The context without the texts it quotes: a routine that fails inside a
// statement has that statement quoted ("SQL statement \"select ...\""),
// and the system's own routines are nobody's to read in an answer. The
// frames that name the routine and its line stay. A quoted text may span
// lines; it ends with a line ending in a quote that the end or another
// frame follows, and a text cut short takes the rest with it.
std::string WithoutQuotedText(std::string_view context) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = context.find('\n', start);
    lines.push_back(context.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (QuotesText(lines[i])) {
      while (i < lines.size() && !(lines[i].ends_with('"') && (i + 1 == lines.size() || BeginsFrame(lines[i + 1])))) {
        ++i;
      }
      continue;
    }
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

bool IsConnectionFailure(const Error& e) { return e.Is(pg::ConnectionFailed()); }

ServiceError ParseError(const Error& e) {
  ServiceError out;
  // The title hides where the database is; the server's log keeps the whole
  // text.
  if (IsConnectionFailure(e)) {
    out.title = kConnectionFailedTitle;
  } else if (const PgDetails* pg = e.pg()) {
    out.title = pg->message;
    out.detail = pg->detail;
    out.source = WithoutQuotedText(pg->context);
    out.code = pg->sqlstate;
  } else {
    out.title = e.text();
  }
  return out;
}

void WriteEnvelope(http::Response& resp, int code, std::string body) {
  resp.headers.Set("Content-Type", "application/json");
  if (code == 200) {
    resp.status = 200;
    resp.body = std::move(body);
    return;
  }
  http::WriteError(resp, code, body);
}

}  // namespace common::service
