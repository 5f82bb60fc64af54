// Pages of the repository as the handlers read them.
//
// Thread-safety: plain functions; the executor belongs to the caller.
#pragma once

#include <string>
#include <string_view>

#include "common/base/context.h"
#include "common/base/error.h"

namespace common::pg {
class Executor;
}

namespace muro::page {

// The page's own script text (empty when it has none); the "no rows" error
// for a page number without a page. Runs on the repository pool.
common::Result<std::string> GetPageScript(const common::Context& ctx, std::string_view page_num,
                                          common::pg::Executor& xdb);
// The same for the page's inline style sheet.
common::Result<std::string> GetPageCSS(const common::Context& ctx, std::string_view page_num,
                                       common::pg::Executor& xdb);

}  // namespace muro::page
