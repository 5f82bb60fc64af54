/*
 * Turns level names into numbers and writes debug messages to the repository. A Diagnostic draws
 * its view id on the first Write and reuses it, so its messages form one group, and each message
 * carries the seconds since the one before. Failures end in ReportFailure on standard error and
 * are not passed to the caller.
 */
#include "muro/pkg/diag/diag.h"

#include <array>
#include <cstdio>
#include <string>

#include <fmt/chrono.h>
#include <fmt/core.h>

#include "common/log/log.h"
#include "common/pg/conn.h"
#include "common/strings/strings.h"
#include "muro/pkg/diag/statements.h"

namespace muro::diag {
namespace {

struct Named {
  std::string_view name;
  int level;
};
// Each level opens the gates below it: 4 is above 1 and 3 but not above 7, so "WARNING" lets
// errors and warnings through and no progress lines.
constexpr std::array<Named, 5> kLevels = {{
    {"CRITICAL", 1},
    {"ERROR", 2},
    {"WARNING", 4},
    {"INFO", 8},
    {"DEBUG", 16},
}};

void ReportFailure(const common::Error& e) {
  // On the standard log's stream: its texts are escaped as the log's are.
  std::fprintf(stderr, "Failed to write log: %s\n", common::log::Escape(e.text()).c_str());
}

// The time as a timestamp with zone for debug.write, in UTC.
std::string TimestampText(std::chrono::system_clock::time_point t) {
  // Cut to microseconds, the resolution of a PostgreSQL timestamp.
  auto us = std::chrono::time_point_cast<std::chrono::microseconds>(t);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}+00", us);
}

}  // namespace

int LevelByName(std::string_view name) {
  const std::string upper = common::strings::AsciiUpper(name);
  for (const auto& l : kLevels) {
    if (l.name == upper) return l.level;
  }
  return 0;
}

Diagnostic::Diagnostic(common::pg::Executor* xdb)
    : xdb_(xdb), last_call_(std::chrono::system_clock::now()) {}

void Diagnostic::SetDebug(std::string_view name) {
  if (!name.empty()) level_ = LevelByName(name);
}

void Diagnostic::Write(const common::Context& ctx, std::string_view message) {
  // Drawn late, so a request that writes nothing uses up no id. If the draw fails, view_id_ stays
  // 0 and the next Write tries again.
  if (view_id_ == 0) {
    auto row = xdb_->QueryRow(ctx, kNextViewId);
    if (!row) return ReportFailure(row.error());
    auto id = row->Get(0);
    if (!id) return ReportFailure(common::Error::New("debug.view_id_seq returned NULL"));
    view_id_ = std::stoll(*id);
  }
  auto now = std::chrono::system_clock::now();
  double seconds = std::chrono::duration<double>(now - last_call_).count();
  // Moved on before the write, so a failed message does not lengthen the next one's time. The
  // first message counts from the construction.
  last_call_ = now;
  auto done = xdb_->Exec(ctx, kWrite,
                         {std::to_string(view_id_), TimestampText(now), std::string(message),
                          fmt::format("{}", seconds),
                          page_num ? std::optional<std::string>(std::to_string(*page_num)) : std::nullopt,
                          session_id ? std::optional<std::string>(std::to_string(*session_id)) : std::nullopt});
  if (!done) ReportFailure(done.error());
}

}  // namespace muro::diag
