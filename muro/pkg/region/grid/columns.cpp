/*
 * Reads a grid's definition from the repository and turns its columns into the records sent to the
 * browser. Each read runs one statement keyed by region id and copies the row by column name into
 * a record. The column read also decodes the list settings of "SELECT" columns. The records are
 * then filled in further: `GetDefaultValue` takes a default from the session, a fixed text or a
 * query, and `MakeLookupColumn` derives a companion column. `ToGridColumn` comes last, because it
 * copies what those steps have left in the `Column`.
 */
#include "muro/pkg/region/grid/columns.h"

#include <utility>

#include "common/datasource/datasource.h"
#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/region/grid/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/params.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::region::grid {

using PgRow = common::pg::Row;
using common::pg::ScanOptBool;
using common::pg::ScanOptInt64;
using common::pg::ScanOptText;
using common::pg::ScanTexts;

// The first scan that fails ends the function with its error, so a caller gets a complete record
// or none.
common::Result<RegionAttributes> GetRegionAttributes(const RequestScope& rq, std::string_view region_id,
                                                     common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(PgRow row, MetaQueryRow(rq, xdb, kRegionAttributes, {std::string(region_id)}));
  RegionAttributes a;
  ASSIGN_OR_RETURN(a.region_id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(a.page_id, common::pg::ScanText(row, "id_page"));
  // The `ScanOpt` readers keep NULL apart from an empty text: a region without a query has no
  // `source` at all.
  ASSIGN_OR_RETURN(a.static_id, ScanOptText(row, "static_id"));
  ASSIGN_OR_RETURN(a.source, ScanOptText(row, "source_text"));
  ASSIGN_OR_RETURN(a.input, ScanTexts(row, "source_input"));
  ASSIGN_OR_RETURN(a.source_id, common::pg::ScanInt32(row, "id_source"));
  ASSIGN_OR_RETURN(a.page_num, common::pg::ScanInt32(row, "f_page_num"));
  ASSIGN_OR_RETURN(a.source_type, ScanOptText(row, "source_type"));
  return a;
}

common::Result<GridAttributes> GetAttributes(const RequestScope& rq, std::string_view region_id,
                                             common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(PgRow row, MetaQueryRow(rq, xdb, kGridAttributes, {std::string(region_id)}));
  GridAttributes a;
  ASSIGN_OR_RETURN(a.region_id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(a.page_id, common::pg::ScanText(row, "id_page"));
  ASSIGN_OR_RETURN(a.editable, ScanOptBool(row, "editable"));
  // A NULL array gives an empty list, so "no operations" and "not set" look the same to callers.
  ASSIGN_OR_RETURN(a.edit_operations, ScanTexts(row, "edit_operations"));
  ASSIGN_OR_RETURN(a.edit_row_column, ScanOptText(row, "edit_row_column"));
  ASSIGN_OR_RETURN(a.lost_update_type, ScanOptText(row, "lost_update_type"));
  ASSIGN_OR_RETURN(a.row_version_column, ScanOptText(row, "row_version_column"));
  ASSIGN_OR_RETURN(a.insert_auth, ScanOptInt64(row, "insert_auth"));
  ASSIGN_OR_RETURN(a.delete_auth, ScanOptInt64(row, "delete_auth"));
  ASSIGN_OR_RETURN(a.update_auth, ScanOptInt64(row, "update_auth"));
  ASSIGN_OR_RETURN(a.lazy_loading, ScanOptBool(row, "lazy_loading"));
  // The text must match the statement's column name. The field is spelled differently, so renaming
  // one does not carry over to the other.
  ASSIGN_OR_RETURN(a.fixed_row_hieght, ScanOptBool(row, "fixed_row_height"));
  ASSIGN_OR_RETURN(a.select_first_row, ScanOptBool(row, "select_first_row"));
  ASSIGN_OR_RETURN(a.no_data_message, ScanOptText(row, "no_data_message"));
  ASSIGN_OR_RETURN(a.show_toolbar, ScanOptBool(row, "show_toolbar"));
  ASSIGN_OR_RETURN(a.toolbar_buttons, ScanTexts(row, "toolbar_buttons"));
  ASSIGN_OR_RETURN(a.download.enable_download, ScanOptBool(row, "enable_download"));
  ASSIGN_OR_RETURN(a.download.csv_separator, ScanOptText(row, "csv_separator"));
  ASSIGN_OR_RETURN(a.download.download_name, ScanOptText(row, "download_name"));
  ASSIGN_OR_RETURN(a.download.csv_encoding, ScanOptText(row, "csv_encoding"));
  ASSIGN_OR_RETURN(a.download.download_formats, ScanTexts(row, "download_formats"));
  ASSIGN_OR_RETURN(a.show_null_values, ScanOptText(row, "show_null_values"));
  return a;
}

namespace {

// Fills only what the row holds. `ls`, `read_only`, `lov_value`, `default_value`, `lookup_col` and
// `parent_col` keep their initial values and are set by later steps.
common::Result<Column> ScanColumn(const PgRow& row) {
  Column c;
  ASSIGN_OR_RETURN(c.column_id, common::pg::ScanText(row, "id"));
  ASSIGN_OR_RETURN(c.region_id, common::pg::ScanText(row, "id_region"));
  ASSIGN_OR_RETURN(c.page_id, common::pg::ScanText(row, "id_page"));
  ASSIGN_OR_RETURN(c.name, ScanOptText(row, "column_name"));
  ASSIGN_OR_RETURN(c.sequence, common::pg::ScanInt32(row, "column_display_seq"));
  ASSIGN_OR_RETURN(c.heading, ScanOptText(row, "column_heading"));
  ASSIGN_OR_RETURN(c.col_type, ScanOptText(row, "column_type"));
  ASSIGN_OR_RETURN(c.link.link, ScanOptText(row, "link"));
  ASSIGN_OR_RETURN(c.link.text, ScanOptText(row, "link_text"));
  ASSIGN_OR_RETURN(c.link.target, ScanOptText(row, "link_target"));
  ASSIGN_OR_RETURN(c.link.title, ScanOptText(row, "link_title"));
  ASSIGN_OR_RETURN(c.link.class_name, ScanOptText(row, "link_class"));
  ASSIGN_OR_RETURN(c.link.icon, ScanOptText(row, "link_icon"));
  ASSIGN_OR_RETURN(c.sort_enabled, ScanOptBool(row, "sort_enabled"));
  ASSIGN_OR_RETURN(c.hide_enabled, ScanOptBool(row, "hide_enabled"));
  ASSIGN_OR_RETURN(c.align, ScanOptText(row, "align"));
  ASSIGN_OR_RETURN(c.format_mask, ScanOptText(row, "format_mask"));
  ASSIGN_OR_RETURN(c.source_column, ScanOptText(row, "source_column"));
  ASSIGN_OR_RETURN(c.data_type, ScanOptText(row, "data_type"));
  ASSIGN_OR_RETURN(c.query_only, ScanOptBool(row, "query_only"));
  ASSIGN_OR_RETURN(c.primary_key, ScanOptBool(row, "primary_key"));
  ASSIGN_OR_RETURN(c.js_settings, ScanOptText(row, "js_settings"));
  ASSIGN_OR_RETURN(c.required, ScanOptBool(row, "required"));
  // The prefix chooses which group of columns is read: "condition_" takes `condition_type` and
  // `condition_first`, while "read_only_" below takes `read_only_type` and `read_only_first`.
  // Swapping them would exchange display and read-only rules without an error.
  ASSIGN_OR_RETURN(c.cond, condition::ScanCondition(row, std::string_view("condition_")));
  ASSIGN_OR_RETURN(c.static_id, ScanOptText(row, "static_id"));
  ASSIGN_OR_RETURN(c.lov, ScanOptText(row, "lov"));
  ASSIGN_OR_RETURN(c.lov_input, ScanTexts(row, "lov_input"));
  ASSIGN_OR_RETURN(c.heading_align, ScanOptText(row, "heading_align"));
  ASSIGN_OR_RETURN(c.read_cond, condition::ScanCondition(row, std::string_view("read_only_")));
  ASSIGN_OR_RETURN(c.property01, ScanOptText(row, "property_01"));
  ASSIGN_OR_RETURN(c.property02, ScanOptText(row, "property_02"));
  ASSIGN_OR_RETURN(c.property03, ScanOptText(row, "property_03"));
  ASSIGN_OR_RETURN(c.property04, ScanOptText(row, "property_04"));
  ASSIGN_OR_RETURN(c.default_type, ScanOptText(row, "default_value_type"));
  ASSIGN_OR_RETURN(c.default_source, ScanOptText(row, "default_source"));
  ASSIGN_OR_RETURN(c.defaul_input, ScanTexts(row, "default_input"));
  ASSIGN_OR_RETURN(c.auth_id, ScanOptInt64(row, "id_auth"));
  return c;
}

}  // namespace

// Nothing is sorted here: the rows keep the order in which `kColumns` returns them, so the display
// order rests on that statement.
common::Result<std::vector<Column>> GetColumns(const RequestScope& rq, std::string_view region_id,
                                               common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kColumns, {std::string(region_id)}));
  std::vector<Column> cols;
  cols.reserve(rows.RowCount());
  for (const PgRow& row : rows) {
    ASSIGN_OR_RETURN(Column c, ScanColumn(row));
    // Comparing an optional with a text is false when it is empty, so a column with a NULL type
    // passes without a separate check. For other types `js_settings` is not parsed, and malformed
    // text there does not fail the read.
    if (c.col_type == "SELECT") {
      ASSIGN_OR_RETURN(c.ls, ParseListSettings(c.js_settings));
    }
    cols.push_back(std::move(c));
  }
  return cols;
}

