// The data grid region (kind "DATA_GRID") in the page model: its
// configuration (columns, toolbar, edit options, download formats and the
// signed values the browser echoes), the saved reports the session may see,
// the page items its query uses and its first page of rows. Render leaves
// the grid metadata (grid_data.h) in the session's region state for the
// rest of the request, unless the grid loads lazily.
//
// Thread-safety: one Grid per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kDataGrid, &grid::NewGrid));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/region/grid/columns.h"
#include "muro/pkg/region/grid/grid_data.h"
#include "muro/pkg/region/grid/saved_reports.h"

namespace muro::region::grid {

struct Toolbar {
  bool search_columns = false;
  bool search_field = false;
  bool action_menu = false;
  bool reset = false;
  bool save = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("searchColumns", &Toolbar::search_columns),
      common::json::Field("searchField", &Toolbar::search_field),
      common::json::Field("actionMenu", &Toolbar::action_menu),
      common::json::Field("reset", &Toolbar::reset),
      common::json::Field("save", &Toolbar::save),
  };
};

struct Appearence {
  std::string null_value_placeholder;
  bool fixed_row_height = false;
  bool select_first_row = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("nullValuePlaceholder", &Appearence::null_value_placeholder, common::json::kOmitEmpty),
      common::json::Field("fixedRowHeight", &Appearence::fixed_row_height),
      common::json::Field("selectFirstRow", &Appearence::select_first_row),
  };
};

struct DownloadParams {
  std::string cs;
  std::vector<std::string> formats;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("cs", &DownloadParams::cs),
      common::json::Field("formats", &DownloadParams::formats),
  };
};

struct GridConfig {
  std::string region_id;
  std::string static_id;
  bool lazy_loading = false;
  std::string no_data_message;
  std::string ajax_columns;
  std::optional<EditOptions> edit_options;
  std::optional<Toolbar> toolbar;
  Appearence appearence;
  std::vector<GridColumn> columns;
  std::optional<DownloadParams> download;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("regionID", &GridConfig::region_id),
      common::json::Field("staticID", &GridConfig::static_id),
      common::json::Field("lazyLoading", &GridConfig::lazy_loading),
      common::json::Field("noDataMessage", &GridConfig::no_data_message),
      common::json::Field("ajaxColumns", &GridConfig::ajax_columns),
      common::json::Field("editOptions", &GridConfig::edit_options, common::json::kOmitEmpty),
      common::json::Field("toolbar", &GridConfig::toolbar, common::json::kOmitEmpty),
      common::json::Field("appearence", &GridConfig::appearence),
      common::json::Field("columns", &GridConfig::columns),
      common::json::Field("download", &GridConfig::download, common::json::kOmitEmpty),
  };
};

class Grid : public component::Renderer {
 public:
  GridConfig config;
  std::vector<GridReport> reports;  // null when none
  std::optional<GridData> data;     // null for a lazy grid
  std::vector<std::string> items;   // null when none

  // Errors of the repository, data source, schemes and conditions come back
  // unchanged; besides "The data grid does not have primary keys defined,
  // which is necessary for the data editing functionality to work.", "not
  // enough columns to display the list", "Row version column not found" and
  // "Wrong row version type".
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("config", &Grid::config),
      common::json::Field("reports", &Grid::reports, common::json::kNullIfEmpty),
      common::json::Field("fetchData", &Grid::data),
      common::json::Field("items", &Grid::items, common::json::kNullIfEmpty),
  };
};

// A new, empty Grid: the factory of the kind "DATA_GRID".
std::unique_ptr<component::Renderer> NewGrid();

// The grid's form of a saved report; `current` names the session's current
// report.
common::Result<GridReport> RenderGridReport(const RequestScope& rq, const std::string& current,
                                            common::pg::Executor& xdb, const SavedReport& report);

}  // namespace muro::region::grid
