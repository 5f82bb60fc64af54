/*
 * Turns a region's type code into a new component. Two fixed code lists decide what a code is; for
 * a region kind the maker then comes from the map that RegisterRenderer fills and Find reads,
 * reached through the request's runtime. Registration therefore has to precede the lookup.
 */
#include "muro/pkg/component/component.h"

#include <array>
#include <cassert>
#include <string>

#include "muro/pkg/request/request.h"

namespace muro::component {
namespace {

constexpr std::array<std::string_view, 15> kKinds = {
    kBreadcrumbs, kCalendar, kCards, kChart, kChat, kColStat, kDataGrid, kForm,
    kHtmlText,    kPageNav,  kReport, kTable, kTiles, kTree,   kWizard,
};
constexpr std::array<std::string_view, 4> kContainers = {kTabs, kKanban, kButtons, kWrapper};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& codes, std::string_view code) {
  for (std::string_view c : codes) {
    if (c == code) return true;
  }
  return false;
}

common::Error UnknownType() { return common::Error::New("Unknown region component type"); }

}  // namespace

common::Status Kinds::RegisterRenderer(std::string_view code, RendererFactory factory) {
  assert(factory != nullptr);
  // Where NDEBUG removes the assert, a null factory still ends here as an error and never enters
  // the map.
  if (!Contains(kKinds, code) || factory == nullptr) return common::Err(UnknownType());
  factories_.insert_or_assign(std::string(code), factory);
  return common::Ok();
}

RendererFactory Kinds::Find(std::string_view code) const {
  auto it = factories_.find(code);
  return it == factories_.end() ? nullptr : it->second;
}

common::Result<std::unique_ptr<Renderer>> RegionComponentFactory(const RequestScope& rq, std::string_view code) {
  // Containers are absent from kKinds, so this test must come first, or "TABS" would fail as
  // unknown.
  if (Contains(kContainers, code)) return std::unique_ptr<Renderer>();
  if (!Contains(kKinds, code)) return common::Err(UnknownType());
  RendererFactory factory = nullptr;
  // Without a runtime or kinds, factory stays null and gives the same error as an unregistered
  // kind.
  if (rq.runtime != nullptr && rq.runtime->kinds != nullptr) factory = rq.runtime->kinds->Find(code);
  if (factory == nullptr) return common::Errf("Region component type {} is not available", code);
  return factory();
}

}  // namespace muro::component
