// The region kind "CARDS": the top-level entries of the region's navigation
// list (list::GetList, anchor "#" and the region's static id) as cards.
// The list has substituted and escaped its texts already.
//
// Thread-safety: one Cards per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kCards, &cards::NewCards));
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::cards {

struct Item {
  std::string title;
  std::string text;
  std::string icon;
  std::string href;
  std::string color;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("title", &Item::title, common::json::kOmitEmpty),
      common::json::Field("text", &Item::text, common::json::kOmitEmpty),
      common::json::Field("icon", &Item::icon, common::json::kOmitEmpty),
      common::json::Field("href", &Item::href, common::json::kOmitEmpty),
      common::json::Field("color", &Item::color, common::json::kOmitEmpty),
  };
};

class Cards : public component::Renderer {
 public:
  std::string theme;
  std::string columns;
  std::vector<Item> items;  // null when the list has no entries

  // Errors of the repository (a NULL list, theme, columns or static id
  // included) and of the list come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("theme", &Cards::theme),
      common::json::Field("columns", &Cards::columns),
      common::json::Field("items", &Cards::items, common::json::kNullIfEmpty),
  };
};

std::unique_ptr<component::Renderer> NewCards();

}  // namespace muro::region::cards
