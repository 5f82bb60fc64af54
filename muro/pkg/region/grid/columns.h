// A data grid as the repository describes it: its region row, its grid row
// and its columns, read afresh on every request; the list settings of list
// columns, the lookup column that carries a list column's display text, the
// default value of a column and the column's configuration for the browser.
//
// Rows are read by column name. A missing region or grid row gives
// common::pg::NoRows(); a NULL where the record holds a plain value (the
// region's data source, a column's id or display position) gives the scan
// error of common/pg/scan.h.
//
// Thread-safety: the records belong to the request that reads them.
//
//   ASSIGN_OR_RETURN(RegionAttributes region, GetRegionAttributes(rq, region_id, xdb));
//   ASSIGN_OR_RETURN(std::vector<Column> cols, GetColumns(rq, region_id, xdb));
//   for (Column& c : cols) RETURN_IF_ERROR(c.GetDefaultValue(rq, session, *tx));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/condition/condition.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
namespace ds {
class Tx;
}
namespace session {
class Session;
}
}  // namespace muro

namespace muro::region::grid {

// One row of region.t_regions.
struct RegionAttributes {
  std::string region_id;
  std::string page_id;
  int page_num = 0;
  std::optional<std::string> static_id;    // names downloads and the spreadsheet template
  std::optional<std::string> source_type;  // "FUNC_BODY_RETURNING_SQL": `source` returns the query
  std::optional<std::string> source;       // the developer's query (or code block)
  int source_id = 0;                       // the data source of the query
  std::vector<std::string> input;          // session values bound to $1, $2, ...
};

// The download part of a grid row.
struct DownloadOptions {
  std::optional<bool> enable_download;
  std::vector<std::string> download_formats;  // "CSV", "XLSX"
  std::optional<std::string> csv_separator;   // its first character counts
  std::optional<std::string> csv_encoding;    // a WHATWG encoding label
  std::optional<std::string> download_name;   // without extension
};

// One row of dg.t_data_grids.
struct GridAttributes {
  std::string region_id;
  std::string page_id;
  std::optional<bool> editable;
  std::vector<std::string> edit_operations;  // "I", "U", "D"
  std::optional<std::string> edit_row_column;
  std::optional<std::string> lost_update_type;  // "COLUMN" or "ROW_VALUES"
  std::optional<std::string> row_version_column;
  std::optional<int64_t> insert_auth;
  std::optional<int64_t> update_auth;
  std::optional<int64_t> delete_auth;
  std::optional<bool> lazy_loading;
  std::optional<bool> fixed_row_hieght;
  std::optional<bool> select_first_row;
  std::optional<std::string> no_data_message;
  std::optional<bool> show_toolbar;
  std::vector<std::string> toolbar_buttons;
  std::optional<std::string> show_null_values;
  DownloadOptions download;
};

// The link templates of a column; a column with a `link` is read-only.
struct ColumnLink {
  std::optional<std::string> link;
  std::optional<std::string> text;
  std::optional<std::string> icon;
  std::optional<std::string> class_name;
  std::optional<std::string> target;
  std::optional<std::string> title;
};

// One entry of a column's list of values.
struct List {
  std::string display;
  std::string value;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("display", &List::display),
      common::json::Field("value", &List::value),
  };
  friend bool operator==(const List&, const List&) = default;
};

// The list settings in the `js_settings` of a "SELECT" column.
struct ListSettings {
  bool clear_option = false;  // the list has an entry that clears the value
  std::string clear_text;     // that entry's text
  bool clear_to_empty = false;  // clearing gives the empty value, not the text

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("clearOption", &ListSettings::clear_option),
      common::json::Field("clearText", &ListSettings::clear_text),
      common::json::Field("clearToEmpty", &ListSettings::clear_to_empty),
  };
};

// One row of dg.v_dg_columns and what a request works out for it.
struct Column {
  std::string column_id;
  std::string region_id;
  std::string page_id;
  std::optional<std::string> name;  // key of the column's value in rows, tokens and submissions
  std::optional<std::string> heading;
  int sequence = 0;
  std::optional<std::string> col_type;  // "HIDDEN", "SELECT", "SWITCH", "CHECKBOX", "LOOKUP", ...
  ColumnLink link;
  std::optional<bool> sort_enabled;
  std::optional<bool> hide_enabled;
  std::optional<std::string> align;
  std::optional<std::string> format_mask;
  std::optional<std::string> source_column;  // the name in the developer's query; none: not fetched
  std::optional<std::string> data_type;      // "DATE", "NUMBER", "STRING"
  std::optional<bool> query_only;
  std::optional<bool> primary_key;
  std::optional<std::string> js_settings;  // JSON text; none when NULL
  condition::Condition cond;                // display condition
  condition::Condition read_cond;           // read-only condition
  std::optional<std::string> static_id;
  std::optional<std::string> lov;  // list query: display text, then value
  std::vector<std::string> lov_input;
  std::optional<std::string> heading_align;
  bool read_only = false;       // worked out per request
  std::vector<List> lov_value;  // worked out at render
  std::optional<bool> required;
  std::optional<std::string> default_type;  // "ITEM", "STATIC", "SQL"
  std::optional<std::string> default_source;
  std::vector<std::string> defaul_input;
  std::string default_value;  // set by GetDefaultValue
  std::optional<std::string> property01;
  std::optional<std::string> property02;
  std::optional<std::string> property03;
  std::optional<std::string> property04;
  // The lookup column of a list column and the list column of a lookup
  // column, by id: both live in the same fetch's column list.
  std::optional<std::string> lookup_col;
  std::optional<std::string> parent_col;
  std::optional<int64_t> auth_id;     // scheme of component kind "GRID_COLUMN"
  std::optional<ListSettings> ls;     // "SELECT" columns only

