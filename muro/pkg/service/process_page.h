// The parts of the page submission (POST /muro/processPage) that stand on
// their own: where a browser goes after signing in, and the seam through
// which the data grid takes the rows a submission sends. The handler itself
// is MuroHandler::ProcessPage.
//
// Thread-safety: plain functions on the request's thread; a RegionData unit
// is shared by all requests and must be safe for concurrent use.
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

// What the data grid offers a submission: it takes the JSON of one grid's
// submitted rows (a field "regionData") into the session's per-region state
// for the validations and processes of this request. Plugged into the
// server's Runtime (`region_data`); without it a submission with grid rows
// fails.
class RegionData {
 public:
  virtual ~RegionData() = default;
  virtual common::Status ParseRegionData(const RequestScope& rq, std::string_view json, session::Session& session,
                                         common::pg::Executor& xdb) = 0;
};

// The branch to the page of the remembered address `remembered` (the
// address of a page view that sent the visitor to the login page), with its
// query less `page` and `cs`, keys sorted; clears AFTER_LOGIN_URL. A path
// that is no valid address gives its error.
common::Result<branch::Branch> GetAfterLoginRedirect(const RequestScope& rq, std::string_view remembered,
                                                     session::Session& session, common::pg::Executor& tx);

// The branch to the page of the setting HOME_PAGE.
common::Result<branch::Branch> GetHomeRedirect(const RequestScope& rq, common::pg::Executor& tx);

}  // namespace muro::service
