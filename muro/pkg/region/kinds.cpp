#include "muro/pkg/region/kinds.h"

#include "muro/pkg/component/component.h"
#include "muro/pkg/region/breadcrumb/breadcrumb.h"
#include "muro/pkg/region/form/form.h"
#include "muro/pkg/region/navigation/navigation.h"
#include "muro/pkg/region/report/report.h"
#include "muro/pkg/region/table/table.h"

namespace muro::region {
namespace {

struct Kind {
  const char* code;
  component::RendererFactory factory;
};

// One row per region kind this server renders.
const Kind kKinds[] = {
    {component::kBreadcrumbs, &breadcrumb::NewBreadcrumb},
    {component::kForm, &form::NewForm},
    {component::kPageNav, &navigation::NewList},
    {component::kTable, &table::NewTable},
    {component::kReport, &report::NewReport},
};

}  // namespace

common::Status RegisterKinds(component::Kinds& kinds) {
  for (const Kind& kind : kKinds) RETURN_IF_ERROR(kinds.RegisterRenderer(kind.code, kind.factory));
  return common::Ok();
}

}  // namespace muro::region
