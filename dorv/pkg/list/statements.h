// The repository statements of the navigation lists and their entries.
#pragma once

#include <string_view>

namespace dorv::list {

// Column positions 0 to 6 are read by GetLists, so a new column belongs at the end.
inline constexpr std::string_view kSelectListsSummary =
    "SELECT id,name,list_type,cnt_ent,is_nav_bar, is_nav_menu,breadcrumb FROM ds.v_lists_summary";
// Selects the entries of all lists at once; id_list ties each one to its list.
inline constexpr std::string_view kSelectEntriesSummary =
    "SELECT id,id_list,id_parent,name,display_sequence FROM list.t_list_items";
inline constexpr std::string_view kSelectList =
    "select l.id, l.name, l.list_type, l.list_query, l.list_input, l.breadcrumb, l.id_source from list.t_lists l "
    "where l.id = $1";
// Arguments are bound by name, so the order of the routine's own parameters does not matter, only
// that each number matches the vector CreateList passes.
inline constexpr std::string_view kCreateList =
    "SELECT list.f_create_list(p_name => $1, p_list_type => $2, p_list_query => $3, p_list_input => $4,"
    "p_breadcrumb => $5,p_id_source => $6, p_created_by => $7)";
// Takes neither the list type nor the breadcrumb flag, so those fields of ListParams have no
// effect on an update.
inline constexpr std::string_view kUpdateList =
    "call list.p_update_list(p_id => $1, p_name => $2, p_list_query => $3, p_list_input => $4, p_id_source => $5, "
    "p_updated_by => $6)";
inline constexpr std::string_view kDeleteList = "call list.p_delete_list($1)";
// The join on both ids yields a row only if the entry belongs to the given list. GetEntry reads
// these nineteen columns by position.
inline constexpr std::string_view kSelectEntry =
    "SELECT i.id,l.name list_name,i.id_parent,i.name, i.icon,i.separated,i.target,i.current_for_pages,"
    "i.display_sequence, i.condition_type, i.condition_first,i.condition_first_input,i.attribute_01,i.attribute_02, "
    "i.target_page, i.id_source, i.tooltip, i.id_auth, i.condition_second FROM list.t_list_items i,list.t_lists l "
    "where l.id = i.id_list and l.id = $1 and i.id =$2";
// The numbers $1 to $19 are the positions in the vector from EntryParams.
inline constexpr std::string_view kCreateEntry =
    "CALL list.p_create_list_item(p_id_list => $1, p_id_parent => $2, p_name => $3, p_target => $4, p_icon => $5, "
    "p_display_sequence => $6, p_attribute_01 => $7, p_attribute_02 => $8, p_current_for_pages => $9, "
    "p_separated => $10, p_condition_type => $11, p_condition_first => $12, p_condition_first_input => $13, "
    "p_target_page => $14, p_id_source => $15, p_tooltip => $16, p_created_by => $17, p_id_auth => $18, "
    "p_condition_second => $19)";
// Numbered like kCreateEntry so that one vector serves both. Only $1, here the entry instead of
// the list, and $17, the updating instead of the creating user, differ in meaning.
inline constexpr std::string_view kSaveEntry =
    "CALL list.p_save_list_item(p_id => $1, p_id_parent => $2, p_name => $3, p_target => $4, p_icon => $5, "
    "p_display_sequence => $6, p_attribute_01 => $7, p_attribute_02 => $8, p_current_for_pages => $9, "
    "p_separated => $10, p_condition_type => $11, p_condition_first => $12, p_condition_first_input => $13, "
    "p_target_page => $14, p_id_source => $15, p_tooltip => $16, p_updated_by => $17, p_id_auth => $18, "
    "p_condition_second => $19)";
inline constexpr std::string_view kDeleteEntry = "CALL list.p_delete_list_item($1)";

}  // namespace dorv::list
