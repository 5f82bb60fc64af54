// The application processes (app.t_app_processing) as the builder edits
// them: the list, one process, and creating and changing through the
// repository's procedures, which record the acting user. The three item
// name lists travel as comma-joined texts (null when there are none).
// Every operation runs on the given executor with the caller's context.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(app::Process p, app::GetProcess(ctx, pool, id));
//   p.code = "begin null; end;";
//   RETURN_IF_ERROR(app::UpdateProcess(ctx, pool, p, user_name));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"

namespace common::pg {
class Executor;
}

namespace dorv::app {

struct Process {
  std::string id = {};
  std::string name = {};
  std::optional<int32_t> sequence = {};
  std::optional<std::string> request = {};
  std::string type = {};
  bool commit = false;
  std::optional<std::string> error = {};
  std::optional<std::string> code = {};
  std::optional<std::string> input = {};
  std::optional<std::string> output = {};
  std::optional<std::string> cond_type = {};
  std::optional<std::string> cond_first = {};
  std::optional<std::string> cond_first_input = {};
  std::optional<std::string> cond_second = {};
  int64_t source_id = 0;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Process::id, common::json::kOmitEmpty),
      common::json::Field("name", &Process::name, common::json::kOmitEmpty),
      common::json::Field("sequence", &Process::sequence),
      common::json::Field("request", &Process::request),
      common::json::Field("type", &Process::type, common::json::kOmitEmpty),
      common::json::Field("commit", &Process::commit, common::json::kOmitEmpty),
      common::json::Field("error", &Process::error),
      common::json::Field("code", &Process::code),
      common::json::Field("input", &Process::input),
      common::json::Field("output", &Process::output),
      common::json::Field("condType", &Process::cond_type),
      common::json::Field("condFirst", &Process::cond_first),
      common::json::Field("condFirstInput", &Process::cond_first_input),
      common::json::Field("condSecond", &Process::cond_second),
      common::json::Field("sourceID", &Process::source_id),
  };
};

// Id, name, sequence, request, type and commit flag of every process.
common::Result<std::vector<Process>> GetProcesses(const common::Context& ctx, common::pg::Executor& db);
// An unknown id fails with common::pg::NoRows().
common::Result<Process> GetProcess(const common::Context& ctx, common::pg::Executor& db, std::string_view id);
common::Status CreateProcess(const common::Context& ctx, common::pg::Executor& db, const Process& p,
                             std::string_view user_name);
// Changes the process `p.id` names.
common::Status UpdateProcess(const common::Context& ctx, common::pg::Executor& db, const Process& p,
                             std::string_view user_name);

}  // namespace dorv::app
