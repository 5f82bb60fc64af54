// What the table region (kind "TABLE") and the interactive report (kind
// "REPORT") do alike: their column record, the header of the "STANDART"
// appearance, the cells of one record, the paging of a page read with one
// record to spare, and the page items among a source's inputs (which the
// data grid and the calendar name alike).
//
// Paging: a page of size L at offset O reads L + 1 records; the one beyond
// L only says that a next page exists and is dropped. "next" is then O + L,
// "prev" max(O - L, 0) when O is not 0, and "current" "O+1 - O+shown" when
// a record is shown.
//
// Cells: a column's template ("#ALIAS#" names the record's value of a
// column) is substituted as the developer wrote it, and the values go in
// escaped for the mode (HTML, attribute), never substituted themselves; a
// plain value is escaped for HTML. A link is kept only when it is http(s),
// relative or under /content/ (component::FillLink).
//
// Thread-safety: no state; a CellBuilder belongs to the render that made it.
//
//   ASSIGN_OR_RETURN(items, tabular::SourceItems(rq, page_id, source_input, xdb));
//   tabular::CellBuilder cells(rq, columns, values, tabular::EmptyTemplate::kPlainValue, session, xdb);
//   pagination = tabular::CutToPage(body, 1, limit, offset, tabular::NonPositiveLimit::kAsWritten);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/utils/text_form.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
namespace session {
class Session;
}
}  // namespace muro

namespace muro::region::tabular {

// One column of a table or a report (a row of cmp.v_report_columns or of
// the table's columns).
struct ColumnSettings {
  std::string id;                   // component id of its authorization
  std::optional<std::string> name;  // in conditions, sorting and cell tokens
  std::optional<std::string> display;
  std::optional<std::string> col_type;  // "HIDDEN", "LINK", "CHECKBOX", else plain
  std::optional<std::string> col_link;
  std::optional<std::string> col_icon;
  std::optional<std::string> col_link_target;
  std::optional<std::string> col_link_class;
  std::optional<std::string> col_link_title;
  std::optional<std::string> format_mask;
  std::optional<std::string> associated_item;
  bool searchable = false;
  bool sortable = false;
  // The 1-based position in the query as read; after generic columns the
  // position in the query's result (0-based), in visible columns the
  // position in all columns.
  int column_id = 0;
  std::string align;
  std::optional<std::string> width;
  std::optional<std::string> formating;
  std::optional<std::string> data_type;    // "NUMBER", "DATE", "STRING"
  std::optional<std::string> source_name;  // the name in the query's result
  condition::Condition cond;               // display condition
  std::optional<int64_t> auth_id;
};

struct Pagination {
  std::string next;
  std::string prev;
  std::string current;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("next", &Pagination::next, common::json::kOmitEmpty),
      common::json::Field("prev", &Pagination::prev, common::json::kOmitEmpty),
      common::json::Field("current", &Pagination::current),
  };
};

// How a page size that is set but not positive is taken. The report takes
// it for no paging: every record is read and shown. The table takes it as
// written: it reads size + 1 records, and of a size of 0 drops the one it
// read, showing none, with a "next" at the same offset.
enum class NonPositiveLimit { kAllRows, kAsWritten };

// The records a page of size `limit` reads: one more than the page; none
// for every record.
std::optional<int64_t> RowsToRead(std::optional<int64_t> limit, NonPositiveLimit rule);

// A page cut from what was read.
struct Page {
  size_t rows = 0;  // the body rows that stay
  Pagination links;
};

// The page of `rows` body rows, `per_record` rows to a record (0: no
// record), read at `offset` with RowsToRead(limit, rule): without the
// record beyond the page, and its links.
Page CutPage(size_t rows, size_t per_record, std::optional<int64_t> limit, int64_t offset, NonPositiveLimit rule);

// CutPage on the body itself: drops the rows of the record beyond the page
// and returns the links.
template <class Row>
Pagination CutToPage(std::vector<Row>& body, size_t per_record, std::optional<int64_t> limit, int64_t offset,
                     NonPositiveLimit rule) {
  Page page = CutPage(body.size(), per_record, limit, offset, rule);
  body.resize(page.rows);
  return std::move(page.links);
}

