/*
 * Builds the element list of a form region from its items and buttons. Items are read and prepared
 * first, the buttons that belong to them are attached, and only then are the hidden items dropped
 * and the form's own buttons added. The merged list is sorted and handed to the grid layout, which
 * reads and sets widths through ElementTraits.
 */
#include "muro/pkg/region/form/form.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "muro/pkg/button/button.h"
#include "muro/pkg/component/grid.h"
#include "muro/pkg/item/item.h"

namespace muro::region::form {

using component::FormElement;
namespace {

constexpr const char* kHidden = "HIDDEN";

// Lets the generic row layout work on shared FormElements. SetWidth changes the element itself, so
// a width shared out by the layout is the one later written to JSON.
struct ElementTraits {
  int64_t Width(const std::shared_ptr<FormElement>& e) const { return e->GetColumn(); }
  bool IsAuto(const std::shared_ptr<FormElement>& e) const { return e->IsAuto(); }
  bool NewRow(const std::shared_ptr<FormElement>& e) const { return e->IsNewRow(); }
  std::string Name(const std::shared_ptr<FormElement>& e) const { return e->GetName(); }
  void SetWidth(std::shared_ptr<FormElement>& e, int64_t w) const { e->SetColumn(static_cast<int>(w)); }
  std::shared_ptr<FormElement> Filler(int64_t w) const {
    return std::make_shared<Placeholder>(static_cast<int>(w));
  }
};

}  // namespace

common::Status Form::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                            common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(std::vector<item::Item> read, item::GetRegionItems(rq, session, xdb, region_id));
  std::vector<std::shared_ptr<item::Item>> fields;
  fields.reserve(read.size());
  for (item::Item& it : read) {
    // These steps may write to the session and run for hidden items as well, so they must stay
    // ahead of the filter on type.
    RETURN_IF_ERROR(it.CheckReadOnly(rq, session));
    RETURN_IF_ERROR(it.SetDefaultValue(rq, session));
    RETURN_IF_ERROR(it.GetLov(rq, session));
    fields.push_back(std::make_shared<item::Item>(std::move(it)));
  }

  const std::optional<std::string> owner = region_id;
  ASSIGN_OR_RETURN(std::vector<button::Button> item_buttons,
                   button::GetButtons(rq, session, button::kLocationItem, xdb, owner));
  for (button::Button& b : item_buttons) {
    // Attached before the hidden items are left out, so a button of a
    // hidden item goes with it; a button whose item is not shown is lost.
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const std::shared_ptr<item::Item>& f) { return b.item_id == f->id; });
    if (it != fields.end()) (*it)->buttons.push_back(std::make_shared<button::Button>(std::move(b)));
  }

  items.clear();
  for (std::shared_ptr<item::Item>& f : fields) {
    // The move leaves null pointers in fields, so fields must not be used after this loop.
    if (f->type != kHidden) items.push_back(std::move(f));
  }
  ASSIGN_OR_RETURN(std::vector<button::Button> form_buttons,
                   button::GetButtons(rq, session, button::kLocationForm, xdb, owner));
  for (button::Button& b : form_buttons) items.push_back(std::make_shared<button::Button>(std::move(b)));

  // Stable, so elements of equal sequence keep the order in which they were added: items first,
  // then form buttons.
  std::stable_sort(items.begin(), items.end(),
                   [](const std::shared_ptr<FormElement>& a, const std::shared_ptr<FormElement>& b) {
                     return a->GetSequence() < b->GetSequence();
                   });
  // For widths 4, automatic, automatic and then 6 on a new row, the automatic ones share 12 - 4 =
  // 8 and get 4 each, and the second row is completed by a Placeholder of 6.
  ASSIGN_OR_RETURN(items, component::LayOutRows(std::move(items), ElementTraits{}));
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewForm() { return std::make_unique<Form>(); }

}  // namespace muro::region::form
