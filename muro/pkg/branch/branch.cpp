/*
 * Finds out where a request goes next from the branches of the current page. GetBranch takes the
 * first branch, in the order the query returns them, that is both authorized and has a condition
 * that holds. It then takes the link from the branch's action or from its query, and substitutes
 * session values in it last. Links to pages of the application are looked up to tell a modal
 * dialog from a plain page, and GetBranchToPage uses the same lookup for a page number given by
 * the caller.
 */
#include "muro/pkg/branch/branch.h"

#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "common/datasource/datasource.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/branch/statements.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/params.h"
#include "muro/pkg/utils/rows.h"

namespace muro::branch {
namespace {

// SetLinkType tells page links by this text and GetBranchToPage builds them with it, so the two
// must share it.
constexpr std::string_view kContent = "/content/";


// The page number of a link to a page of the application: the leading
// digits of the piece after "/content/" (possibly none). The piece is taken
// after "/content/" itself, so that an absolute link ("https://host/content/12")
// gives 12 and not a piece of its host.
std::string_view PageNumberOf(std::string_view link) {
  // The link must contain kContent, which SetLinkType checks first. "/content/12/edit" leaves the
  // piece "12", and "/content/12?x=1" leaves "12?x=1", of which the digits are 12.
  std::string_view piece = link.substr(link.find(kContent) + kContent.size());
  piece = piece.substr(0, piece.find('/'));
  size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
  return piece.substr(0, digits);
}

// Refuses, with the server's wording, the digit texts that the comparison
// with page_num would refuse, so that a bad link never leaves the request's
// repository transaction aborted.
common::Status CheckDigits(std::string_view digits) {
  // Reached when the piece does not start with a digit, as in "/content/next".
  if (digits.empty()) return common::Errf("invalid input syntax for type integer: \"{}\"", digits);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // page_num is a 32-bit integer, so 2147483647 passes and 2147483648 is refused. The wider type
  // lets such values be read and compared, and digits too long even for it set ec.
  if (ec != std::errc() || value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return common::Errf("value \"{}\" is out of range for type integer", digits);
  }
  return common::Ok();
}

// Sets the branch's type (and, for a modal dialog, title and width) from
// its unsubstituted action.
common::Status SetLinkType(const RequestScope& rq, Branch& b, common::pg::Executor& xdb) {
  // A link without "/content/" is taken as a plain URL, and no page is looked up for it.
  if (b.branch_action.find(kContent) == std::string::npos) {
    b.type = kTypeUrl;
    return common::Ok();
  }
  const std::string_view digits = PageNumberOf(b.branch_action);
  RETURN_IF_ERROR(CheckDigits(digits));
  ASSIGN_OR_RETURN(common::pg::Row row,
                   MetaQueryRow(rq, xdb, kBranchToPage, {std::string(digits)}));
  ASSIGN_OR_RETURN(std::string mode, common::pg::ScanText(row, 0));
  ASSIGN_OR_RETURN(std::string name, common::pg::ScanText(row, 1));
  ASSIGN_OR_RETURN(std::optional<int32_t> width, common::pg::ScanOptInt32(row, 2));
  if (mode == page::kModeModal) {
    b.type = kTypeModal;
    b.title = std::move(name);
    b.width = width;
  } else {
    b.type = kTypePage;
  }
  return common::Ok();
}

// The link that the branch's query returns in the first value of its first
// row.
common::Result<std::string> LinkFromQuery(const RequestScope& rq, const Branch& b, session::Session& session) {
  const std::vector<common::datasource::Bind> binds = utils::PrepareParams(session.Values(), b.action_input);
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, b.source_id, session));
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx->QueryFirstRow(rq.ctx, b.branch_action, binds));
  // Checked before the rows, so a query of the wrong shape is reported even when it returns
  // nothing.
  if (rows.columns.size() != 1) {
    return common::Errf("Branch query returned {} fields, while expecting 1", rows.columns.size());
  }
  // A query without a row is an error, not an empty link: the branch has already been chosen and
  // needs a target.
  if (rows.rows.empty()) return common::Err("sql: no rows in result set");
  return utils::ToString(utils::RowValues(rows, 0)[0]);
}

