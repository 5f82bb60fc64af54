/*
 * Fills a wizard's settings and steps for one region, which WriteJson later encodes. The settings
 * row comes first, because its list id and static id are what the list lookup needs. A failure in
 * any step returns at once.
 */
#include "muro/pkg/region/wizard/wizard.h"

#include <memory>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/pkg/list/list.h"
#include "muro/pkg/region/wizard/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"

namespace muro::region::wizard {

common::Status Wizard::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                              common::pg::Executor& xdb) {
  // A second Render on the same object would otherwise append to the old steps.
  entries.clear();
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kWizardSettings, {region_id}));
  // The column positions 0 to 4 follow the select list of kWizardSettings, so the two must change
  // together.
  ASSIGN_OR_RETURN(settings.clickable, common::pg::ScanBool(row, 0));
  settings.label_display = row.Get(1);
  settings.orientation = row.Get(2);
  ASSIGN_OR_RETURN(std::optional<int32_t> list_id, common::pg::ScanOptInt32(row, 3));
  ASSIGN_OR_RETURN(std::string static_id, common::pg::ScanText(row, 4));
  ASSIGN_OR_RETURN(std::vector<list::ListItem> steps, list::GetList(rq, list_id.value_or(0), static_id, session, xdb));
  for (const list::ListItem& e : steps) entries.push_back(Entry{e.name, e.target, e.current});
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewWizard() { return std::make_unique<Wizard>(); }

}  // namespace muro::region::wizard
