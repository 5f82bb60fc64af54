// The region kind "WIZARD": the top-level entries of the region's
// navigation list (list::GetList, the region's static id as the anchor) as
// the steps of a wizard, with its display settings.
//
// Thread-safety: one Wizard per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kWizard, &wizard::NewWizard));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::wizard {

struct Entry {
  std::string text;
  std::string link;
  bool current = false;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("text", &Entry::text),
      common::json::Field("href", &Entry::link),
      common::json::Field("current", &Entry::current),
  };
};

struct Settings {
  bool clickable = false;
  std::optional<std::string> label_display;
  std::optional<std::string> orientation;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("clickable", &Settings::clickable),
      common::json::Field("labelDisplay", &Settings::label_display),
      common::json::Field("orientation", &Settings::orientation),
  };
};

class Wizard : public component::Renderer {
 public:
  std::vector<Entry> entries;  // null when the list has no visible entry
  Settings settings;

  // Errors of the repository (a NULL clickable flag or static id included)
  // and of the list (a wizard without a list: its "no rows") unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("wizard", &Wizard::entries, common::json::kNullIfEmpty),
      common::json::Field("settings", &Wizard::settings),
  };
};

std::unique_ptr<component::Renderer> NewWizard();

}  // namespace muro::region::wizard
