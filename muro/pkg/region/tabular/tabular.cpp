/*
 * Works out how many records a page reads, which rows stay and what its links are, and turns a
 * column's settings plus one record's values into a cell. RowsToRead and CutPage need the same
 * limit and rule, because CutPage takes a surplus record as the sign of a next page. Within
 * CellBuilder, Fill and FillLink both resolve tokens with Find, which reads the record through
 * ValueAt.
 */
#include "muro/pkg/region/tabular/tabular.h"

#include <algorithm>

#include <fmt/core.h>

#include "muro/pkg/component/data_text.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/subs/subs.h"

namespace muro::region::tabular {

std::optional<int64_t> RowsToRead(std::optional<int64_t> limit, NonPositiveLimit rule) {
  if (!limit) return std::nullopt;
  if (rule == NonPositiveLimit::kAllRows && *limit <= 0) return std::nullopt;
  return *limit + 1;
}

Page CutPage(size_t rows, size_t per_record, std::optional<int64_t> limit, int64_t offset, NonPositiveLimit rule) {
  Page page{rows, {}};
  const int64_t n = limit.value_or(0);
  const bool paged = rule == NonPositiveLimit::kAllRows ? n > 0 : limit.has_value();
  // A record may span several rows, so the limit is compared with records: 6 rows at 2 per record
  // are 3 records, and a limit of 2 keeps 4 rows. The test for 0 avoids a division by zero.
  size_t records = per_record == 0 ? 0 : rows / per_record;
  // A size below 0 compares as the largest: no record lies beyond it.
  if (paged && records > static_cast<size_t>(n)) {
    page.rows -= per_record;
    --records;
    page.links.next = std::to_string(offset + n);
  }
  // The count is the one left after the drop, so offset 2 with two records kept gives "3 - 4".
  if (records > 0) page.links.current = fmt::format("{} - {}", offset + 1, offset + static_cast<int64_t>(records));
  // Clamped, so that offset 5 with a size of 10 goes back to 0, not -5.
  if (offset != 0) page.links.prev = std::to_string(std::max<int64_t>(offset - n, 0));
  return page;
}

common::Result<bool> InStandardHeader(const ColumnSettings& c) {
  if (c.col_type.value_or("") == "HIDDEN") return false;
  if (c.col_type.value_or("") == "CHECKBOX" && !c.associated_item) {
    return common::Errf("No assosiated item found to column {}", c.name.value_or(""));
  }
  return true;
}

Cell CellBuilder::Build(const ColumnSettings& c) const {
  Cell cell;
  cell.icon = Fill(c.col_icon.value_or(""), subs::kHtmlAttr);
  cell.align = c.align;
  const std::string type = c.col_type.value_or("");
  if (type == "LINK") {
    cell.href = component::FillLink(
        rq_, c.col_link.value_or(""), [this](std::string_view n) { return Find(n); }, session_, xdb_);
    cell.attributes.class_name = Fill(c.col_link_class.value_or(""), subs::kHtmlAttr);
    cell.attributes.title = Fill(c.col_link_title.value_or(""), subs::kHtmlAttr);
    cell.attributes.target = Fill(c.col_link_target.value_or(""), subs::kHtmlAttr);
    cell.text = Fill(c.formating.value_or(""), subs::kHtml);
  } else if (type == "CHECKBOX") {
    cell.checkbox = ValueAt(c.column_id);
  } else if (c.formating && (empty_template_ == EmptyTemplate::kShown || !c.formating->empty())) {
    // Under kPlainValue an empty template fails the test above, so the cell falls through to the
    // column's value.
    cell.text = Fill(*c.formating, subs::kHtml);
  } else {
    cell.text = component::EscapeHtml(ValueAt(c.column_id));
  }
  return cell;
}

std::string CellBuilder::ValueAt(int i) const {
  return i >= 0 && static_cast<size_t>(i) < values_.size() ? utils::ToString(values_[i]) : "";
}

std::optional<std::string> CellBuilder::Find(std::string_view name) const {
  // The position found here indexes values_ directly, not through column_id, so columns_ and
  // values_ must run in parallel. A column without a name matches no token.
  auto it = std::find_if(columns_.begin(), columns_.end(), [&](const ColumnSettings& c) { return c.name == name; });
  if (it == columns_.end()) return std::nullopt;
  return ValueAt(static_cast<int>(it - columns_.begin()));
}

std::string CellBuilder::Fill(std::string_view text, std::string_view mode) const {
  return component::FillText(
      rq_, text, mode, [this](std::string_view n) { return Find(n); }, session_, xdb_);
}

common::Result<std::vector<std::string>> SourceItems(const RequestScope& rq, std::string_view page_id,
                                                     std::span<const std::string> source_input,
                                                     common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(auto page_items, item::GetPageItemsSet(rq, page_id, xdb));
  std::vector<std::string> out;
  for (const std::string& name : source_input) {
    if (page_items.contains(name)) out.push_back(name);
  }
  return out;
}

}  // namespace muro::region::tabular
