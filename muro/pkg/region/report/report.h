// The interactive report region (kind "REPORT") as the page shows it: the
// current template's page of rows, as cells with their highlights and
// links, the header, the template list, the column selector, the download
// links and the paging links.
//
// Rows come from the report query (query_builder.h): first one flag per
// active highlight, then one text per column. A flag is on when it is the
// boolean true, an integer 1 or the text "1"; a "ROW" highlight colours the
// row, a "COLUMN" one the cell of its column, later highlights over earlier
// ones.
//
// Cells: a column's template ("#ALIAS#" names the row's value of any column
// of the report) is substituted as the developer wrote it, and the values go
// in escaped for the mode (HTML, attribute), never substituted themselves; a
// plain value is escaped for HTML. A link is kept only when it is http(s),
// relative or under /content/.
//
// Paging: with a row limit L and offset O, "next" is O + L when there are
// more rows than L, "prev" max(O - L, 0) when O is not 0, and "current"
// "O+1 - O+shown"; "COLVAL" counts records of one row per visible column.
//
// Thread-safety: one Report per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kReport, &report::NewReport));
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/region/report/settings.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::ds {
class Tx;
}

namespace muro::region::report {

using Pagination = tabular::Pagination;

struct DownloadLinks {
  std::string csv;
  std::string excel;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("csv", &DownloadLinks::csv, common::json::kOmitEmpty),
      common::json::Field("excel", &DownloadLinks::excel, common::json::kOmitEmpty),
  };
};

struct DisplaybleColumn {
  std::string column_name;
  std::string display_name;
  std::optional<std::string> type;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("columnName", &DisplaybleColumn::column_name),
      common::json::Field("displayName", &DisplaybleColumn::display_name),
      common::json::Field("type", &DisplaybleColumn::type),
  };
};

struct ColumnSelector {
  std::vector<DisplaybleColumn> visible;
  std::vector<DisplaybleColumn> hidden;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("visible", &ColumnSelector::visible, common::json::kNullIfEmpty),
      common::json::Field("hidden", &ColumnSelector::hidden, common::json::kNullIfEmpty),
  };
};

struct ReportOptions {
  std::string appearance;
  bool enable_search = false;
  bool enable_pagination = false;
  bool enable_heading = false;
  bool enable_actions = false;
  bool enable_save_template = false;
  bool enable_save_public_template = false;
  std::optional<std::string> no_data_message;
  bool stripes = false;
  bool hover = false;
  bool cell_padding = false;
  bool row_border = false;
  bool head_wrap = false;
  bool cell_wrap = false;
  DownloadLinks download_links;
  std::string first_column_width;
  ColumnSelector column_selector;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("appearance", &ReportOptions::appearance),
      common::json::Field("enableSearch", &ReportOptions::enable_search),
      common::json::Field("enablePagination", &ReportOptions::enable_pagination),
      common::json::Field("enableHeading", &ReportOptions::enable_heading),
      common::json::Field("enableActions", &ReportOptions::enable_actions),
      common::json::Field("enableSaveTemplate", &ReportOptions::enable_save_template),
      common::json::Field("enableSavePublicTemplate", &ReportOptions::enable_save_public_template),
      common::json::Field("noDataMessage", &ReportOptions::no_data_message),
      common::json::Field("stripes", &ReportOptions::stripes),
      common::json::Field("hover", &ReportOptions::hover),
      common::json::Field("cellPadding", &ReportOptions::cell_padding),
      common::json::Field("rowBorder", &ReportOptions::row_border),
      common::json::Field("headWrap", &ReportOptions::head_wrap),
      common::json::Field("cellWrap", &ReportOptions::cell_wrap),
      common::json::Field("downloadLinks", &ReportOptions::download_links),
      common::json::Field("firstColumnWidth", &ReportOptions::first_column_width),
      common::json::Field("columnSelector", &ReportOptions::column_selector),
  };
};

