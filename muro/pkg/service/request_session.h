// The session a page request works for: the one its cookie "session" names,
// when that session is live and, for an OpenID Connect sign-in, its tokens
// are still active. Shared by the handlers of page requests.
//
// Thread-safety: called on the request's thread.
//
//   auto s = CheckRequestSession(rq, req, *xdb_, tx);
//   if (!s && (session::IsNotAuthorized(s.error()) || s.error().Is(common::http::ErrNoCookie()))) {
//     ... make an anonymous session ...
//   }
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/pg/result.h"
#include "muro/pkg/request/request.h"

namespace common::http {
class Request;
}
namespace common::pg {
class Executor;
class Pool;
}  // namespace common::pg
namespace muro::session {
class Session;
}

namespace muro::service {

// The step of CheckRequestSession that failed: the cookie lookup, the check
// that the session is live (its tokens included), or reading the session.
enum class SessionStep { kCookie, kCheck, kRead };

// The session statements of the request's cookie (session::QueueOpenSession)
// as they were sent with the begin of the request's repository transaction:
// the cookie, and their two results or the error of the first that failed
// with its place among the two.
struct SessionAhead {
  std::string cookie_value;
  common::Result<std::vector<common::pg::QueryResult>> sent;
  size_t failed_at = 0;
};

// Checks and reads the session of the request's cookie in `tx`, the
// request's repository transaction, in one statement (session::OpenSession);
// the token state of an OpenID Connect session is read on `pool`. The missing cookie
// (common::http::ErrNoCookie()) and session::NotAuthorized() (no live
// session, or an OpenID Connect session whose tokens are inactive or whose
// token state could not be read) tell the caller to make an anonymous
// session; any other error is a failure of the check. On a failure `failed`
// (when given) says which step it was. With `start_upkeep` (the page view)
// an OpenID Connect session whose tokens are due for a refresh or an
// introspection gets its upkeep task started. What `ahead` holds for the
// same cookie is taken (and `ahead` emptied) in place of sending the
// statements again.
common::Result<std::unique_ptr<session::Session>> CheckRequestSession(
    const RequestScope& rq, const common::http::Request& req, common::pg::Pool& pool, common::pg::Executor& tx,
    SessionStep* failed = nullptr, bool start_upkeep = false, std::optional<SessionAhead>* ahead = nullptr);

}  // namespace muro::service
