/*
 * Reads and writes navigation lists and their entries by turning structs into statement parameters
 * and result rows back into structs. Reads pick columns by position, so the code here and the
 * select lists in statements.h have to change together. Entry writes go through EntryParams, which
 * builds one parameter vector that fits both the create and the save routine. Optional fields
 * travel as NULL, while array columns are split on the way in and joined on the way out. No state
 * is kept between calls, and the first conversion or database error ends the call.
 */
#include "dorv/pkg/list/list.h"

#include <charconv>

#include <fmt/format.h>

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/pkg/list/statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::list {
namespace {

using common::pg::Param;

// An empty optional becomes a NULL parameter, while an empty string stays an empty string.
Param Nullable(const std::optional<std::string>& s) { return s; }
// Numbers are sent as decimal text, with NULL for no value.
Param Int32Param(const std::optional<int32_t>& n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

// "3,7" as the integer array {3,7}; NULL for an empty text. Each piece is a
// decimal 32-bit integer with an optional sign, nothing around it.
common::Result<Param> PagesArray(std::string_view text) {
  // Without this early return the loop would see one empty piece and refuse the text.
  if (text.empty()) return Param();
  common::pg::NullableTexts pages;
  size_t start = 0;
  // Runs once per piece, also for an empty one after a trailing comma: "3," gives "3" and then "",
  // which is refused as invalid syntax.
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string_view digits = piece;
    // from_chars accepts a leading minus but no plus, so the plus is taken off first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Tested before the syntax check, so an overlong number followed by other characters is
    // reported as out of range.
    if (ec == std::errc::result_out_of_range) {
      return common::Errf("Pages must be comma separated integer values: parsing \"{}\": value out of range", piece);
    }
    // The end test refuses leftovers such as "7x" or "7 ". The last test refuses "+-5", which
    // would otherwise parse as -5 once the plus is gone.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() != piece.size() && digits.front() == '-')) {
      return common::Errf("Pages must be comma separated integer values: parsing \"{}\": invalid syntax", piece);
    }
    // Written back from the parsed number, so "+7" and "007" are both stored as 7.
    pages.emplace_back(std::to_string(n));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return Param(common::pg::ArrayLiteral(pages));
}

// The nineteen parameters of the entry routines; the first and the
// seventeenth are the caller's.
common::Result<std::vector<Param>> EntryParams(Param first, const Entry& e, std::string_view user_name) {
  // Parsed before the vector is built, so a bad page text returns before the caller runs its
  // statement.
  ASSIGN_OR_RETURN(Param pages, PagesArray(e.for_pages));
  // The order must match $1 to $19 in both kCreateEntry and kSaveEntry; a swap of two text fields
  // would not be noticed here. list_name is not sent.
  return std::vector<Param>{
      std::move(first),
      columns::IntParam(e.parent_id),
      Nullable(e.name),
      Nullable(e.link),
      Nullable(e.icon),
      Int32Param(e.sequence),
      Nullable(e.attr1),
      Nullable(e.attr2),
      std::move(pages),
      columns::BoolParam(e.separated),
      Nullable(e.cond_type),
      Nullable(e.cond_first),
      columns::SplitArray(e.cond_first_input),
      columns::IntParam(e.page),
      columns::IntParam(e.source_id),
      Nullable(e.tooltip),
      std::string(user_name),
      columns::IntParam(e.auth_id),
      Nullable(e.cond_second),
  };
}

}  // namespace

// Runs two queries and appends both results to one vector. The kind field, "LIST" or "ENTRY",
// tells the elements apart after encoding.
common::Result<Overview> GetLists(const common::Context& ctx, common::pg::Executor& db) {
  Overview out;
  ASSIGN_OR_RETURN(common::pg::QueryResult lists, db.Query(ctx, kSelectListsSummary));
  for (const common::pg::Row& row : lists) {
    ListSummary s;
    ASSIGN_OR_RETURN(s.id, columns::Int(row.Get(0), "id"));
    // A NULL name or type of a list reads as an empty text, whereas an entry's name below stays
    // NULL.
    s.name = row.Get(1).value_or("");
    s.type = row.Get(2).value_or("");
    ASSIGN_OR_RETURN(s.entries, columns::Int(row.Get(3), "cnt_ent"));
    ASSIGN_OR_RETURN(s.is_nav_bar, columns::Bool(row.Get(4), "is_nav_bar"));
    ASSIGN_OR_RETURN(s.is_nav_menu, columns::Bool(row.Get(5), "is_nav_menu"));
    ASSIGN_OR_RETURN(s.breadcrumb, columns::Bool(row.Get(6), "breadcrumb"));
    out.emplace_back(std::move(s));
  }
  ASSIGN_OR_RETURN(common::pg::QueryResult entries, db.Query(ctx, kSelectEntriesSummary));
  for (const common::pg::Row& row : entries) {
    EntrySummary s;
    ASSIGN_OR_RETURN(s.id, columns::NullableInt(row.Get(0), "id"));
    ASSIGN_OR_RETURN(s.list_id, columns::NullableInt32(row.Get(1), "id_list"));
    ASSIGN_OR_RETURN(s.parent_id, columns::NullableInt(row.Get(2), "id_parent"));
    s.name = row.Get(3);
    ASSIGN_OR_RETURN(s.sequence, columns::NullableInt32(row.Get(4), "display_sequence"));
    out.emplace_back(std::move(s));
  }
  return out;
}

// The id is bound as text; a failed QueryRow returns its error unchanged.
common::Result<ListParams> GetList(const common::Context& ctx, common::pg::Executor& db, int64_t id) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kSelectList, {std::to_string(id)}));
  ListParams l;
  ASSIGN_OR_RETURN(l.id, columns::Int(row.Get(0), "id"));
  l.name = row.Get(1).value_or("");
  l.type = row.Get(2).value_or("");
  l.sql = row.Get(3);
  ASSIGN_OR_RETURN(l.input, columns::JoinArray(row.Get(4), "list_input"));
  ASSIGN_OR_RETURN(l.breadcrumb, columns::Bool(row.Get(5), "breadcrumb"));
  ASSIGN_OR_RETURN(l.source_id, columns::Int(row.Get(6), "id_source"));
  return l;
}

