/*
 * Ties each region type code to the function that makes its component, and hands these pairs to
 * the registry passed in. The table is constant and the registry belongs to the caller, so nothing
 * here keeps state between calls. Code that looks up a kind finds it only after RegisterKinds has
 * run on that registry.
 */
#include "muro/kinds.h"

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

namespace muro {
namespace {

// The factory is a plain function address, so building the table creates no component.
struct Kind {
  const char* code;
  component::RendererFactory factory;
};

// One row per region kind this server renders.
const Kind kKinds[] = {
    {component::kBreadcrumbs, &region::breadcrumb::NewBreadcrumb},
    {component::kCalendar, &region::calendar::NewCalendar},
    {component::kCards, &region::cards::NewCards},
    {component::kChart, &region::chart::NewChart},
    {component::kChat, &region::chat::NewChat},
    {component::kColStat, &region::colstat::NewColStat},
    {component::kDataGrid, &region::grid::NewGrid},
    {component::kForm, &region::form::NewForm},
    {component::kHtmlText, &region::htmltext::NewHtmlText},
    {component::kPageNav, &region::navigation::NewList},
    {component::kTable, &region::table::NewTable},
    {component::kReport, &region::report::NewReport},
    {component::kTiles, &region::tiles::NewTiles},
    {component::kTree, &region::tree::NewTree},
    {component::kWizard, &region::wizard::NewWizard},
};

}  // namespace

// Rows are registered in table order and the first error ends the loop. Rows before it stay
// registered, since nothing here takes them back.
common::Status RegisterKinds(component::Kinds& kinds) {
  for (const Kind& kind : kKinds) RETURN_IF_ERROR(kinds.RegisterRenderer(kind.code, kind.factory));
  return common::Ok();
}

}  // namespace muro
