/*
 * Ties each region kind's code to the function that creates its renderer, and hands the whole
 * table to the component registry. Adding a kind takes its header and a row in the table; the
 * registration loop stays unchanged.
 */
#include "muro/pkg/region/kinds.h"

#include "muro/pkg/component/component.h"
#include "muro/pkg/region/breadcrumb/breadcrumb.h"
#include "muro/pkg/region/calendar/calendar.h"
#include "muro/pkg/region/cards/cards.h"
#include "muro/pkg/region/chart/chart.h"
#include "muro/pkg/region/chat/chat.h"
#include "muro/pkg/region/colstat/colstat.h"
#include "muro/pkg/region/form/form.h"
#include "muro/pkg/region/grid/grid.h"
#include "muro/pkg/region/htmltext/htmltext.h"
#include "muro/pkg/region/navigation/navigation.h"
#include "muro/pkg/region/report/report.h"
#include "muro/pkg/region/table/table.h"
#include "muro/pkg/region/tiles/tiles.h"
#include "muro/pkg/region/tree/tree.h"
#include "muro/pkg/region/wizard/wizard.h"

namespace muro::region {
namespace {

// The factory is a plain pointer to a function such as NewHtmlText, so no renderer is created when
// the table is built.
struct Kind {
  const char* code;
  component::RendererFactory factory;
};

// One row per region kind this server renders.
const Kind kKinds[] = {
    {component::kBreadcrumbs, &breadcrumb::NewBreadcrumb},
    {component::kCalendar, &calendar::NewCalendar},
    {component::kCards, &cards::NewCards},
    {component::kChart, &chart::NewChart},
    {component::kChat, &chat::NewChat},
    {component::kColStat, &colstat::NewColStat},
    {component::kDataGrid, &grid::NewGrid},
    {component::kForm, &form::NewForm},
    {component::kHtmlText, &htmltext::NewHtmlText},
    {component::kPageNav, &navigation::NewList},
    {component::kTable, &table::NewTable},
    {component::kReport, &report::NewReport},
    {component::kTiles, &tiles::NewTiles},
    {component::kTree, &tree::NewTree},
    {component::kWizard, &wizard::NewWizard},
};

}  // namespace

// Stops at the first refused registration and returns that error. Kinds registered before it are
// not removed here, so a caller should not count on an unchanged registry after a failure.
common::Status RegisterKinds(component::Kinds& kinds) {
  for (const Kind& kind : kKinds) RETURN_IF_ERROR(kinds.RegisterRenderer(kind.code, kind.factory));
  return common::Ok();
}

}  // namespace muro::region
