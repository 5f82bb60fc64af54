// The repository statements of page and application processes.
#pragma once

#include <string_view>

namespace muro::process {

// A page's processes (page id, process point, request name or NULL).
inline constexpr std::string_view kPageQuery =
    "select p.id, p.process_name, p.process_code, p.input_parameters, p.output_parameters, p.accept_modal, "
    "p.success_message, p.error_message, p.condition_type, p.condition_first, p.condition_first_input, "
    "p.condition_second, p.condition_second_input, p.commit_tx, p.process_seq, p.id_source, p.id_auth, "
    "p.modal_return_params from page.get_processings($1,$2,$3) p";

// The application's processes (process point, request name or NULL).
inline constexpr std::string_view kAppQuery =
    "select p.id, p.process_name, p.process_code, p.input_parameters, p.output_parameters, p.error_message, "
    "p.condition_type, p.condition_first, p.condition_first_input, p.condition_second, "
    "p.condition_second_input, p.commit_tx, p.process_seq, p.id_source, p.id_auth "
    "from app.get_processings($1,$2) p";

}  // namespace muro::process
