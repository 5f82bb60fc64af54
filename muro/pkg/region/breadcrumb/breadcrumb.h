// The region kind "BREADCRUMBS": the trail from the top of the region's
// navigation list down to the entry that is current for the page.
//
// Render reads the trail that the repository's list.get_breadcrumb gives
// for the region's list, the session's page (session value PAGE) and the
// anchor "#" and the region's static id; keeps the crumbs whose display
// condition holds (crumbs have no authorization scheme); and substitutes
// each crumb's text in mode "RAW" and its link in mode "HREF" (links to
// protected pages get signed).
//
// Thread-safety: a Breadcrumb belongs to the request that renders it.
//
//   ASSIGN_OR_RETURN(auto r, component::RegionComponentFactory("BREADCRUMBS"));
//   RETURN_IF_ERROR(r->Render(rq, region_id, session, tx));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/condition/condition.h"

namespace muro::region::breadcrumb {

struct Crumb {
  std::optional<std::string> text;
  std::optional<std::string> link;
  bool current = false;
  int source_id = 0;  // data source of the condition: the region's
  condition::Condition condition;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("text", &Crumb::text),
      common::json::Field("href", &Crumb::link),
      common::json::Field("current", &Crumb::current),
  };
};

class Breadcrumb : public component::Renderer {
 public:
  std::vector<Crumb> crumbs;  // null in JSON when empty

  // Errors of the repository (a NULL current flag or data source included)
  // and of the conditions come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("breadcrumbs", &Breadcrumb::crumbs, common::json::kNullIfEmpty),
  };
};

// A new, empty Breadcrumb: the factory of the kind "BREADCRUMBS".
std::unique_ptr<component::Renderer> NewBreadcrumb();

}  // namespace muro::region::breadcrumb
