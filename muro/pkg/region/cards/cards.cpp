/*
 * Turns the entries of a navigation list into cards. The settings row must be read first, because
 * it supplies the list's id and the static id that forms the anchor for the list call.
 */
#include "muro/pkg/region/cards/cards.h"

#include <memory>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/pkg/list/list.h"
#include "muro/pkg/region/cards/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"

namespace muro::region::cards {

common::Status Cards::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                             common::pg::Executor& xdb) {
  // Emptied first, so that rendering the same object again does not append to the earlier cards.
  items.clear();
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kCardsSettings, {region_id}));
  ASSIGN_OR_RETURN(int32_t list_id, common::pg::ScanInt32(row, 0));
  ASSIGN_OR_RETURN(theme, common::pg::ScanText(row, 1));
  ASSIGN_OR_RETURN(columns, common::pg::ScanText(row, 2));
  ASSIGN_OR_RETURN(std::string static_id, common::pg::ScanText(row, 3));
  ASSIGN_OR_RETURN(std::vector<list::ListItem> entries, list::GetList(rq, list_id, "#" + static_id, session, xdb));
  for (const list::ListItem& e : entries) {
    // The list's generic attributes get their meaning here: the first is the card's text, the
    // second its colour.
    items.push_back(Item{.title = e.name, .text = e.attr1, .icon = e.icon, .href = e.target, .color = e.attr2});
  }
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewCards() { return std::make_unique<Cards>(); }

}  // namespace muro::region::cards
