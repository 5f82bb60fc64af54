// The repository statements of the application's settings, items,
// processes, authentications, authorization schemes and data sources. The
// texts marked "built" are what the package composes with qip; they stand
// here so that the repository test runs them and the unit test compares them.
#pragma once

#include <string_view>

namespace dorv::app {

// Settings and application items.
inline constexpr std::string_view kSelectSettings = "select s.key, s.value from app.t_settings s";
// Built.
inline constexpr std::string_view kUpdateSetting = "UPDATE app.t_settings SET value = $1 WHERE key = $2";
// GetItems reads these columns by position, 0 to 3, so a reordering here must be made there too.
inline constexpr std::string_view kSelectItems =
    "select s.id, s.item_name, s.is_temp, s.built_in from item.t_global_items s";
// The first four columns stand as in kSelectItems; the commentary follows at position 4, where
// GetItem reads it.
inline constexpr std::string_view kSelectItem =
    "select s.id, s.item_name, s.is_temp, s.built_in, s.commentary \n\t\tfrom item.t_global_items s where s.id = $1";
// Arguments are bound to the procedure's parameters by name, so its declared order does not
// matter, but the numbering must match the value list in CreateItem.
inline constexpr std::string_view kCreateItem =
    "call item.p_create_global_item(p_item_name => $1, p_is_temp => $2, \n\t\tp_commentary => $3, p_created_by => $4)";
// Built.
inline constexpr std::string_view kUpdateItem =
    "UPDATE item.t_global_items SET item_name = $1, is_temp = $2, commentary = $3, last_updated_by = $4, "
    "last_updated_on = CURRENT_TIMESTAMP WHERE id = $5";
// Built.
inline constexpr std::string_view kDeleteItem = "DELETE FROM item.t_global_items WHERE id = $1";

// Application processes.
inline constexpr std::string_view kSelectProcesses =
    "select id, process_name, process_seq, request_name, \n\t\tprocess_type, commit_tx from app.t_app_processing";
// ReadProcess matches columns by name, so the aliases behind array_to_string are needed: without
// them PostgreSQL names the column after the function and the field would be left unset without an
// error. A NULL array stays NULL when joined.
inline constexpr std::string_view kSelectProcess =
    "SELECT id, process_seq, process_name, process_type, request_name,\n\t\terror_message, process_code, "
    "array_to_string(input_parameters,',') input_parameters, \n\t\tarray_to_string(output_parameters,',') "
    "output_parameters, condition_type, condition_first,\n\t\tarray_to_string(condition_first_input,',') "
    "condition_first_input,condition_second, commit_tx, id_source  \n\t\tFROM app.t_app_processing where id = $1";
// $1 to $12 are the values of CommonParams; CreateProcess then appends the source id, the user and
// the second condition as $13, $14 and $15.
inline constexpr std::string_view kCreateProcess =
    "call app.p_create_app_processing(p_process_seq => $1, p_process_name => $2\n\t\t,p_process_type => $3, "
    "p_process_code => $4, p_request_name => $5, p_error_message => $6, p_input_parameters =>$7\n\t\t,"
    "p_output_parameters => $8, p_condition_type => $9, p_condition_first => $10, p_condition_first_input => $11, "
    "\n\t\tp_commit_tx => $12, p_id_source => $13, p_created_by => $14,p_condition_second => $15)";
// The first twelve placeholders match kCreateProcess, but $13 is the process id here, which moves
// the source id to $14, the user to $15 and the second condition to $16. The two parameter lists
// are therefore not interchangeable.
inline constexpr std::string_view kUpdateProcess =
    "call app.p_update_app_processing(p_process_seq => $1, p_process_name => $2\n\t\t,p_process_type => $3, "
    "p_process_code => $4, p_request_name => $5, p_error_message => $6, p_input_parameters =>$7\n\t\t,"
    "p_output_parameters => $8, p_condition_type => $9, p_condition_first => $10, p_condition_first_input => $11, "
    "\n\t\tp_commit_tx => $12,p_id => $13,p_id_source => $14, p_updated_by => $15,p_condition_second => $16)";
// An id that matches no row deletes nothing and raises no error.
inline constexpr std::string_view kDeleteProcess = "delete from app.t_app_processing s where s.id = $1";

// Authentications and authorization schemes.
inline constexpr std::string_view kSelectAuthList = "SELECT id,auth_name, auth_type FROM app.t_auth_list";
// Run by DeleteAuth, also as the first step of ProcessAuth.
inline constexpr std::string_view kDeleteAuth = "delete from app.t_auth_list s where s.id = $1";
// In PostgreSQL current_timestamp is the start of the transaction, so all entries saved by one
// ProcessAuth call in a transaction get the same time. The id is not among the columns, so the one
// in the sent entry plays no part.
inline constexpr std::string_view kCreateAuth =
    "insert into app.t_auth_list(auth_name,auth_type,created_by,created_on) \n\t\tvalues ($1,$2,$3,current_timestamp)";
// The creation columns are left as they were; the id comes last, as $4.
inline constexpr std::string_view kUpdateAuth =
    "update app.t_auth_list s set auth_name = $1, auth_type = $2, \n\t\tlast_updated_by = $3, last_updated_on = "
    "current_timestamp where s.id = $4";
// Read by position in GetAuthorizList: id, then name.
inline constexpr std::string_view kSelectAuthorizList = "SELECT id, name FROM app.t_authorization_schemes";
// GetAuthoriz reads these by position, 0 to 7. The input is selected as the array itself, not
// through array_to_string as in kSelectProcess, because columns::JoinArray does the joining on the
// builder's side.
inline constexpr std::string_view kSelectAuthoriz =
    "SELECT id,name,source,input,error_message, id_source, caching, schema_type FROM \n\t\tapp.t_authorization_schemes "
    "where id = $1";
// $1 to $8 carry the same values in the same order as in kUpdateAuthoriz, with the creating user
// in place of the updating one at $6.
inline constexpr std::string_view kCreateAuthoriz =
    "CALL app.p_create_authorization(p_name => $1, p_source => $2, \n\t\tp_input => $3, p_error => $4, p_id_source => "
    "$5, p_created_by=>$6, p_caching => $7,\n\t\tp_schema_type => $8)";
// Built.
inline constexpr std::string_view kUpdateAuthoriz =
    "UPDATE app.t_authorization_schemes SET name = $1, source = $2, input = $3, error_message = $4, id_source = $5, "
    "last_updated_by = $6, caching = $7, schema_type = $8, last_updated_on = CURRENT_TIMESTAMP WHERE id = $9";
// Built.
inline constexpr std::string_view kDeleteAuthoriz = "DELETE FROM app.t_authorization_schemes WHERE id = $1";

// Data sources.
inline constexpr std::string_view kSelectSources =
    "select s.source_name, init_proc, array_to_string(init_input,',') init_input, array_to_string(init_output,',') "
    "init_output, cleanup_proc, array_to_string(cleanup_input,',') cleanup_input, array_to_string(cleanup_output,',') "
    "cleanup_output, s.id, database_type from app.t_data_sources s order by s.id";
// Matches by id alone, so at most the rows with that id go.
inline constexpr std::string_view kDeleteSource = "delete from app.t_data_sources s where s.id = $1";
// current_timestamp takes the third place in the value list without a placeholder, so from there
// each number is one behind its column: init_proc is the fourth column but $3, database_type the
// tenth but $9.
inline constexpr std::string_view kCreateSource =
    "insert into app.t_data_sources(source_name,created_by,created_on, init_proc, init_input, init_output, "
    "cleanup_proc, cleanup_input, cleanup_output,database_type) values ($1,$2,current_timestamp,$3,$4,$5,$6,$7,$8,$9)";
// The id is $1 although it stands last in the text, so the other values start at $2. Compared with
// kCreateSource they are shifted by one: init_proc is $4 instead of $3 and database_type $10
// instead of $9.
inline constexpr std::string_view kUpdateSource =
    "update app.t_data_sources s set source_name = $2, last_updated_by = $3, last_updated_on = current_timestamp, "
    "init_proc = $4, init_input = $5, init_output = $6, cleanup_proc = $7, cleanup_input = $8, cleanup_output = $9, "
    "database_type = $10 where s.id = $1";

}  // namespace dorv::app
