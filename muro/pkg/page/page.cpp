/*
 * Looks up single pages and turns the text columns of PostgreSQL into typed values. Lookups by
 * number within a request check the number first and then query through the request scope; the
 * page id they return is what the authorization check, the clearing of regions and the list of
 * hidden items take. Script and style texts go another way, with just a context and an executor.
 * Errors are returned to the caller unchanged, and a missing row is an error rather than an empty
 * result where one row is expected.
 */
#include "muro/pkg/page/page.h"

#include <fmt/core.h>

#include <charconv>

#include "common/pg/conn.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/page/statements.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/page_num.h"
#include "muro/pkg/request/meta.h"

namespace muro::page {
namespace {

// A null text becomes "", while a missing row stays an error, so callers can tell a page without a
// script from no page. The number is not checked beforehand: these reads run on the repository
// pool, not in a request's transaction that a failed statement would abort.
common::Result<std::string> ReadText(const common::Context& ctx, std::string_view sql, std::string_view page_num,
                                     common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row, xdb.QueryRow(ctx, sql, {std::string(page_num)}));
  return row.Get(0).value_or("");
}

// Refuses what the server's integer input would refuse, with the server's
// wording, so that the comparison `page_num = $1` is only sent when it
// cannot fail on its parameter.
common::Status CheckPageNumber(std::string_view page_num) {
  // The parsed number is dropped; callers send the original text as the parameter. Blanks are
  // allowed because PostgreSQL's integer input also accepts them around the digits.
  RETURN_IF_ERROR(utils::ParsePageNumber(page_num, utils::Blanks::kAllow));
  return common::Ok();
}

// Expects PostgreSQL's text form, "t" or "f"; "true" is an error. The optional is dereferenced
// without a test, so callers must rule out NULL first.
common::Result<bool> ParseBool(const std::optional<std::string>& text) {
  if (*text == "t") return true;
  if (*text == "f") return false;
  return common::Errf("invalid boolean value \"{}\"", *text);
}

}  // namespace

common::Result<PageProps> GetPropsByNum(const RequestScope& rq, std::string_view page_num,
                                        common::pg::Executor& xdb) {
  // Written before the check, so a refused number such as "abc" is logged as well.
  diag::Detail(rq, "Getting page parameters for requested page: {}", page_num);
  RETURN_IF_ERROR(CheckPageNumber(page_num));
  ASSIGN_OR_RETURN(common::pg::Row row,
                   MetaQueryRow(rq, xdb, kGetPropsByNum, {std::string(page_num)}));
  PageProps props;
  props.page_id = row.Get(0).value_or("");
  props.page_name = row.Get(1);
  // A null number leaves page_number empty. The end pointer is compared so that "12x" is an error
  // and not page 12.
  if (auto num = row.Get(2)) {
    int32_t n = 0;
    auto [end, ec] = std::from_chars(num->data(), num->data() + num->size(), n);
    if (ec != std::errc() || end != num->data() + num->size()) {
      return common::Errf("invalid page number \"{}\"", *num);
    }
    props.page_number = n;
  }
  // NULL leaves the flag empty, which callers can tell from false; the test also guards the
  // dereference in ParseBool.
  if (!row.IsNull(3)) {
    ASSIGN_OR_RETURN(props.is_public, ParseBool(row.Get(3)));
  }
  if (!row.IsNull(4)) {
    ASSIGN_OR_RETURN(props.page_prot, ParseBool(row.Get(4)));
  }
  std::optional<std::string> mode = row.Get(5);
  // The mode has no empty state in PageProps, so NULL is refused here instead of passing on as "".
  if (!mode) return common::Errf("page {} has no page mode", page_num);
  props.page_mode = std::move(*mode);
  return props;
}

common::Result<std::string> GetPageID(const RequestScope& rq, std::string_view page_num,
                                      common::pg::Executor& xdb) {
  RETURN_IF_ERROR(CheckPageNumber(page_num));
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kGetPageId, {std::string(page_num)}));
  return row.Get(0).value_or("");
}

common::Status CheckAuthorization(const RequestScope& rq, std::string_view page_id, session::Session& session,
                                  common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row,
                   MetaQueryRow(rq, xdb, kGetPageAuthorization, {std::string(page_id)}));
  std::optional<std::string> id_auth = row.Get(0);
  if (!id_auth) {
    diag::Detail(rq, "No autorization requried");
    return common::Ok();
  }
  // The whole text must be a number that fits 64 bits; otherwise the check ends in an error, and
  // the page does not pass as one without a scheme.
  int64_t scheme = 0;
  auto [end, ec] = std::from_chars(id_auth->data(), id_auth->data() + id_auth->size(), scheme);
  if (ec != std::errc() || end != id_auth->data() + id_auth->size()) {
    return common::Errf("invalid authorization scheme id \"{}\"", *id_auth);
  }
  // A scheme that cannot be evaluated returns its own error here, and a plain no becomes an error
  // below, so an ok status means the page has no scheme or the scheme said yes.
  ASSIGN_OR_RETURN(authriz::Answer answer,
                   authriz::IsAuthorized(rq, scheme, authriz::Component{std::string(page_id), "PAGE"}, session,
                                         xdb));
  if (!answer.authorized) return common::Err(common::Error::New(answer.message.value_or("")));
  return common::Ok();
}

common::Status ClearRegions(const RequestScope& rq, std::string_view page_id, const session::Session& session,
                            common::pg::Executor& xdb) {
  common::pg::Param session_id;
  // A session without an id leaves the parameter at its default, and the statement is still sent.
  if (session.id) session_id = std::to_string(*session.id);
  RETURN_IF_ERROR(xdb.Exec(rq.ctx, kClearRegions, {std::string(page_id), session_id}));
  return common::Ok();
}

common::Result<std::vector<std::string>> GetHidden(const RequestScope& rq, std::string_view page_id,
                                                   const session::Session& /*session*/,
                                                   common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, xdb, kGetHidden, {std::string(page_id)}));
  std::vector<std::string> names;
  names.reserve(rows.RowCount());
  // A null name is kept as "", so the result has one element for each row, in row order.
  for (const common::pg::Row& row : rows) names.push_back(row.Get(0).value_or(""));
  return names;
}

common::Result<std::string> GetPageScript(const common::Context& ctx, std::string_view page_num,
                                          common::pg::Executor& xdb) {
  return ReadText(ctx, kGetPageScript, page_num, xdb);
}

common::Result<std::string> GetPageCSS(const common::Context& ctx, std::string_view page_num,
                                       common::pg::Executor& xdb) {
  return ReadText(ctx, kGetPageCss, page_num, xdb);
}

}  // namespace muro::page
