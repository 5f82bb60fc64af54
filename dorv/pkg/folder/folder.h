// The builder's tree of folders and pages (page.v_folder_pages): reading it
// whole, and creating, renaming, deleting and moving folders and filing a
// page under one. Where a folder reference is absent -1 stands for the top
// of the tree. What the repository routines do with a deleted folder's
// contents (they move up to its parent) and with a move below the folder
// itself (refused) is theirs.
//
// Every operation runs on the given executor with the caller's context;
// AddPage is meant for the caller's transaction.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(int64_t id, folder::Create(ctx, pool, "Orders", user, std::nullopt, std::nullopt));
//   RETURN_IF_ERROR(folder::AddPage(ctx, tx, id, 12, user, std::nullopt));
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

namespace dorv::folder {

// One folder or page of the tree.
struct FolderPageNode {
  std::string id = {};
  std::optional<std::string> parent_id = {};
  std::optional<int32_t> sequence = {};
  std::optional<std::string> name = {};
  std::optional<std::string> type = {};  // "FOLDER" or "PAGE"
  std::optional<int32_t> page_num = {};
  std::optional<std::string> page_mode = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &FolderPageNode::id),
      common::json::Field("parentID", &FolderPageNode::parent_id),
      common::json::Field("sequence", &FolderPageNode::sequence),
      common::json::Field("name", &FolderPageNode::name),
      common::json::Field("type", &FolderPageNode::type),
      common::json::Field("pageNum", &FolderPageNode::page_num),
      common::json::Field("pageMode", &FolderPageNode::page_mode),
  };
};

// The body of folder creation; only folderName, parentID and sequence count.
struct Folder {
  int64_t id = 0;
  std::optional<int32_t> parent_id = {};
  std::optional<int32_t> sequence = {};
  std::string folder_name = {};
  std::string created_by = {};
  std::string date_created = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("ID", &Folder::id),
      common::json::Field("parentID", &Folder::parent_id),
      common::json::Field("sequence", &Folder::sequence),
      common::json::Field("folderName", &Folder::folder_name),
      common::json::Field("createdBy", &Folder::created_by),
      common::json::Field("dateCreated", &Folder::date_created),
  };
};

// Every row of the tree in the view's order; an empty tree gives an empty
// list (written as JSON null by the route).
common::Result<std::vector<FolderPageNode>> GetFolderList(const common::Context& ctx, common::pg::Executor& db);
// The new folder's id; no parent stores -1, no sequence NULL.
common::Result<int64_t> Create(const common::Context& ctx, common::pg::Executor& db, std::string_view name,
                               std::string_view user_name, std::optional<int64_t> parent_id,
                               std::optional<int64_t> sequence);
common::Status Delete(const common::Context& ctx, common::pg::Executor& db, int64_t id);
// An empty name is refused with "Folder name must be specified" before the
// statement; an id without a folder changes nothing.
common::Status Rename(const common::Context& ctx, common::pg::Executor& db, int64_t id, std::string_view name);
// Files page number `page_num` under folder `folder_id` (-1: the top).
common::Status AddPage(const common::Context& ctx, common::pg::Executor& db, int64_t folder_id, int64_t page_num,
                       std::string_view user_name, std::optional<int64_t> sequence);
// Moves folder `id` under `parent_id` (-1: the top).
common::Status Move(const common::Context& ctx, common::pg::Executor& db, int64_t id, int64_t parent_id,
                    std::optional<int64_t> sequence);

}  // namespace dorv::folder
