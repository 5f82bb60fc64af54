/*
 * Renders a navigation region in two steps: one repository query gives the list id and the static
 * id, then list::GetList builds the entries from them.
 */
#include "muro/pkg/region/navigation/navigation.h"

#include <optional>

#include <fmt/core.h>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/pkg/region/navigation/statements.h"
#include "muro/pkg/request/meta.h"

namespace muro::region::navigation {

common::Status List::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                            common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row,
                   MetaQueryRow(rq, xdb, kGetNavList, {region_id}));
  ASSIGN_OR_RETURN(int32_t list_id, common::pg::ScanInt32(row, 0));
  std::optional<std::string> static_id = row.Get(1);
  // Checked by hand because Get returns an optional, and a NULL must fail the render instead of
  // producing a bare "#".
  if (!static_id) {
    return common::Errf("sql: Scan error on column index 1, name \"{}\": converting NULL to string is unsupported",
                        row.Columns()[1].name);
  }
  // A static id of "menu" is passed as "#menu".
  ASSIGN_OR_RETURN(items, list::GetList(rq, list_id, "#" + *static_id, session, xdb));
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewList() { return std::make_unique<List>(); }

}  // namespace muro::region::navigation