common::Result<int64_t> CreateList(const common::Context& ctx, common::pg::Executor& db, const ListParams& l,
                                   std::string_view user_name) {
  if (l.breadcrumb && l.type == "SQL_QUERY") return common::Err("A breadcrumb can only be based on a static list.");
  // l.id is not used here: the routine gives the new id, read below from the single result column.
  ASSIGN_OR_RETURN(common::pg::Row row,
                   db.QueryRow(ctx, kCreateList,
                               {l.name, l.type, Nullable(l.sql), columns::SplitArray(l.input),
                                columns::BoolParam(l.breadcrumb), columns::IntParam(l.source_id),
                                std::string(user_name)}));
  return columns::Int(row.Get(0), "f_create_list");
}

common::Status UpdateList(const common::Context& ctx, common::pg::Executor& db, const ListParams& l,
                          std::string_view user_name) {
  RETURN_IF_ERROR(db.Exec(ctx, kUpdateList,
                          {columns::IntParam(l.id), l.name, Nullable(l.sql), columns::SplitArray(l.input),
                           columns::IntParam(l.source_id), std::string(user_name)}));
  return common::Ok();
}

common::Status DeleteList(const common::Context& ctx, common::pg::Executor& db, int64_t id) {
  RETURN_IF_ERROR(db.Exec(ctx, kDeleteList, {std::to_string(id)}));
  return common::Ok();
}

common::Result<Entry> GetEntry(const common::Context& ctx, common::pg::Executor& db, int64_t list_id,
                               int64_t entry_id) {
  ASSIGN_OR_RETURN(common::pg::Row row,
                   db.QueryRow(ctx, kSelectEntry, {std::to_string(list_id), std::to_string(entry_id)}));
  // The numbers follow the select list of kSelectEntry, not the order of the struct's fields. For
  // example, the tooltip is column 16 and the link is column 6, named target there.
  Entry e;
  ASSIGN_OR_RETURN(e.id, columns::NullableInt(row.Get(0), "id"));
  e.list_name = row.Get(1);
  ASSIGN_OR_RETURN(e.parent_id, columns::NullableInt(row.Get(2), "id_parent"));
  e.name = row.Get(3);
  e.icon = row.Get(4);
  e.separated = columns::NullableBool(row.Get(5));
  e.link = row.Get(6);
  ASSIGN_OR_RETURN(e.for_pages, columns::JoinArray(row.Get(7), "current_for_pages"));
  ASSIGN_OR_RETURN(e.sequence, columns::NullableInt32(row.Get(8), "display_sequence"));
  e.cond_type = row.Get(9);
  e.cond_first = row.Get(10);
  ASSIGN_OR_RETURN(e.cond_first_input, columns::JoinArray(row.Get(11), "condition_first_input"));
  e.attr1 = row.Get(12);
  e.attr2 = row.Get(13);
  ASSIGN_OR_RETURN(e.page, columns::NullableInt(row.Get(14), "target_page"));
  ASSIGN_OR_RETURN(e.source_id, columns::Int(row.Get(15), "id_source"));
  e.tooltip = row.Get(16);
  ASSIGN_OR_RETURN(e.auth_id, columns::NullableInt(row.Get(17), "id_auth"));
  e.cond_second = row.Get(18);
  return e;
}

common::Status CreateEntry(const common::Context& ctx, common::pg::Executor& db, int64_t list_id, const Entry& e,
                           std::string_view user_name) {
  // The first parameter is the list the entry goes into; e.id is ignored.
  ASSIGN_OR_RETURN(std::vector<Param> params, EntryParams(std::to_string(list_id), e, user_name));
  RETURN_IF_ERROR(db.Exec(ctx, kCreateEntry, params));
  return common::Ok();
}

common::Status SaveEntry(const common::Context& ctx, common::pg::Executor& db, const Entry& e,
                         std::string_view user_name) {
  // The first parameter is the entry's own id, and no list id is sent.
  ASSIGN_OR_RETURN(std::vector<Param> params, EntryParams(columns::IntParam(e.id), e, user_name));
  RETURN_IF_ERROR(db.Exec(ctx, kSaveEntry, params));
  return common::Ok();
}

common::Status DeleteEntry(const common::Context& ctx, common::pg::Executor& db, int64_t entry_id) {
  RETURN_IF_ERROR(db.Exec(ctx, kDeleteEntry, {std::to_string(entry_id)}));
  return common::Ok();
}

}  // namespace dorv::list
