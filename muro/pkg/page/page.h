// Pages of the repository as the handlers read them: a page's properties by
// its number, its id, its own authorization scheme, its script and style
// texts, the names of its hidden items, and the clearing of the session's
// stored region state of a page.
//
// Page numbers travel as text (the query parameter `page`, the path of a
// link "/content/12") and page ids as the text form of the repository's
// UUIDs. A page number that cannot be an integer is refused before any
// statement is sent: these lookups run in the request's transaction, and
// callers such as the link signing go on after a failed lookup, so a
// statement that fails on its input would leave that transaction aborted.
//
// Thread-safety: plain functions; the executor belongs to the caller.
//
//   ASSIGN_OR_RETURN(page::PageProps props, page::GetPropsByNum(rq, "12", tx));
//   RETURN_IF_ERROR(page::CheckAuthorization(rq, props.page_id, session, tx));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::page {

// Page modes the runtime knows.
inline constexpr const char* kModeSidebar = "SIDEBAR";
inline constexpr const char* kModeModal = "MODAL";

// The properties of one page (a row of page.t_pages).
struct PageProps {
  std::string page_id;
  std::optional<std::string> page_name;  // may hold substitution strings
  std::optional<int32_t> page_number;
  std::optional<bool> is_public;  // visitors without a login may see it
  std::optional<bool> page_prot;  // links to it must carry a checksum
  std::string page_mode;
};

// The page numbered `page_num`. Writes the DEBUG line "Getting page
// parameters for requested page: " and the number first. No such page gives
// common::pg::NoRows(); a number that is no integer ("", "abc",
// "99999999999") gives the error PostgreSQL would give for it, without
// asking.
common::Result<PageProps> GetPropsByNum(const RequestScope& rq, std::string_view page_num,
                                        common::pg::Executor& xdb);

// The id of the page numbered `page_num`; errors as GetPropsByNum.
common::Result<std::string> GetPageID(const RequestScope& rq, std::string_view page_num,
                                      common::pg::Executor& xdb);

// Whether the session may see page `page_id` by the page's own scheme
// (component kind "PAGE"). A page without a scheme passes without asking the
// scheme. A no is an error whose text is the scheme's message as written
// (empty text when it has none).
common::Status CheckAuthorization(const RequestScope& rq, std::string_view page_id, session::Session& session,
                                  common::pg::Executor& xdb);

// Forgets the session's stored state of the regions of page `page_id`
// (page.p_clear_regions).
common::Status ClearRegions(const RequestScope& rq, std::string_view page_id, const session::Session& session,
                            common::pg::Executor& xdb);

// The names of the page's hidden items in the order the repository gives
// them; empty when it has none.
common::Result<std::vector<std::string>> GetHidden(const RequestScope& rq, std::string_view page_id,
                                                   const session::Session& session, common::pg::Executor& xdb);

// The page's own script text (empty when it has none); the "no rows" error
// for a page number without a page. Runs on the repository pool.
common::Result<std::string> GetPageScript(const common::Context& ctx, std::string_view page_num,
                                          common::pg::Executor& xdb);
// The same for the page's inline style sheet.
common::Result<std::string> GetPageCSS(const common::Context& ctx, std::string_view page_num,
                                       common::pg::Executor& xdb);

}  // namespace muro::page
