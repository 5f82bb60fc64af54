// Steps that the handlers of page requests (page view, submission, actions)
// share: finding the requested page and refusing an anonymous visitor of a
// page that is not public.
//
// Thread-safety: called on the request's thread.
//
//   page::PageProps props;
//   if (!LookUpPage(rq, number, tx, resp, props)) return;   // answered 404
#pragma once

#include <string_view>

#include "muro/pkg/branch/branch.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/request/request.h"

namespace common::http {
struct Response;
}
namespace common::pg {
class Executor;
}

namespace muro::service {

// The properties of the page numbered `page_num` into `out`, and the page's
// number into the request's diagnostic record. A failure (no such page
// included) answers 404 "Page not found" with the error as detail and
// returns false.
bool LookUpPage(const RequestScope& rq, std::string_view page_num, common::pg::Executor& tx,
                common::http::Response& resp, page::PageProps& out);

// 401 "Not Authorized" with the branch to the login page.
void SendNotAuthorized(common::http::Response& resp, const branch::Branch& login);

}  // namespace muro::service