// One header column.
struct ReportColumn {
  std::string text;
  std::string name;
  std::string order;
  bool searchable = false;
  bool sortable = false;
  std::string width;
  std::string checkbox;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("text", &ReportColumn::text),
      common::json::Field("name", &ReportColumn::name),
      common::json::Field("order", &ReportColumn::order, common::json::kOmitEmpty),
      common::json::Field("searchable", &ReportColumn::searchable),
      common::json::Field("sortable", &ReportColumn::sortable),
      common::json::Field("width", &ReportColumn::width, common::json::kOmitEmpty),
      common::json::Field("checkbox", &ReportColumn::checkbox, common::json::kOmitEmpty),
  };
};

struct TemplateListItem {
  std::string id;
  std::optional<std::string> name;
  std::optional<int32_t> sequence;
  bool current = false;
  std::optional<bool> is_public;
  std::optional<bool> is_default;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &TemplateListItem::id),
      common::json::Field("name", &TemplateListItem::name),
      common::json::Field("sequence", &TemplateListItem::sequence),
      common::json::Field("current", &TemplateListItem::current),
      common::json::Field("public", &TemplateListItem::is_public),
      common::json::Field("default", &TemplateListItem::is_default),
  };
};

using LinkAttributes = tabular::LinkAttributes;

// A cell and its highlight.
struct ReportCell {
  tabular::Cell cell;
  std::optional<std::string> background_color;  // the cell's highlight
  std::optional<std::string> font_color;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Embed(&ReportCell::cell),
      common::json::Field("backgroundColor", &ReportCell::background_color),
      common::json::Field("fontColor", &ReportCell::font_color),
  };
};

struct ReportRow {
  std::optional<std::string> background_color;  // the row's highlight
  std::optional<std::string> font_color;
  std::vector<ReportCell> cells;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("backgroundColor", &ReportRow::background_color),
      common::json::Field("fontColor", &ReportRow::font_color),
      common::json::Field("cells", &ReportRow::cells),
  };
};

class Report : public component::Renderer {
 public:
  std::optional<Pagination> pagination;  // only when paging is enabled
  std::string template_id;
  std::vector<ReportCondition> conditions;
  ReportOptions options;
  std::vector<std::string> items;  // null when none
  std::vector<ReportColumn> head;
  std::vector<TemplateListItem> templates;
  std::vector<ReportRow> body;

  // Errors of the settings, the data source, the query, the page's items,
  // the schemes and the template list come back unchanged; own ones:
  // "Unknown report appearance", "No assosiated item found to column ALIAS".
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("pagination", &Report::pagination, common::json::kOmitEmpty),
      common::json::Field("templateID", &Report::template_id),
      common::json::Field("conditions", &Report::conditions, common::json::kOmitEmpty),
      common::json::Field("options", &Report::options),
      common::json::Field("items", &Report::items, common::json::kNullIfEmpty),
      common::json::Field("head", &Report::head, common::json::kOmitEmpty),
      common::json::Field("templates", &Report::templates, common::json::kOmitEmpty),
      common::json::Field("body", &Report::body, common::json::kOmitEmpty),
  };
};

// A new, empty Report: the factory of the kind "REPORT".
std::unique_ptr<component::Renderer> NewReport();

// The templates the user may choose for the region, in one round trip:
// the defaults, then the user's own private ones, then the public ones.
common::Result<std::vector<TemplateListItem>> EmitTemplates(const RequestScope& rq, std::string_view user_name,
                                                            common::pg::Executor& xdb, std::string_view region_id);

// Runs the report query on the data source: every row as its values.
common::Result<std::vector<std::vector<utils::Value>>> ExecuteQuery(
    const RequestScope& rq, std::string_view sql, const std::vector<common::datasource::Bind>& args, ds::Tx& tx);

// The same as its rows are read: `each` gets them `batch_rows` at a time
// (see common::datasource::QueryInBatches), never all at once.
common::Status ReadQueryRows(const RequestScope& rq, std::string_view sql,
                             const std::vector<common::datasource::Bind>& args, ds::Tx& tx, size_t batch_rows,
                             const std::function<common::Status(const common::datasource::Rows&)>& each);

// Whether a highlight flag of a result row is on: the boolean true, an
// integer equal to 1 or the text "1".
bool FlagOn(const utils::Value& v);

}  // namespace muro::region::report