// The two layers answer different questions: the Result says whether the text could be read, the
// optional inside it whether there are settings.
common::Result<std::optional<ListSettings>> ParseListSettings(const std::optional<std::string>& raw) {
  if (!raw) return std::optional<ListSettings>();
  ASSIGN_OR_RETURN(common::json::Value doc, common::json::Parse(*raw));
  // The text "null" parses without error, so it has to be caught here before the decoder, which
  // expects an object.
  if (doc.is_null()) return std::optional<ListSettings>();
  ListSettings ls;
  RETURN_IF_ERROR(common::json::DecodeValue(doc, ls));
  return std::optional<ListSettings>(std::move(ls));
}

// Writes `default_value` only when a branch yields something; otherwise the field keeps what it
// held before the call.
common::Status Column::GetDefaultValue(const RequestScope& rq, const session::Session& session, ds::Tx& tx) {
  if (!default_type) return common::Ok();
  if (*default_type == "ITEM") {
    // Only the first name counts: with inputs P_A and P_B the value of P_A is taken and P_B is
    // ignored.
    if (!defaul_input.empty()) default_value = session.Get(defaul_input.front());
  } else if (*default_type == "STATIC") {
    // A NULL source overwrites the field with an empty text, unlike an "ITEM" column without
    // inputs, which leaves it alone.
    default_value = default_source.value_or("");
  } else if (*default_type == "SQL") {
    // The binds follow the order of `defaul_input`, so its first name becomes $1; reordering the
    // list changes the query's meaning.
    const std::vector<common::datasource::Bind> binds = utils::PrepareParams(session.Values(), defaul_input);
    ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.QueryFirstRow(rq.ctx, default_source.value_or(""), binds));
    // Without a row there is no value to take, and the earlier one stays. A row holding NULL goes
    // on to the conversion and gives an empty text.
    if (rows.rows.empty() || rows.rows.front().empty()) return common::Ok();
    // The text form depends on the type name of the first column: 2.5 as float8 becomes "2.50". If
    // no type names came back, an empty name is passed.
    default_value = utils::ToString(rows.rows.front().front(),
                                    rows.type_names.empty() ? std::string() : rows.type_names.front());
  }
  return common::Ok();
}

