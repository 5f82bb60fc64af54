// Authorization schemes: whether the session may see, run or submit a page
// component. A scheme (a row of app.t_authorization_schemes) is a condition
// run on one of the application's data sources, with the message callers
// show when it says no and a caching mode that decides how long an answer
// is reused:
//
//   "ONCE_PER_SESSION"  for the rest of the session (rows of
//                       app.t_session_authz, read afresh on every call, so
//                       answers stored by other requests are seen at once)
//   "ONCE_PER_PAGE"     for the rest of the request (RequestScope::authz)
//   "ONCE_PER_COMP"     per component and session (app.t_session_authz)
//   anything else       never: evaluated on every call
//
// The modes are compared exactly. A no is cached exactly like a yes. Stored
// answers are written in the request's repository transaction, so they
// last only when the request commits.
//
// Thread-safety: runs on the request's thread, which alone touches the
// request's page cache.
//
//   ASSIGN_OR_RETURN(authriz::Answer a,
//                    authriz::IsAuthorized(rq, button.auth_id, authriz::Component{button.id, "BUTTON"},
//                                          session, tx));
//   if (!a.authorized) ... leave the button out ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/error.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::authriz {

// Caching modes.
inline constexpr const char* kNever = "NEVER";
inline constexpr const char* kOncePerSession = "ONCE_PER_SESSION";
inline constexpr const char* kOncePerPage = "ONCE_PER_PAGE";
inline constexpr const char* kOncePerComp = "ONCE_PER_COMP";

// The component a scheme is asked for. Its id must always be given in one
// text form (UUIDs in lower-case 8-4-4-4-12 form, list entries in decimal):
// it is part of the key under which the answer is kept. An empty kind or id
// counts as none.
struct Component {
  std::string id;
  std::string kind;  // "PAGE", "REGION", "ITEM", "BUTTON", "LIST_ITEM", ...
};

struct Answer {
  bool authorized = false;
  // The scheme's message for a no (NULL when it has none); set with every
  // answer of a scheme. A developer's text: show it as it is, never use it
  // as a format.
  std::optional<std::string> message;
};

// Asks scheme `scheme_id` for `component` (none: a session-wide answer). No
// scheme (std::nullopt) is authorized without touching anything. The
// scheme's condition runs in the request's transaction on the scheme's data
// source (opened on first use) over the session's values. Errors of the
// repository, of the data source and of the condition come back unchanged,
// and nothing is cached then.
common::Result<Answer> IsAuthorized(const RequestScope& rq, std::optional<int64_t> scheme_id,
                                    const std::optional<Component>& component, session::Session& session,
                                    common::pg::Executor& xdb);

}  // namespace muro::authriz
