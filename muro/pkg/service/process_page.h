// The parts of the page submission (POST /muro/processPage) that stand on
// their own: where a browser goes after signing in. The data grid takes the
// rows a submission sends through process::RegionData. The handler itself
// is MuroHandler::ProcessPage.
//
// Thread-safety: plain functions on the request's thread.
//
//   ASSIGN_OR_RETURN(branch::Branch b, GetAfterLoginRedirect(rq, remembered, session, tx));
#pragma once

#include <string_view>

#include "common/base/error.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::service {

// The branch to the page of the remembered address `remembered` (the
// address of a page view that sent the visitor to the login page), with its
// query less `page` and `cs`, keys sorted; clears AFTER_LOGIN_URL. A path
// that is no valid address gives its error.
common::Result<branch::Branch> GetAfterLoginRedirect(const RequestScope& rq, std::string_view remembered,
                                                     session::Session& session, common::pg::Executor& tx);

// The branch to the page of the setting HOME_PAGE.
common::Result<branch::Branch> GetHomeRedirect(const RequestScope& rq, common::pg::Executor& tx);

}  // namespace muro::service
