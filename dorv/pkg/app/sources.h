// The application's data sources (app.t_data_sources) as the builder edits
// them: the list, a list of changes applied in the caller's transaction, and
// the check of a source's registered pool. Changing a row opens, closes or
// re-registers no pool: the registry is filled at start-up only. The four
// item lists travel as comma-joined texts.
//
// Thread-safety: plain functions over a thread-safe pool or the caller's
// transaction; the registry is only read.
//
//   ASSIGN_OR_RETURN(common::pg::Tx tx, pool.Begin(ctx));
//   RETURN_IF_ERROR(app::ProcessSources(ctx, list, user_name, tx));
//   RETURN_IF_ERROR(tx.Commit(ctx));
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
namespace dorv::ds {
class Sources;
}

namespace dorv::app {

struct DataSource {
  std::string source_name = {};
  std::string action = {};  // "create", "delete" or "update" in a list of changes
  std::optional<std::string> init_proc = {};
  std::optional<std::string> init_input = {};
  std::optional<std::string> init_output = {};
  std::optional<std::string> clean_proc = {};
  std::optional<std::string> clean_input = {};
  std::optional<std::string> clean_output = {};
  std::string database_type = {};
  std::optional<int32_t> id = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("sourceName", &DataSource::source_name),
      common::json::Field("action", &DataSource::action, common::json::kOmitEmpty),
      common::json::Field("initProc", &DataSource::init_proc),
      common::json::Field("initInput", &DataSource::init_input),
      common::json::Field("initOutput", &DataSource::init_output),
      common::json::Field("cleanProc", &DataSource::clean_proc),
      common::json::Field("cleanInput", &DataSource::clean_input),
      common::json::Field("cleanOutput", &DataSource::clean_output),
      common::json::Field("dbType", &DataSource::database_type),
      common::json::Field("id", &DataSource::id),
  };
};

// Ordered by id.
common::Result<std::vector<DataSource>> GetSources(const common::Context& ctx, common::pg::Executor& db);
// Deletes, then creates, then updates (actions exactly "delete", "create",
// "update"; others ignored), each group in list order, on `tx`. The first
// failing statement ends it (the caller rolls back).
common::Status ProcessSources(const common::Context& ctx, const std::vector<DataSource>& list,
                              std::string_view user_name, common::pg::Executor& tx);
common::Status CreateSource(const common::Context& ctx, std::string_view user_name, common::pg::Executor& tx,
                            const DataSource& s);
common::Status UpdateSource(const common::Context& ctx, std::string_view user_name, common::pg::Executor& tx,
                            const DataSource& s);
common::Status DeleteSource(const common::Context& ctx, int64_t id, common::pg::Executor& tx);
// Pings the pool registered under `id`; "Data source not registered in
// configure files." when there is none (a source created since start-up).
common::Status CheckSource(const common::Context& ctx, const ds::Sources* sources, int64_t id);

}  // namespace dorv::app