common::Result<std::vector<Branch>> ReadBranches(const RequestScope& rq, const session::Session& session,
                                                 std::string_view point, common::pg::Executor& xdb) {
  common::pg::Param request;
  // An empty request name goes to the query as NULL, not as an empty text.
  if (std::string name = session.Get(session::kRequest); !name.empty()) request = std::move(name);
  ASSIGN_OR_RETURN(
      common::pg::QueryResult rows,
      MetaQuery(rq, xdb, kReadBranches, {session.Get(session::kPageId), std::string(point), request}));
  std::vector<Branch> branches;
  branches.reserve(static_cast<size_t>(rows.RowCount()));
  for (const common::pg::Row& row : rows) {
    Branch b;
    ASSIGN_OR_RETURN(b.id, common::pg::ScanText(row, 0));
    ASSIGN_OR_RETURN(b.branch_type, common::pg::ScanText(row, 1));
    ASSIGN_OR_RETURN(b.branch_action, common::pg::ScanText(row, 2));
    ASSIGN_OR_RETURN(b.action_input, common::pg::ScanTexts(row, 3));
    // The condition takes columns 4 to 8, which is why the source id follows at 9. A change to the
    // select list has to keep these positions.
    ASSIGN_OR_RETURN(b.condition, condition::ScanCondition(row, 4));
    ASSIGN_OR_RETURN(b.source_id, common::pg::ScanInt32(row, 9));
    ASSIGN_OR_RETURN(b.auth_id, common::pg::ScanOptInt64(row, 10));
    branches.push_back(std::move(b));
  }
  return branches;
}

}  // namespace

common::Result<std::optional<Branch>> GetBranch(const RequestScope& rq, session::Session& session,
                                                std::string_view point, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(std::vector<Branch> branches, ReadBranches(rq, session, point, xdb));
  Branch* chosen = nullptr;
  for (Branch& b : branches) {
    // Authorization comes first, so a refused branch neither opens its data source nor has its
    // condition run. An error here or in the condition ends the search instead of moving on to the
    // next branch.
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, b.auth_id, authriz::Component{b.id, "BRANCH"}, session, xdb));
    if (!answer.authorized) continue;
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, b.source_id, session));
    ASSIGN_OR_RETURN(bool holds, b.condition.Check(rq, session.Values(), *tx));
    if (holds) {
      // Points into branches, which must not grow or shrink before the move below.
      chosen = &b;
      break;
    }
  }
  // That no branch applies is a normal outcome, told apart from an error by the empty optional.
  if (chosen == nullptr) return std::optional<Branch>();

  Branch b = std::move(*chosen);
  if (b.branch_type == kRedirectUrl) {
    b.link = b.branch_action;
    // Works on the action as stored, before substitution, so the page number must stand in it as
    // digits.
    RETURN_IF_ERROR(SetLinkType(rq, b, xdb));
  } else if (b.branch_type == kFunctionReturningUrl) {
    // The link of a query gets the URL type whatever it contains, even "/content/".
    ASSIGN_OR_RETURN(b.link, LinkFromQuery(rq, b, session));
    b.type = kTypeUrl;
  } else {
    return common::Err("Unrecognized branch type");
  }
  // Done after both kinds of branch, so a link returned by a query is substituted too.
  b.link = subs::Substitute(rq, b.link, subs::kHref, session, xdb);
  return std::optional<Branch>(std::move(b));
}

common::Result<Branch> GetBranchToPage(const RequestScope& rq, std::string_view page_num,
                                       common::pg::Executor& xdb) {
  Branch b;
  b.link = fmt::format("{}{}", kContent, page_num);
  // SetLinkType reads the action and not the link, so both are set. Page number 12 gives
  // "/content/12" in each, and a number without a page comes back as an error.
  b.branch_action = b.link;
  RETURN_IF_ERROR(SetLinkType(rq, b, xdb));
  return b;
}

}  // namespace muro::branch