  // Sets `default_value` by `default_type`: "ITEM" the session value of the
  // first input name (nothing without one), "STATIC" `default_source`,
  // "SQL" the text form of the first column of the first row of
  // `default_source` run in `tx` with one bind per input name (its session
  // value, NULL when missing or empty); no row leaves it empty. Any other
  // type does nothing. The query's error is returned unchanged.
  common::Status GetDefaultValue(const RequestScope& rq, const session::Session& session, ds::Tx& tx);
};

// The region row. The repository's errors come back unchanged.
common::Result<RegionAttributes> GetRegionAttributes(const RequestScope& rq, std::string_view region_id,
                                                     common::pg::Executor& xdb);
// The grid row.
common::Result<GridAttributes> GetAttributes(const RequestScope& rq, std::string_view region_id,
                                             common::pg::Executor& xdb);
// The columns in display order (none: an empty list). A "SELECT" column gets
// its list settings from `js_settings`; invalid settings fail the read.
common::Result<std::vector<Column>> GetColumns(const RequestScope& rq, std::string_view region_id,
                                               common::pg::Executor& xdb);

// The list settings of a JSON text: none for no text and for the JSON null;
// the decoder's error for anything that is not such an object.
common::Result<std::optional<ListSettings>> ParseListSettings(const std::optional<std::string>& raw);

// The id, name and source column of the lookup column of the list column
// with id `parent_id`: "dvlov$" and the first 8 characters of that id.
std::string LookupColumnID(std::string_view parent_id);

// The lookup column of `parent` (a column with a list query): its id, name
// and source column are LookupColumnID, its heading the parent's, its kind
// "LOOKUP" and data type "STRING", its parent `parent`; every other field
// is empty. The caller points the parent's `lookup_col` at it.
Column MakeLookupColumn(const Column& parent);

// The column's configuration for the browser.
struct Heading {
  std::string name;
  std::string align;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &Heading::name),
      common::json::Field("align", &Heading::align),
  };
};

struct ColumnAppearence {
  std::string format;
  common::json::RawJson js_settings;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("format", &ColumnAppearence::format, common::json::kOmitEmpty),
      common::json::Field("jsSettings", &ColumnAppearence::js_settings, common::json::kOmitEmpty),
  };
};

struct SwitchSettings {
  std::string on_label;
  std::string on_value;
  std::string off_label;
  std::string off_value;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("onLabel", &SwitchSettings::on_label),
      common::json::Field("onValue", &SwitchSettings::on_value),
      common::json::Field("offLabel", &SwitchSettings::off_label),
      common::json::Field("offValue", &SwitchSettings::off_value),
  };
};

struct CheckboxSettings {
  std::string checked;
  std::string unchecked;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("checked", &CheckboxSettings::checked),
      common::json::Field("unchecked", &CheckboxSettings::unchecked),
  };
};

struct GridColumn {
  std::string id;
  std::string name;
  std::string static_id;
  std::string column_type;
  std::string data_type;
  Heading heading;
  std::string align;
  bool hidden = false;
  bool primary_key = false;
  bool readonly = false;
  bool required = false;
  ColumnAppearence appearence;
  std::string default_value;
  std::vector<List> list;           // null when empty
  common::json::Encodable settings;  // SwitchSettings, CheckboxSettings or nothing

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &GridColumn::id),
      common::json::Field("name", &GridColumn::name),
      common::json::Field("staticID", &GridColumn::static_id),
      common::json::Field("columnType", &GridColumn::column_type),
      common::json::Field("dataType", &GridColumn::data_type),
      common::json::Field("heading", &GridColumn::heading),
      common::json::Field("align", &GridColumn::align),
      common::json::Field("hidden", &GridColumn::hidden),
      common::json::Field("primaryKey", &GridColumn::primary_key),
      common::json::Field("readonly", &GridColumn::readonly),
      common::json::Field("required", &GridColumn::required),
      common::json::Field("appearence", &GridColumn::appearence),
      common::json::Field("default", &GridColumn::default_value),
      common::json::Field("list", &GridColumn::list, common::json::kNullIfEmpty),
      common::json::Field("settings", &GridColumn::settings, common::json::kOmitEmpty),
  };
};

// The browser's form of a column: NULL texts and flags as "" and false; the
// format is the mask, else "YYYY-MM-DD" for a "DATE" column; "SWITCH" and
// "CHECKBOX" columns carry their settings from property_01 to property_04.
GridColumn ToGridColumn(const Column& c);

}  // namespace muro::region::grid
