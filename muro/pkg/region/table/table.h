// The table region (kind "TABLE"): the records of a developer's query on a
// data source as a read-only table, one page at a time, sorted and paged as
// the session's table state says (kept by the AJAX action TABLE_ACTION).
// Two appearances: "STANDART" (a row per record) and "COLVAL" (per record,
// a heading-and-value row per shown column).
//
// Cells: a column's template ("#ALIAS#" names the record's value of a
// column) is substituted as the developer wrote it, and the values go in
// escaped for HTML, never substituted themselves; a plain value is escaped
// for HTML. A link whose target comes from data is kept only when it is
// http(s), relative or under /content/.
//
// Thread-safety: one Table per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kTable, &table::NewTable));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/region/tabular/tabular.h"

namespace muro::region::table {

using Pagination = tabular::Pagination;

struct ReportOptions {
  bool enable_pagination = false;
  bool enable_heading = false;
  std::optional<std::string> no_data_message;
  bool stripes = false;
  bool hover = false;
  bool cell_padding = false;
  bool row_border = false;
  bool head_wrap = false;
  bool cell_wrap = false;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("enablePagination", &ReportOptions::enable_pagination),
      common::json::Field("enableHeading", &ReportOptions::enable_heading),
      common::json::Field("noDataMessage", &ReportOptions::no_data_message),
      common::json::Field("stripes", &ReportOptions::stripes),
      common::json::Field("hover", &ReportOptions::hover),
      common::json::Field("cellPadding", &ReportOptions::cell_padding),
      common::json::Field("rowBorder", &ReportOptions::row_border),
      common::json::Field("headWrap", &ReportOptions::head_wrap),
      common::json::Field("cellWrap", &ReportOptions::cell_wrap),
  };
};

struct TableColumn {
  std::string text;
  std::string name;
  std::string order;
  bool sortable = false;
  std::string width;
  std::string checkbox;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("text", &TableColumn::text),
      common::json::Field("name", &TableColumn::name),
      common::json::Field("order", &TableColumn::order, common::json::kOmitEmpty),
      common::json::Field("sortable", &TableColumn::sortable),
      common::json::Field("width", &TableColumn::width, common::json::kOmitEmpty),
      common::json::Field("checkbox", &TableColumn::checkbox, common::json::kOmitEmpty),
  };
};

using LinkAttributes = tabular::LinkAttributes;
using TableCell = tabular::Cell;

class Table : public component::Renderer {
 public:
  std::optional<Pagination> pagination;  // only when paging is enabled
  ReportOptions options;
  std::vector<std::string> items;  // null when none
  std::vector<TableColumn> head;
  std::vector<std::vector<TableCell>> body;

  // Errors of the repository, the data source, the schemes and conditions
  // come back unchanged; "Unknown table appearance", "No assosiated item
  // found to column ALIAS" and "Query returned more columns than expected"
  // as their names say.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("pagination", &Table::pagination, common::json::kOmitEmpty),
      common::json::Field("options", &Table::options),
      common::json::Field("items", &Table::items, common::json::kNullIfEmpty),
      common::json::Field("head", &Table::head, common::json::kOmitEmpty),
      common::json::Field("body", &Table::body, common::json::kOmitEmpty),
  };
};

// A new, empty Table: the factory of the kind "TABLE".
std::unique_ptr<component::Renderer> NewTable();

}  // namespace muro::region::table