// Whether a column has a header column in "STANDART": every one but
// "HIDDEN"; a "CHECKBOX" without its associated item fails with "No
// assosiated item found to column ALIAS".
common::Result<bool> InStandardHeader(const ColumnSettings& c);

// The header of "STANDART" appended to `head`: a header column per column
// InStandardHeader keeps, with its display text when `enable_heading`, and
// ordered by `sort_order` when `sort_column` names it. `Head` is the kind's
// header record; its `searchable`, where it has one, is the column's.
template <class Head>
common::Status AppendStandardHeader(const std::vector<ColumnSettings>& columns, bool enable_heading,
                                    const std::optional<std::string>& sort_column,
                                    const std::optional<std::string>& sort_order, std::vector<Head>& head) {
  for (const ColumnSettings& c : columns) {
    ASSIGN_OR_RETURN(bool shown, InStandardHeader(c));
    if (!shown) continue;
    Head h;
    h.name = c.name.value_or("");
    if constexpr (requires(Head& x) { x.searchable; }) h.searchable = c.searchable;
    h.sortable = c.sortable;
    h.width = c.width.value_or("");
    h.checkbox = c.associated_item.value_or("");
    if (enable_heading) h.text = c.display.value_or("");
    if (sort_column && *sort_column == h.name) h.order = sort_order.value_or("");
    head.push_back(std::move(h));
  }
  return common::Ok();
}

struct LinkAttributes {
  std::string class_name;
  std::string title;
  std::string target;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("class", &LinkAttributes::class_name, common::json::kOmitEmpty),
      common::json::Field("title", &LinkAttributes::title, common::json::kOmitEmpty),
      common::json::Field("target", &LinkAttributes::target, common::json::kOmitEmpty),
  };
};

struct Cell {
  std::string text;
  std::string checkbox;
  std::string icon;
  std::string href;
  std::string align;
  LinkAttributes attributes;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("text", &Cell::text),
      common::json::Field("checkbox", &Cell::checkbox, common::json::kOmitEmpty),
      common::json::Field("icon", &Cell::icon, common::json::kOmitEmpty),
      common::json::Field("href", &Cell::href, common::json::kOmitEmpty),
      common::json::Field("align", &Cell::align, common::json::kOmitEmpty),
      common::json::Field("attributes", &Cell::attributes),
  };
};

// What a plain column whose template is the empty text shows: the report
// the (empty) template, the table the record's value, as without one.
enum class EmptyTemplate { kShown, kPlainValue };

// The cells of one record.
class CellBuilder {
 public:
  // `values` are the record's values, one per column of `columns` in that
  // order; the column of a cell's value is its `column_id`. Everything
  // given outlives the builder.
  CellBuilder(const RequestScope& rq, const std::vector<ColumnSettings>& columns, std::span<const utils::Value> values,
              EmptyTemplate empty_template, const session::Session& session, common::pg::Executor& xdb)
      : rq_(rq), columns_(columns), values_(values), empty_template_(empty_template), session_(session), xdb_(xdb) {}

  Cell Build(const ColumnSettings& c) const;

 private:
  std::string ValueAt(int i) const;
  // The record's value of the first column with that name; a token naming
  // no column stays as written.
  std::optional<std::string> Find(std::string_view name) const;
  std::string Fill(std::string_view text, std::string_view mode) const;

  const RequestScope& rq_;
  const std::vector<ColumnSettings>& columns_;
  std::span<const utils::Value> values_;
  EmptyTemplate empty_template_;
  const session::Session& session_;
  common::pg::Executor& xdb_;
};

// The names of `source_input` that are items of page `page_id`, in the
// input's order: the page items the region's query reads.
common::Result<std::vector<std::string>> SourceItems(const RequestScope& rq, std::string_view page_id,
                                                     std::span<const std::string> source_input,
                                                     common::pg::Executor& xdb);

}  // namespace muro::region::tabular
