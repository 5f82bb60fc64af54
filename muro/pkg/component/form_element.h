// What can stand in a row of a form region: page items, buttons of the
// location "FORM" and the placeholders that complete short rows. The form
// lays its elements out on 12 columns through this interface and writes
// each one as its own JSON record.
//
// Widths: GetColumn is the element's column span (0 when it has none);
// IsAuto is true when that span is 0 or absent, and the layout then gives
// the element its share with SetColumn, after which the span is a present
// number. GetName names the element in the layout's error (an item's name,
// a button's label, empty for a placeholder).
//
// Header only, so that the item and button packages implement it without
// linking the form renderer; it stands beside the region components
// because the form is one.
//
// Thread-safety: elements belong to the request that reads them.
//
//   struct Item : component::FormElement {
//     std::optional<int32_t> column;
//     int GetColumn() const override { return column.value_or(0); }
//     void SetColumn(int width) override { column = width; }
//     void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }
//     ...
//   };
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace common::json {
class Writer;
}

namespace muro::component {

class FormElement {
 public:
  virtual ~FormElement() = default;

  virtual int GetColumn() const = 0;
  virtual std::string GetName() const = 0;
  virtual int GetSequence() const = 0;
  virtual bool IsAuto() const = 0;
  virtual bool IsNewRow() const = 0;
  virtual void SetColumn(int width) = 0;

  // The element's own JSON record. A record with kJsonFields implements it
  // as `common::json::Write(w, *this)` (common/json/json.h).
  virtual void WriteJson(common::json::Writer& w) const = 0;

 protected:
  FormElement() = default;
  FormElement(const FormElement&) = default;
  FormElement& operator=(const FormElement&) = default;
  FormElement(FormElement&&) = default;
  FormElement& operator=(FormElement&&) = default;
};

// The elements of a form, shared with the records they come from.
using FormElements = std::vector<std::shared_ptr<FormElement>>;

}  // namespace muro::component
