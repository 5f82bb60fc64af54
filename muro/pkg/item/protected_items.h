// Values of protected items that come from the browser. The page model
// sends the value of every protected page item with its checksum (name and
// value under the session's salt); a submission must send it back
// unchanged, a page link may carry one only when the link is signed, and a
// request that carries no checksums (an AJAX action, a download) may only
// send the session's current value back.
//
// Thread-safety: plain functions on the request's thread.
//
//   ASSIGN_OR_RETURN(auto protected_names, item::ProtectedItems(rq, names, tx));
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::item {

// The upper-cased names among `names` (compared upper-cased) of protected
// page items of any page. No names: no query.
common::Result<std::set<std::string>> ProtectedItems(const RequestScope& rq, const std::vector<std::string>& names,
                                                     common::pg::Executor& tx);

// The refusal for the request values (name -> text) of a request without
// checksums: ErrProtectionViolation() when one names a protected item
// (compared upper-cased) and differs from the session's current value of
// that item. No values: no query.
common::Status CheckUnsignedValues(const RequestScope& rq, const std::map<std::string, std::string>& values,
                                   const session::Session& session, common::pg::Executor& tx);

// "Session state protection violation": a request tried to set a protected
// item's value without its checksum, or with a wrong one. One shared value.
const common::Error& ErrProtectionViolation();

}  // namespace muro::item
