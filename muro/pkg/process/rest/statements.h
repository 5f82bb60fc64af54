// The repository statement of REST calls: a page's calls of a process point.
#pragma once

#include <string_view>

namespace muro::process::rest {

// A page's REST calls (page id, process point, request name or NULL).
inline constexpr std::string_view kGetRestCalls =
    "select id, id_source, rest_name, rest_seq, url_address, http_method, http_headers, query_params, "
    "payload_type, payload_params, payload_source, payload_source_input, resp_type, resp_params, resp_source, "
    "resp_source_input, resp_output, success_message, error_message, accept_modal, commit_tx, condition_type, "
    "condition_first, condition_first_input, condition_second, condition_second_input, id_auth, "
    "modal_return_params from page.get_rest_calls($1,$2,$3)";

}  // namespace muro::process::rest
