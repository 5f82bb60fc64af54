// The region kind "PAGE_NAV": a navigation list shown inside a page. The
// same record carries the page model's navigation bar and menu.
//
// Render reads the region's list and static id and builds the list
// (list::GetList) with the anchor "#" and the static id.
//
// Thread-safety: a List belongs to the request that renders it.
//
//   ASSIGN_OR_RETURN(auto r, component::RegionComponentFactory("PAGE_NAV"));
//   RETURN_IF_ERROR(r->Render(rq, region_id, session, tx));
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/list/list.h"

namespace muro::region::navigation {

class List : public component::Renderer {
 public:
  std::vector<list::ListItem> items;  // the root entries; null in JSON when empty

  // A NULL list id or static id of the region fails the read; errors of
  // GetList come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("items", &List::items, common::json::kNullIfEmpty),
  };
};

// A new, empty List: the factory of the kind "PAGE_NAV".
std::unique_ptr<component::Renderer> NewList();

}  // namespace muro::region::navigation