// `substr` stops at the end of a shorter id, so such an id is used whole. For example,
// "61000000-0000-4000-8000-000000000001" gives "dvlov$61000000".
std::string LookupColumnID(std::string_view parent_id) { return "dvlov$" + std::string(parent_id.substr(0, 8)); }

Column MakeLookupColumn(const Column& parent) {
  Column c;
  c.column_id = LookupColumnID(parent.column_id);
  // The same text serves as column id, key in rows and name in the query, so the three have to
  // change together.
  c.name = c.column_id;
  c.source_column = c.column_id;
  c.heading = parent.heading;
  c.col_type = "LOOKUP";
  c.data_type = "STRING";
  // Holds the parent's full id, since the shortened one cannot be turned back into it.
  c.parent_col = parent.column_id;
  return c;
}

// Reads the fields worked out per request as they stand, so `read_only`, `lov_value` and
// `default_value` must be set before the call or they go out as false and empty. Queries, source
// column, conditions and authorization id are not copied.
GridColumn ToGridColumn(const Column& c) {
  GridColumn g;
  g.id = c.column_id;
  g.name = c.name.value_or("");
  g.static_id = c.static_id.value_or("");
  g.column_type = c.col_type.value_or("");
  g.data_type = c.data_type.value_or("");
  g.heading = Heading{c.heading.value_or(""), c.heading_align.value_or("")};
  g.align = c.align.value_or("");
  g.hidden = c.col_type == "HIDDEN";
  g.primary_key = c.primary_key.value_or(false);
  g.readonly = c.read_only;
  g.required = c.required.value_or(false);
  // A mask that is present but empty still wins over the date default. The format is then empty
  // and is left out of the JSON, even for a "DATE" column.
  if (c.format_mask) {
    g.appearence.format = *c.format_mask;
  } else if (c.data_type == "DATE") {
    g.appearence.format = "YYYY-MM-DD";
  }
  // Passed on as raw JSON, so {"w":1} arrives as a nested object and not as a quoted string.
  if (c.js_settings) g.appearence.js_settings.text = *c.js_settings;
  g.default_value = c.default_value;
  g.list = c.lov_value;
  if (c.col_type == "SWITCH") {
    // The initializer follows the field order, label before value, while the properties hold the
    // value first. With "Y", "Yes", "N", "No" in 01 to 04, the on side is "Yes"/"Y" and the off
    // side "No"/"N".
    g.settings = common::json::Encodable(SwitchSettings{c.property02.value_or(""), c.property01.value_or(""),
                                                        c.property04.value_or(""), c.property03.value_or("")});
  } else if (c.col_type == "CHECKBOX") {
    // Here both properties are values: 01 for checked and 02 for unchecked, whereas 02 is a label
    // for a switch. Other types leave `settings` unset, and the key is omitted.
    g.settings = common::json::Encodable(CheckboxSettings{c.property01.value_or(""), c.property02.value_or("")});
  }
  return g;
}

}  // namespace muro::region::grid
