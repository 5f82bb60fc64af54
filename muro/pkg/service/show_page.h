// The parts of the show-page request that stand on their own: the checksum
// check of a protected page's parameters and the reset of a page's paging
// (the clear code "RP"). The handler itself is MuroHandler::ShowPage.
//
// Thread-safety: plain functions; the executor belongs to the caller.
//
//   RETURN_IF_ERROR(CheckProtectedPage(req.raw_query, session));   // "wrong checksum provided"
#pragma once

#include <string_view>

#include "common/base/error.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::service {

// Verifies the checksum `cs` of a protected page's link against the raw
// query the browser sent: the query is cut at every "&" (not parsed, so the
// pairs keep the order in which they were signed), `page` and `debug` are
// passed over, the last `cs` part gives the checksum, and every other part is
// unescaped whole and joined with "&" into the signed text. No part to
// verify: success. A bad escape gives its error; a wrong or non-hexadecimal
// checksum "wrong checksum provided".
common::Status CheckProtectedPage(std::string_view raw_query, const session::Session& session);

// Starts the paging of the session's saved reports and table regions of
// page `page_id` at the first row again.
common::Status ResetPagination(const RequestScope& rq, std::string_view page_id, const session::Session& session,
                               common::pg::Executor& tx);

}  // namespace muro::service
