// The saved reports of a region as the builder lists them: those of an
// interactive report region (cmp.t_saved_reports, every row of the region)
// and the permanent reports of a data grid region (dg.t_dg_reports without
// the sessions' working copies; the "PRIMARY" one is the default). Each runs
// one query on the given executor; an empty result is an empty list.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(std::vector<report::Report> r, report::GetUserGrids(ctx, pool, region_id));
#pragma once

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

namespace dorv::report {

struct Report {
  std::string id = {};
  std::optional<std::string> created_by = {};
  std::optional<std::string> created_on = {};  // "dd.mm.yyyy hh24:mi:ss"
  bool is_default = false;
  std::optional<std::string> name = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Report::id),
      common::json::Field("createdBy", &Report::created_by),
      common::json::Field("createdOn", &Report::created_on),
      common::json::Field("default", &Report::is_default),
      common::json::Field("name", &Report::name, common::json::kOmitEmpty),
  };
};

common::Result<std::vector<Report>> GetUserReports(const common::Context& ctx, common::pg::Executor& db,
                                                   std::string_view region_id);
common::Result<std::vector<Report>> GetUserGrids(const common::Context& ctx, common::pg::Executor& db,
                                                 std::string_view region_id);

}  // namespace dorv::report
