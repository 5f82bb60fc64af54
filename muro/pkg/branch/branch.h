// Branches: where the browser goes next after a page is shown or submitted.
//
// A branch of a page (a row of page.t_page_branches) belongs to a branch
// point, "SHOW" or "PROCESS", and optionally to one request name. GetBranch
// takes the first branch of the session's page, in branch sequence, that the
// user may use and whose condition holds, and makes its link: a link the
// developer wrote ("REDIRECT_URL") or one that a query on a data source
// returns ("FUNCTION_RETURNING_URL"). The browser opens a link to a page of
// the application ("/content/" and the page number) as a page, or as a modal
// dialog when that page's mode is "MODAL"; any other link as a plain URL.
// GetBranchToPage makes the branch to a page by its number (login, home and
// logout redirects).
//
// The Branch travels to the browser as the envelope's `redirect`:
//
//   ASSIGN_OR_RETURN(std::optional<branch::Branch> b, branch::GetBranch(rq, session, branch::kShow, tx));
//   if (b) response.redirect = common::json::Encodable(*b);
//
// Thread-safety: runs on the request's thread, in the request's repository
// transaction and data-source transactions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::branch {

// Branch points.
inline constexpr const char* kShow = "SHOW";
inline constexpr const char* kProcess = "PROCESS";

// How the browser opens a branch's link.
inline constexpr const char* kTypePage = "page";
inline constexpr const char* kTypeModal = "modal";
inline constexpr const char* kTypeUrl = "url";

// Branch kinds.
inline constexpr const char* kRedirectUrl = "REDIRECT_URL";
inline constexpr const char* kFunctionReturningUrl = "FUNCTION_RETURNING_URL";

struct Branch {
  std::string id;
  std::string link;
  std::string type;             // kTypePage, kTypeModal or kTypeUrl
  std::string title;            // modal dialogs: the target page's name
  std::optional<int32_t> width;  // modal dialogs: the target page's modal width
  std::string branch_type;      // kRedirectUrl or kFunctionReturningUrl
  // kRedirectUrl: the link, which may hold substitution strings;
  // kFunctionReturningUrl: a query returning the link in its only column.
  std::string branch_action;
  // kFunctionReturningUrl: the item names whose session values bind to the
  // query's placeholders, in order.
  std::vector<std::string> action_input;
  int source_id = 0;  // data source of the condition and of the query
  std::optional<int64_t> auth_id;
  condition::Condition condition;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("link", &Branch::link),
      common::json::Field("type", &Branch::type),
      common::json::Field("title", &Branch::title, common::json::kOmitEmpty),
      common::json::Field("width", &Branch::width),
  };
};

// The branch of `point` that fires for the session's page (session value
// PAGE_ID) and request (session value REQUEST; a branch without request
// name applies to every request), or std::nullopt when none does. Its link
// has its substitution strings replaced in mode "HREF", which also signs
// links to protected pages.
//
// Errors, all ending the call: those of the repository, the data source,
// the authorization scheme, the condition and the link's query unchanged;
// "Unrecognized branch type" for a kind other than the two above; "Branch
// query returned N fields, while expecting 1"; a query without rows; a link
// to "/content/" whose page cannot be read (no leading digits, no such page).
common::Result<std::optional<Branch>> GetBranch(const RequestScope& rq, session::Session& session,
                                                std::string_view point, common::pg::Executor& xdb);

// The branch to the page numbered `page_num`: the link "/content/" and the
// number, unsubstituted, opened as a page or, for a page of mode "MODAL", as
// a modal dialog. Fails when the page cannot be read (the repository
// client's "no rows" for a number without a page).
common::Result<Branch> GetBranchToPage(const RequestScope& rq, std::string_view page_num,
                                       common::pg::Executor& xdb);

}  // namespace muro::branch
