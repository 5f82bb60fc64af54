// Buttons of regions. A button stands at one of three locations of its
// region: "REGION" (shown with the region), "ITEM" (next to one item of a
// form region) or "FORM" (placed among the items of a form region, where it
// is a form element of its own). GetButtons reads the buttons of one region
// at one location that the session may see, with their texts and links
// substituted and the menus of drop-down buttons built from their
// navigation lists.
//
// Thread-safety: runs on the request's thread, in the request's repository
// transaction and data-source transactions.
//
//   ASSIGN_OR_RETURN(std::vector<button::Button> buttons,
//                    button::GetButtons(rq, session, button::kLocationRegion, tx, region.id));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/component/form_element.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/list/list.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
}
namespace muro::session {
class Session;
}

namespace muro::button {

// Locations.
inline constexpr const char* kLocationRegion = "REGION";
inline constexpr const char* kLocationItem = "ITEM";
inline constexpr const char* kLocationForm = "FORM";

// The one action this unit acts on: a button with a menu.
inline constexpr const char* kActionDropdown = "DROPDOWN";

// How the browser opens a button's link; written as stored.
struct LinkAttributes {
  std::optional<std::string> css_class;
  std::optional<std::string> title;
  std::optional<std::string> target;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("class", &LinkAttributes::css_class),
      common::json::Field("title", &LinkAttributes::title),
      common::json::Field("target", &LinkAttributes::target),
  };
};

// One button (a row of button.v_buttons), also the record sent to the
// browser. Absent texts, numbers and booleans are written as null, `list`
// too when the button has no menu; `type` is always "BUTTON" (it tells
// buttons from items among the elements of a form) and `attributes` always
// an object. The fields after `set_loading` are not written.
class Button : public component::FormElement {
 public:
  std::string button_id;                 // the button's uuid, lower-case 8-4-4-4-12
  std::optional<std::string> alias;      // the label; substituted in mode "HTML"
  std::optional<std::string> href;       // substituted in mode "HREF"
  std::optional<std::string> request;    // the static id: a submit by the button carries it as REQUEST
  std::optional<std::string> position;   // placement hint for the browser
  std::optional<std::string> css_class;  // substituted in mode "HREF"
  std::vector<list::ListItem> list;      // the menu of a drop-down button
  std::optional<int32_t> column;         // width in a form row; 0 or absent: automatic
  std::string type = "BUTTON";
  LinkAttributes link_atr;
  std::optional<bool> skip_vals;
  std::optional<bool> set_loading;

  std::optional<std::string> item_id;  // the item of an "ITEM" button
  std::optional<int32_t> list_id;      // the navigation list of a drop-down button
  std::optional<std::string> action;   // "DROPDOWN", "SUBMIT", "DYNAMIC", ...
  std::optional<bool> new_row;         // starts a new form row
  std::optional<int32_t> sequence;
  int32_t source_id = 0;               // data source of the display condition
  std::optional<int64_t> auth_id;      // authorization scheme (component kind "BUTTON")
  condition::Condition condition;      // display condition

  // The form layout; the button's name is its label.
  int GetColumn() const override { return column.value_or(0); }
  std::string GetName() const override { return alias.value_or(""); }
  int GetSequence() const override { return sequence.value_or(0); }
  bool IsAuto() const override { return column.value_or(0) == 0; }
  bool IsNewRow() const override { return new_row.value_or(false); }
  void SetColumn(int width) override { column = width; }
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("buttonID", &Button::button_id),
      common::json::Field("text", &Button::alias),
      common::json::Field("href", &Button::href),
      common::json::Field("request", &Button::request),
      common::json::Field("position", &Button::position),
      common::json::Field("class", &Button::css_class),
      common::json::Field("list", &Button::list, common::json::kNullIfEmpty),
      common::json::Field("col", &Button::column),
      common::json::Field("type", &Button::type),
      common::json::Field("attributes", &Button::link_atr),
      common::json::Field("skipValidations", &Button::skip_vals),
      common::json::Field("setLoading", &Button::set_loading),
  };
};

// The buttons of region `region_id` at `location` that the session may see,
// in `sequence` order; none for an absent region id (a layout filler). A
// button is left out, without a message, when its authorization scheme
// refuses it or its display condition (run in the request's transaction on
// the button's data source, which is opened also when the condition has no
// type) fails. A kept drop-down button with a list id gets its menu
// (anchor "#" and the button id). Errors of the repository, the schemes,
// the conditions and the lists are returned unchanged, and no buttons.
common::Result<std::vector<Button>> GetButtons(const RequestScope& rq, session::Session& session,
                                               std::string_view location, common::pg::Executor& xdb,
                                               const std::optional<std::string>& region_id);

}  // namespace muro::button
