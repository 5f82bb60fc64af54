// The application and its components as SQL scripts: the whole
// application, chosen components, and the lists of what can be exported
// (app.v_export_components). The scripts come whole from the repository's
// routines export.application and export.components; nothing here builds or
// reads script text.
//
// Thread-safety: plain functions over a thread-safe pool. No operation
// opens a transaction.
//
//   ASSIGN_OR_RETURN(app::ExportList page, app::GetExportList(ctx, pool, opts));
//   ASSIGN_OR_RETURN(std::string script, app::ExportComponents(ctx, pool, page.data));
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "dorv/pkg/rqp/rqp.h"

namespace common::pg {
class Pool;
}

namespace dorv::app {

// One exportable component; every field may be null. The fields are those
// of the composite type export.component, in its order.
struct ExportComponent {
  std::optional<std::string> type;     // "PAGE", "LIST", "APP_ITEM", ...
  std::optional<std::string> id;       // page number, numeric or text id
  std::optional<std::string> name;
  std::optional<std::string> author;
  std::optional<std::string> date;     // 'dd.mm.yyyy hh24:mi:ss'
  std::optional<std::string> folder;
  std::optional<std::string> subtype;

  bool operator==(const ExportComponent&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("type", &ExportComponent::type),
      common::json::Field("id", &ExportComponent::id),
      common::json::Field("name", &ExportComponent::name),
      common::json::Field("author", &ExportComponent::author),
      common::json::Field("date", &ExportComponent::date),
      common::json::Field("folder", &ExportComponent::folder),
      common::json::Field("subtype", &ExportComponent::subtype),
  };
};

struct Pagination {
  std::string next;     // row offset of the next page; left out when empty
  std::string prev;     // row offset of the previous page; left out when empty
  std::string current;  // "first - last" (from 1); empty for no rows

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("next", &Pagination::next, common::json::kOmitEmpty),
      common::json::Field("prev", &Pagination::prev, common::json::kOmitEmpty),
      common::json::Field("current", &Pagination::current),
  };
};

struct ExportList {
  std::vector<ExportComponent> data;
  Pagination pagination;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("data", &ExportList::data),
      common::json::Field("pagination", &ExportList::pagination),
  };
};

// The export.component[] literal of `list` ({"(PAGE,12,...)",...}).
std::string ComponentArrayLiteral(const std::vector<ExportComponent>& list);

// The script of the whole application; a NULL from the repository is an
// error.
common::Result<std::string> Export(const common::Context& ctx, common::pg::Pool& pool);

// One page of the component list. Filters "EQ" (equal) and "LIKE" (contains,
// any case) on the seven columns act; other methods and names add nothing,
// and a sort column outside the seven leaves the list unsorted. The page
// holds `limit` rows (25 when 0).
common::Result<ExportList> GetExportList(const common::Context& ctx, common::pg::Pool& pool,
                                         const rqp::QueryOptions& opts);

// The script of every listed component (empty text for a NULL).
common::Result<std::string> ExportComponents(const common::Context& ctx, common::pg::Pool& pool,
                                             const std::vector<ExportComponent>& list);

// Every exportable component, in no defined order.
common::Result<std::vector<ExportComponent>> GetFullComponentsList(const common::Context& ctx,
                                                                   common::pg::Pool& pool);

// The id and type of every exportable component (a NULL as an empty
// text): which components exist, without the rest of the list's columns.
common::Result<std::set<std::pair<std::string, std::string>>> GetComponentKeys(const common::Context& ctx,
                                                                               common::pg::Pool& pool);

// The components changed after `after`.
common::Result<std::vector<ExportComponent>> GetComponentsListUpdatedAfter(
    const common::Context& ctx, common::pg::Pool& pool, std::chrono::system_clock::time_point after);

// The component of that id and type; none, without an error, when there is
// no such component.
common::Result<std::optional<ExportComponent>> GetExportComponentByIdAndType(const common::Context& ctx,
                                                                             common::pg::Pool& pool,
                                                                             const std::string& id,
                                                                             const std::string& type);

// The script of each component on its own (the text ExportComponents gives
// for that one component), in the order of `list`; one query for all.
common::Result<std::vector<std::string>> ExportComponentsListToScriptsArray(
    const common::Context& ctx, common::pg::Pool& pool, const std::vector<ExportComponent>& list);

}  // namespace dorv::app
