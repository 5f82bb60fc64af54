/*
 * Fills an empty registry through RegisterKinds and checks that the component factory, reached
 * through a request scope, makes a component for a sample of codes.
 */
#include "muro/kinds.h"

#include <memory>

#include "common/testing/status_matchers.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/request/runtime.h"

namespace muro {
namespace {

TEST(RegisterKindsTest, KindsThisServerRenders) {
  Runtime runtime;
  runtime.kinds = std::make_shared<component::Kinds>();
  ASSERT_OK(RegisterKinds(*runtime.kinds));
  const RequestScope rq{.runtime = &runtime};
  // The codes are literal text, so a changed constant would fail here.
  for (const char* code : {"BREADCRUMBS", "FORM", "PAGE_NAV"}) {
    auto r = component::RegionComponentFactory(rq, code);
    ASSERT_OK(r) << code;
    EXPECT_NE(*r, nullptr) << code;
  }
}

}  // namespace
}  // namespace muro
