/*
 * Reads the folder and page tree and changes it, one statement per function on the caller's
 * executor. Values pass as text parameters bound by position, so their order must follow the
 * statements. GetFolderList gives flat rows linked by parent id and leaves building the tree to
 * its user. Nothing here commits, so several calls can share a transaction.
 */
#include "dorv/pkg/folder/folder.h"

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/pkg/folder/statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::folder {
common::Result<std::vector<FolderPageNode>> GetFolderList(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, db.Query(ctx, kSelectFolderPages));
  std::vector<FolderPageNode> out;
  out.reserve(rows.RowCount());
  for (const common::pg::Row& row : rows) {
    FolderPageNode n;
    // Only `id` replaces null with empty text; the other fields stay optional, so a null parent
    // remains visible.
    n.id = row.Get(0).value_or("");
    n.parent_id = row.Get(1);
    // A value that fails to convert ends the whole read, with no partial list returned.
    ASSIGN_OR_RETURN(n.sequence, columns::NullableInt32(row.Get(2), "display_seq"));
    n.name = row.Get(3);
    n.type = row.Get(4);
    ASSIGN_OR_RETURN(n.page_num, columns::NullableInt32(row.Get(5), "page_num"));
    n.page_mode = row.Get(6);
    out.push_back(std::move(n));
  }
  return out;
}

common::Result<int64_t> Create(const common::Context& ctx, common::pg::Executor& db, std::string_view name,
                               std::string_view user_name, std::optional<int64_t> parent_id,
                               std::optional<int64_t> sequence) {
  // Without a parent and with sequence 3, "Orders" is sent as "-1", "Orders", the user and "3".
  ASSIGN_OR_RETURN(common::pg::Row row,
                   db.QueryRow(ctx, kCreateFolder,
                               {std::to_string(parent_id.value_or(-1)), std::string(name), std::string(user_name),
                                columns::IntParam(sequence)}));
  return columns::Int(row.Get(0), "id");
}

common::Status Delete(const common::Context& ctx, common::pg::Executor& db, int64_t id) {
  RETURN_IF_ERROR(db.Exec(ctx, kDeleteFolder, {std::to_string(id)}));
  return common::Ok();
}

common::Status Rename(const common::Context& ctx, common::pg::Executor& db, int64_t id, std::string_view name) {
  // Only the empty text is refused; a name of blanks goes on to the statement.
  if (name.empty()) return common::Err("Folder name must be specified");
  RETURN_IF_ERROR(db.Exec(ctx, kRenameFolder, {std::to_string(id), std::string(name)}));
  return common::Ok();
}

// Folder and page number share a type, so swapped arguments would still compile.
common::Status AddPage(const common::Context& ctx, common::pg::Executor& db, int64_t folder_id, int64_t page_num,
                       std::string_view user_name, std::optional<int64_t> sequence) {
  RETURN_IF_ERROR(db.Exec(ctx, kAddPageToFolder,
                          {std::to_string(folder_id), std::to_string(page_num), std::string(user_name),
                           columns::IntParam(sequence)}));
  return common::Ok();
}

// The moved folder comes first and its new parent second; the compiler cannot tell them apart.
common::Status Move(const common::Context& ctx, common::pg::Executor& db, int64_t id, int64_t parent_id,
                    std::optional<int64_t> sequence) {
  RETURN_IF_ERROR(db.Exec(ctx, kMoveFolder,
                          {std::to_string(id), std::to_string(parent_id), columns::IntParam(sequence)}));
  return common::Ok();
}

}  // namespace dorv::folder
