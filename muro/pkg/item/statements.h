// The statements of page items: the items query, its text and its builder;
// the upload sources of a page's items and the upload table of the data
// sources; the protected items among request values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace muro::item {

// The items query without its filters and order.
inline constexpr std::string_view kSelectItems =
    "select id, name, type, label, placeholder, required, col_span, start_new_row, mask,lov,lov_input, id, "
    "default_value_type, default_value, default_input, js_settings,max_length, condition_type, "
    "condition_first, condition_first_input, condition_second, condition_second_input, read_only_type, "
    "read_only_first, read_only_first_input, read_only_second, read_only_second_input, seq, id_source, "
    "tooltip, trim_spaces, id_auth, pre_text, post_text, css_classes, protected from item.t_page_items s";

// One clause of the items query: a column, an operator and, for operators
// that compare, the value bound to the next placeholder.
struct Filter {
  std::string_view column;
  std::string_view op;
  std::optional<std::string> value;
};

// The items query over `filters`, joined by " and " after " where ", ordered
// by seq; the values of the filters that carry one go to `params`, numbered
// in that order.
//
//   std::vector<std::optional<std::string>> params;
//   const Filter filters[] = {{"id_page", "=", page_id}, {"id_region", "is null", std::nullopt}};
//   std::string sql = ItemsQuery(filters, params);  // ... where id_page = $1 and id_region is null order by seq
inline std::string ItemsQuery(std::span<const Filter> filters, std::vector<std::optional<std::string>>& params) {
  std::string clauses;
  for (const Filter& f : filters) {
    if (!clauses.empty()) clauses += " and ";
    clauses.append(f.column).append(" ").append(f.op);
    if (f.value) {
      params.push_back(*f.value);
      clauses.append(" $").append(std::to_string(params.size()));
    }
  }
  std::string sql(kSelectItems);
  if (!clauses.empty()) sql.append(" where ").append(clauses);
  return sql.append(" order by seq");
}

// File uploads: the data sources of the page's items among the named file
// fields, one row per item name and source.
inline constexpr std::string_view kSelectUploadSources =
    "select distinct i.name, s.id_source from item.t_page_items i cross join unnest(i.upload_sources) "
    "s(id_source) where i.id_page = $1 and i.name = any($2) and s.id_source is not null order by 1, 2";

// The upload table of a PostgreSQL data source: temporary, so each database
// connection has its own, seen by it alone.
inline constexpr std::string_view kCreateUploadTable =
    "CREATE TEMP TABLE IF NOT EXISTS pg_temp.dorv_files (name text, file_name text, file_mime text, "
    "file_content bytea)";
// One uploaded file: stored name, file name, content type, content.
inline constexpr std::string_view kInsertUpload =
    "INSERT INTO pg_temp.dorv_files(name,file_name,file_mime,file_content) values($1,$2,$3,$4)";
// The request's files, run just before its commit: the table outlives the
// transaction on the connection, the files must not.
inline constexpr std::string_view kDeleteUploads = "DELETE FROM pg_temp.dorv_files WHERE name = ANY($1)";

// One uploaded file into the upload table of an Oracle data source, which
// the data source provides; positional binds as kInsertUpload.
inline constexpr std::string_view kInsertUploadOracle =
    "insert into dorv_files (name, file_name, file_mime, file_content) values (:1, :2, :3, :4)";

// The upper-cased names among $1 (upper-cased request value names, a text
// array) of the page items, of any page, whose values the browser must send
// back with their checksum.
inline constexpr std::string_view kProtectedItems =
    "select distinct upper(i.name) from item.t_page_items i where i.protected and upper(i.name) = any($1::text[])";

}  // namespace muro::item
