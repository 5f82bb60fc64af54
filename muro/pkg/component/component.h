// Region components: the interface every region kind implements
// (`Renderer`), the registry of the kinds a server renders (`Kinds`, one per
// server, in its Runtime) and the factory that makes the component of a
// region from the region's type code (`RegionComponentFactory`).
//
// The registry knows every type code the repository may hold. A code is
// one of:
//   - a region kind ("BREADCRUMBS", "CALENDAR", "CARDS", "CHART", "CHAT",
//     "COLSTAT", "DATA_GRID", "FORM", "HTML_TEXT", "PAGE_NAV", "REPORT",
//     "TABLE", "TILES", "TREE", "WIZARD"): the factory makes a new, empty
//     component of that kind, once the kind's package has registered it;
//     a kind that no package has registered fails with
//     "Region component type CODE is not available";
//   - a container ("TABS", "KANBAN", "BUTTONS", "WRAPPER"): no component
//     and no error; the region only holds other regions;
//   - anything else: "Unknown region component type".
// Codes are compared exactly (case-sensitive).
//
// Kinds are registered once at start-up, before the server serves, by
// muro::RegisterKinds (muro/kinds.cpp lists them); a test may register its
// own component for a kind.
//
// Thread-safety: registration before the server serves; lookups afterwards
// only read, from any thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kForm, &form::NewForm));
//   ASSIGN_OR_RETURN(std::unique_ptr<component::Renderer> r, component::RegionComponentFactory(rq, code));
//   if (r != nullptr) RETURN_IF_ERROR(r->Render(rq, region_id, session, xdb));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace common::json {
class Writer;
}
namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
}
namespace muro::session {
class Session;
}

namespace muro::component {

// Region kinds.
inline constexpr const char* kBreadcrumbs = "BREADCRUMBS";
inline constexpr const char* kCalendar = "CALENDAR";
inline constexpr const char* kCards = "CARDS";
inline constexpr const char* kChart = "CHART";
inline constexpr const char* kChat = "CHAT";
inline constexpr const char* kColStat = "COLSTAT";
inline constexpr const char* kDataGrid = "DATA_GRID";
inline constexpr const char* kForm = "FORM";
inline constexpr const char* kHtmlText = "HTML_TEXT";
inline constexpr const char* kPageNav = "PAGE_NAV";
inline constexpr const char* kReport = "REPORT";
inline constexpr const char* kTable = "TABLE";
inline constexpr const char* kTiles = "TILES";
inline constexpr const char* kTree = "TREE";
inline constexpr const char* kWizard = "WIZARD";

// Containers.
inline constexpr const char* kTabs = "TABS";
inline constexpr const char* kKanban = "KANBAN";
inline constexpr const char* kButtons = "BUTTONS";
inline constexpr const char* kWrapper = "WRAPPER";

// The component of one region: it reads what it shows and becomes the
// region's `data` in the page model.
class Renderer {
 public:
  virtual ~Renderer() = default;

  // Fills the component's own fields for the region `region_id` (the
  // lower-case 8-4-4-4-12 text of its uuid): from the repository through
  // `xdb`, the request's repository transaction, and from data sources
  // through the request's data-source transactions (rq.txs). May read and
  // change the session's values and per-region state. The same call serves
  // the AJAX actions that render one region again.
  virtual common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                                common::pg::Executor& xdb) = 0;

  // Writes the component's JSON record (the region's `data`); a record with
  // kJsonFields implements it as `common::json::Write(w, *this)`.
  virtual void WriteJson(common::json::Writer& w) const = 0;

 protected:
  Renderer() = default;
  Renderer(const Renderer&) = default;
  Renderer& operator=(const Renderer&) = default;
};

// Makes a new, empty component of one kind.
using RendererFactory = std::unique_ptr<Renderer> (*)();

// The region kinds one server renders.
class Kinds {
 public:
  Kinds() = default;
  Kinds(const Kinds&) = delete;
  Kinds& operator=(const Kinds&) = delete;

  // Makes `factory` (not null) the maker of the kind `code`, replacing an
  // earlier one. Fails with "Unknown region component type" for a code that
  // is not a region kind (containers included).
  common::Status RegisterRenderer(std::string_view code, RendererFactory factory);

  // The maker of kind `code`, or null when none is registered.
  RendererFactory Find(std::string_view code) const;

 private:
  std::map<std::string, RendererFactory, std::less<>> factories_;
};

// The component for a region of type `code`, from the kinds of the
// request's runtime (none without one): a new one for a region kind, null
// for a container, or the errors above.
common::Result<std::unique_ptr<Renderer>> RegionComponentFactory(const RequestScope& rq, std::string_view code);

}  // namespace muro::component
