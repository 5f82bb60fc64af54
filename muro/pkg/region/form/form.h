// The region kind "FORM": the page items of a region and its buttons on the
// 12-column grid, one level deep.
//
// Render reads the region's visible items (item::GetRegionItems) and
// prepares each (read-only state, default value, list of values; hidden
// items too, so that their defaults reach the session), attaches each
// button of the location "ITEM" to its item, places the items that are not
// "HIDDEN" and the buttons of the location "FORM", sorts them by sequence
// and lays them out in rows (component/grid.h): automatic widths share what
// the fixed ones leave, and every row narrower than 12 columns ends in a
// Placeholder. An element that makes its row overflow fails the render,
// named by its name (an item's name, a button's label).
//
// Thread-safety: a Form belongs to the request that renders it.
//
//   ASSIGN_OR_RETURN(auto r, component::RegionComponentFactory("FORM"));
//   RETURN_IF_ERROR(r->Render(rq, region_id, session, tx));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/component/form_element.h"

namespace muro::region::form {

// The empty element that completes a row: only its width is written.
class Placeholder : public component::FormElement {
 public:
  explicit Placeholder(int column = 0) : column(column) {}

  int column;  // 1 to 11 once placed

  int GetColumn() const override { return 0; }
  std::string GetName() const override { return ""; }
  int GetSequence() const override { return 0; }
  bool IsAuto() const override { return false; }
  bool IsNewRow() const override { return false; }
  void SetColumn(int width) override { column = width; }
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("col", &Placeholder::column, common::json::kOmitEmpty),
  };
};

// The data of a form region: its elements row after row, each written as
// its own record; null when the form places nothing.
class Form : public component::Renderer {
 public:
  component::FormElements items;

  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("items", &Form::items, common::json::kNullIfEmpty),
  };
};

// A new, empty Form: the factory of the kind "FORM".
std::unique_ptr<component::Renderer> NewForm();

}  // namespace muro::region::form
