// The builder's navigation lists (list.t_lists) and their entries
// (list.t_list_items): the overview of all lists and entries, one list, one
// entry, and creating, changing and deleting them through the repository's
// routines, which record the acting user.
//
// The client edits array columns as comma-joined texts: reading joins the
// elements with ",", writing splits at every "," without trimming (an empty
// text writes NULL). Every operation runs on the given executor (the
// repository pool) with the caller's context.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(int64_t id, list::CreateList(ctx, pool, params, user_name));
//   ASSIGN_OR_RETURN(list::Entry e, list::GetEntry(ctx, pool, id, entry_id));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"

namespace common::pg {
class Executor;
}

namespace dorv::list {

// One list of the overview.
struct ListSummary {
  int64_t id = 0;
  std::string name = {};
  std::string kind = "LIST";
  std::string type = {};
  int64_t entries = 0;
  bool is_nav_bar = false;
  bool is_nav_menu = false;
  bool breadcrumb = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &ListSummary::id),
      common::json::Field("name", &ListSummary::name),
      common::json::Field("kind", &ListSummary::kind),
      common::json::Field("type", &ListSummary::type),
      common::json::Field("entries", &ListSummary::entries),
      common::json::Field("isNavBar", &ListSummary::is_nav_bar),
      common::json::Field("isNavMenu", &ListSummary::is_nav_menu),
      common::json::Field("breadcrumb", &ListSummary::breadcrumb),
  };
};

// One entry of the overview.
struct EntrySummary {
  std::optional<int64_t> id = {};
  std::optional<int64_t> parent_id = {};
  std::optional<int32_t> list_id = {};
  std::optional<int32_t> sequence = {};
  std::optional<std::string> name = {};
  std::string kind = "ENTRY";

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &EntrySummary::id),
      common::json::Field("parentID", &EntrySummary::parent_id),
      common::json::Field("listID", &EntrySummary::list_id),
      common::json::Field("sequence", &EntrySummary::sequence),
      common::json::Field("name", &EntrySummary::name),
      common::json::Field("kind", &EntrySummary::kind),
  };
};

// The lists, then the entries, each in the database's order.
using Overview = std::vector<common::json::Encodable>;

// One list's definition.
struct ListParams {
  int64_t id = 0;
  std::string name = {};
  std::string type = {};
  std::optional<std::string> sql = {};
  std::string input = {};  // input item names, comma-joined
  bool breadcrumb = false;
  int64_t source_id = 0;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &ListParams::id),
      common::json::Field("name", &ListParams::name),
      common::json::Field("type", &ListParams::type),
      common::json::Field("sql", &ListParams::sql),
      common::json::Field("input", &ListParams::input),
      common::json::Field("breadcrumb", &ListParams::breadcrumb),
      common::json::Field("sourceID", &ListParams::source_id),
  };
};

// One list entry.
struct Entry {
  std::optional<int64_t> id = {};
  std::optional<std::string> list_name = {};  // read only
  std::optional<int64_t> parent_id = {};
  std::optional<std::string> name = {};
  std::optional<std::string> tooltip = {};
  std::optional<std::string> icon = {};
  std::optional<bool> separated = {};
  std::optional<std::string> link = {};
  std::string for_pages = {};  // page numbers, comma-joined
  std::optional<int32_t> sequence = {};
  std::optional<std::string> cond_type = {};
  std::optional<std::string> cond_first = {};
  std::string cond_first_input = {};  // item names, comma-joined
  std::optional<std::string> cond_second = {};
  std::optional<std::string> attr1 = {};
  std::optional<std::string> attr2 = {};
  std::optional<int64_t> page = {};
  int64_t source_id = 0;
  std::optional<int64_t> auth_id = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Entry::id),
      common::json::Field("listName", &Entry::list_name),
      common::json::Field("parentID", &Entry::parent_id),
      common::json::Field("name", &Entry::name),
      common::json::Field("tooltip", &Entry::tooltip),
      common::json::Field("icon", &Entry::icon),
      common::json::Field("separated", &Entry::separated),
      common::json::Field("link", &Entry::link),
      common::json::Field("forPages", &Entry::for_pages),
      common::json::Field("sequence", &Entry::sequence),
      common::json::Field("condType", &Entry::cond_type),
      common::json::Field("condFirst", &Entry::cond_first),
      common::json::Field("condFirstInput", &Entry::cond_first_input),
      common::json::Field("condSecond", &Entry::cond_second),
      common::json::Field("attribute1", &Entry::attr1),
      common::json::Field("attribute2", &Entry::attr2),
      common::json::Field("page", &Entry::page),
      common::json::Field("sourceID", &Entry::source_id),
      common::json::Field("authID", &Entry::auth_id),
  };
};

common::Result<Overview> GetLists(const common::Context& ctx, common::pg::Executor& db);
// An unknown id fails with common::pg::NoRows().
common::Result<ListParams> GetList(const common::Context& ctx, common::pg::Executor& db, int64_t id);
// The new list's id. A breadcrumb of type "SQL_QUERY" is refused with "A
// breadcrumb can only be based on a static list." before anything is written.
common::Result<int64_t> CreateList(const common::Context& ctx, common::pg::Executor& db, const ListParams& l,
                                   std::string_view user_name);
// Changes the list `l.id` names; its type and breadcrumb stay as created.
common::Status UpdateList(const common::Context& ctx, common::pg::Executor& db, const ListParams& l,
                          std::string_view user_name);
// Deletes the list with its entries.
common::Status DeleteList(const common::Context& ctx, common::pg::Executor& db, int64_t id);

// The entry of list `list_id`; an entry of another list fails with NoRows().
common::Result<Entry> GetEntry(const common::Context& ctx, common::pg::Executor& db, int64_t list_id,
                               int64_t entry_id);
// `forPages` must be comma-joined 32-bit integers, else "Pages must be comma
// separated integer values: parsing "PIECE": invalid syntax" (or "value out
// of range") and nothing is written.
common::Status CreateEntry(const common::Context& ctx, common::pg::Executor& db, int64_t list_id, const Entry& e,
                           std::string_view user_name);
// Changes the entry `e.id` names.
common::Status SaveEntry(const common::Context& ctx, common::pg::Executor& db, const Entry& e,
                         std::string_view user_name);
common::Status DeleteEntry(const common::Context& ctx, common::pg::Executor& db, int64_t entry_id);

}  // namespace dorv::list
