// Request diagnostics: the per-request debug level and the debug log, whose
// messages go to the repository through debug.write, grouped by a view id
// drawn once per request from debug.view_id_seq.
//
// Messages are written on the repository pool, never in the request's
// transaction, so each one is committed at once and survives a rollback. A
// failed write costs only that message and one line "Failed to write log: "
// on the standard error.
//
// Code that works for a request writes through the functions below, which
// test the gate before they format, so that nothing is formatted for a
// request that does not ask for it, and write nothing when the request has
// no diagnostic record:
//
//   diag::Detail(rq, "Query: {}", sql);
//
// Thread-safety: a Diagnostic belongs to one request and is used by one
// thread at a time; a task that outlives the request writes through a
// Copy() of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include <utility>

#include "common/base/context.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}

namespace muro::diag {

// The level for a name ("CRITICAL" 1, "ERROR" 2, "WARNING" 4, "INFO" 8,
// "DEBUG" 16, compared after upper-casing); 0 for any other name.
int LevelByName(std::string_view name);

class Diagnostic {
 public:
  // `xdb` is the repository pool; it must outlive the record.
  explicit Diagnostic(common::pg::Executor* xdb);

  // An empty name leaves the level; any other sets it by LevelByName.
  void SetDebug(std::string_view name);
  int level() const { return level_; }

  // The gates, compared as numbers: errors above 1, warnings above 3,
  // progress lines above 7, details above 15.
  bool Errors() const { return level_ > 1; }
  bool Warnings() const { return level_ > 3; }
  bool Progress() const { return level_ > 7; }
  bool Details() const { return level_ > 15; }

  // Writes one message (the caller has tested its gate). Never fails the
  // request.
  void Write(const common::Context& ctx, std::string_view message);

  // The same view id, level, page and session, for a task of its own.
  Diagnostic Copy() const { return *this; }

  std::optional<int> page_num;       // known once the page is found
  std::optional<int64_t> session_id;  // known once the session is; never the cookie

  int64_t view_id() const { return view_id_; }

 private:
  common::pg::Executor* xdb_;
  int64_t view_id_ = 0;  // 0: not drawn yet
  std::chrono::system_clock::time_point last_call_;
  int level_ = 0;
};

// Writes the formatted line when the request has a diagnostic record whose
// `Gate` is open.
template <bool (Diagnostic::*Gate)() const, typename... Args>
void WriteAt(const RequestScope& rq, fmt::format_string<Args...> f, Args&&... args) {
  if (rq.diag != nullptr && (rq.diag->*Gate)()) rq.diag->Write(rq.ctx, fmt::format(f, std::forward<Args>(args)...));
}

// One line of the request's debug log at the gate its name says.
template <typename... Args>
void Error(const RequestScope& rq, fmt::format_string<Args...> f, Args&&... args) {
  WriteAt<&Diagnostic::Errors>(rq, f, std::forward<Args>(args)...);
}
template <typename... Args>
void Warning(const RequestScope& rq, fmt::format_string<Args...> f, Args&&... args) {
  WriteAt<&Diagnostic::Warnings>(rq, f, std::forward<Args>(args)...);
}
template <typename... Args>
void Progress(const RequestScope& rq, fmt::format_string<Args...> f, Args&&... args) {
  WriteAt<&Diagnostic::Progress>(rq, f, std::forward<Args>(args)...);
}
template <typename... Args>
void Detail(const RequestScope& rq, fmt::format_string<Args...> f, Args&&... args) {
  WriteAt<&Diagnostic::Details>(rq, f, std::forward<Args>(args)...);
}

}  // namespace muro::diag
