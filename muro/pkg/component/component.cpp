#include "muro/pkg/component/component.h"

#include <array>
#include <cassert>
#include <map>
#include <mutex>
#include <shared_mutex>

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

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, RendererFactory, std::less<>> factories;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: lookups may run until exit
  return *registry;
}

common::Error UnknownType() { return common::Error::New("Unknown region component type"); }

}  // namespace

common::Status RegisterRenderer(std::string_view code, RendererFactory factory) {
  assert(factory != nullptr);
  if (!Contains(kKinds, code) || factory == nullptr) return common::Err(UnknownType());
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  r.factories.insert_or_assign(std::string(code), factory);
  return common::Ok();
}

common::Result<std::unique_ptr<Renderer>> RegionComponentFactory(std::string_view code) {
  if (Contains(kContainers, code)) return std::unique_ptr<Renderer>();
  if (!Contains(kKinds, code)) return common::Err(UnknownType());
  RendererFactory factory = nullptr;
  {
    Registry& r = TheRegistry();
    std::shared_lock lock(r.mu);
    if (auto it = r.factories.find(code); it != r.factories.end()) factory = it->second;
  }
  if (factory == nullptr) return common::Errf("Region component type {} is not available", code);
  return factory();
}

}  // namespace muro::component
