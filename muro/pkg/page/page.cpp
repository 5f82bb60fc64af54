#include "muro/pkg/page/page.h"

#include "common/pg/conn.h"

namespace muro::page {
namespace {

common::Result<std::string> ReadText(const common::Context& ctx, std::string_view sql, std::string_view page_num,
                                     common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row, xdb.QueryRow(ctx, sql, {std::string(page_num)}));
  return row.Get(0).value_or("");
}

}  // namespace

common::Result<std::string> GetPageScript(const common::Context& ctx, std::string_view page_num,
                                          common::pg::Executor& xdb) {
  return ReadText(ctx, "select s.javascript_code from page.t_pages s where s.page_num = $1", page_num, xdb);
}

common::Result<std::string> GetPageCSS(const common::Context& ctx, std::string_view page_num,
                                       common::pg::Executor& xdb) {
  return ReadText(ctx, "select s.inline_css from page.t_pages s where s.page_num = $1", page_num, xdb);
}

}  // namespace muro::page
