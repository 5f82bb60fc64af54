// The region kind "TILES": one tile per row of the developer's query, its
// title, text, description, icon and colour taken from the columns the
// region names. The values are data: escaped for HTML (title, text,
// description) or an HTML attribute (icon, colour), never substituted.
//
// Thread-safety: one Tiles per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kTiles, &tiles::NewTiles));
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::tiles {

struct Item {
  std::string title;
  std::string text;
  std::string desc;
  std::string icon;
  std::string color;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("title", &Item::title, common::json::kOmitEmpty),
      common::json::Field("text", &Item::text, common::json::kOmitEmpty),
      common::json::Field("desc", &Item::desc, common::json::kOmitEmpty),
      common::json::Field("icon", &Item::icon, common::json::kOmitEmpty),
      common::json::Field("color", &Item::color, common::json::kOmitEmpty),
  };
};

class Tiles : public component::Renderer {
 public:
  std::string theme;
  std::string view;
  std::string align;
  std::string columns;
  bool icon_contrast = false;
  common::json::Written items;  // the Items, written as the rows are read; [] when the query returns no row

  // Errors of the repository (a NULL display setting or data source
  // included), the executor and the data source come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("theme", &Tiles::theme),
      common::json::Field("view_type", &Tiles::view),
      common::json::Field("align", &Tiles::align),
      common::json::Field("columns", &Tiles::columns),
      common::json::Field("contrast_icons", &Tiles::icon_contrast),
      common::json::Field("items", &Tiles::items),
  };
};

std::unique_ptr<component::Renderer> NewTiles();

}  // namespace muro::region::tiles
