// The repository statements of the debug log.
#pragma once

#include <string_view>

namespace muro::diag {

// A new view id for the messages of one request.
inline constexpr std::string_view kNextViewId = "select nextval('debug.view_id_seq')";

// One message (view id, time, text, seconds since the one before, page
// number, session id).
inline constexpr std::string_view kWrite = "call debug.write($1,$2,$3,$4,$5,$6)";

}  // namespace muro::diag
