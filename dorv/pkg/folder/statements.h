// The repository statements of the builder's folder tree.
#pragma once

#include <string_view>

namespace dorv::folder {

// There is no ORDER BY, so the rows come in whatever order the view yields.
inline constexpr std::string_view kSelectFolderPages =
    "SELECT id, id_parent, display_seq, ent_name, ent_type, page_num, page_mode FROM page.v_folder_pages";
// Five columns take four parameters, because the date comes from the database clock; $4 is the
// sequence.
inline constexpr std::string_view kCreateFolder =
    "insert into page.t_folders(id_parent,folder_name,created_by, date_created,folder_seq) "
    "values($1,$2,$3,current_timestamp,$4) returning id";
inline constexpr std::string_view kDeleteFolder = "call page.p_delete_folder($1)";
// An id that matches no row updates nothing and raises no error.
inline constexpr std::string_view kRenameFolder = "update page.t_folders set folder_name = $2 where id = $1";
inline constexpr std::string_view kAddPageToFolder = "call page.p_add_page_to_folder($1,$2,$3,$4)";
inline constexpr std::string_view kMoveFolder = "call page.p_move_folder($1,$2,$3)";

}  // namespace dorv::folder
