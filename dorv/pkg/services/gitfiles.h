// Component script files: one file per exportable component directly in the
// Git work tree, named "<id>.<TYPE>" ("12.PAGE"), holding exactly the script
// that export.components gives for that component. The script's header
// lines ("-- DORV_VERSION:", "-- NAME:", "-- ID:", "-- TYPE:" and maybe
// "-- SUBTYPE:") say what it is and which release made it.
//
// Here: reading those headers and file names, writing components into the
// work tree, the status computation of the work tree against the
// repository, the current release, and a delete run in its own transaction.
// The versioning routes (git.h) are the only users.
//
// Thread-safety: every work-tree operation takes the held zgit::Lock; the
// rest are plain functions over a thread-safe pool.
//
//   zgit::Lock lock = state.Acquire();
//   ASSIGN_OR_RETURN(auto written, SaveComponentsListToRepo(ctx, pool, lock, list));
//   ASSIGN_OR_RETURN(auto status, ComputeStatus(ctx, pool, lock));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "dorv/pkg/app/export.h"
#include "dorv/pkg/services/script_header.h"
#include "dorv/pkg/zgit/zgit.h"

namespace common::pg {
class Executor;
class Pool;
}  // namespace common::pg

namespace dorv::services {

// One path of the status answer: its file status and, when known, the data
// of its component ("component" and "data" are left out otherwise).
struct ExtraStatus {
  zgit::FileStatus status;
  std::optional<std::string> component;
  std::optional<ComponentData> data;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("Status", &ExtraStatus::status),
      common::json::Field("component", &ExtraStatus::component, common::json::kOmitEmpty),
      common::json::Field("data", &ExtraStatus::data, common::json::kOmitEmpty),
  };
};

// The type codes that have component files.
inline constexpr std::string_view kComponentTypes[] = {
    "LIST", "PAGE", "APP_ITEM", "LIST_ITEM", "APP_PROCESS", "DATA_SOURCE", "AUTHORIZATION", "AUTHENTICATION",
};

// How far back each status looks before the last one: a component saved by a
// transaction that began before the last status but ended after it carries
// a change time before it.
inline constexpr std::chrono::minutes kStatusMargin{5};

// The file data of a component; a PAGE named "a.b" is shown "a - b".
std::optional<RepoFileData> ExportComponentToRepoFileData(const std::optional<app::ExportComponent>& c);

// ("5", "PAGE") for "5.PAGE"; (the whole name, "") unless the name has
// exactly one point.
std::pair<std::string, std::string> GetIdAndTypeFromFilename(std::string_view name);

// The component of that id and type; none when it does not exist. Errors:
// "error get component data: <cause>".
common::Result<std::optional<app::ExportComponent>> GetExportComponent(const common::Context& ctx,
                                                                        common::pg::Pool& pool,
                                                                        const std::string& id,
                                                                        const std::string& type);

// The release number of ver.dorv_release; no row or NULL is an error.
common::Result<std::string> GetCurrentDorvVersion(const common::Context& ctx, common::pg::Pool& pool);

// The error of a file name that is not "<id>.<TYPE>": "incorrect file name: <name>".
common::Error IncorrectFileName(std::string_view name);

// Writes the current script of each component into the work tree and returns
// their file data by file name (an empty list gives an empty map). Every
// name is checked before anything is fetched or written ("incorrect file
// name: <name>"); a file whose text is already the script is not rewritten.
// A symbolic link in a file's place is replaced by the file (never written
// through), with a log line naming it. Errors: the export's; "error writing
// <name>: <cause>" (files written before stay).
common::Result<std::map<std::string, RepoFileData>> SaveComponentsListToRepo(
    const common::Context& ctx, common::pg::Pool& pool, zgit::Lock& lock,
    const std::vector<app::ExportComponent>& list);

// The status of the work tree against the repository: rewrites the files of
// components changed since the last status (less kStatusMargin; all of them
// while no status has completed since start-up), removes the files of
// components that are gone, and returns the library's status of every
// component file with its component's data. On success the last-status time
// becomes the database's local time read at the start. One line
// "elapsed <step> <duration>" per step goes to the standard output.
common::Result<std::map<std::string, ExtraStatus>> ComputeStatus(const common::Context& ctx, common::pg::Pool& pool,
                                                                  zgit::Lock& lock);

// The database's local time (localtimestamp), as the time point whose UTC
// reading has the same fields: the form the last-status time is kept in.
common::Result<std::chrono::system_clock::time_point> DatabaseLocalTime(const common::Context& ctx,
                                                                        common::pg::Pool& pool);

// A delete that runs in the transaction it is given.
using DeleteOperation = std::function<common::Status(const common::Context&, int64_t, common::pg::Executor&)>;

// Runs `op` with `id` in a transaction of its own on `pool`: committed when
// it succeeds, rolled back (and its error returned) when it fails.
common::Status RunInTransaction(const common::Context& ctx, common::pg::Pool& pool, int64_t id,
                                const DeleteOperation& op);

// Go's form of a duration: "850ns", "12.5µs", "1.5ms", "2.25s".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace dorv::services
