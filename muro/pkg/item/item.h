// Page items: the input fields of a page, read from item.t_page_items. This
// unit reads them (kept only when the session may see them: authorization
// scheme, then display condition, then label, tooltip and placeholder
// substituted), prepares them for the browser (read-only state, default
// value, list of values) and searches an item's list of values. An item's
// value lives in the session under the item's name.
//
// Items run their conditions, lists and defaults in the request's
// transaction on the item's data source (RequestScope::txs, opened on first
// use). The list of values is the developer's query wrapped as a sub-query
// "src"; its inputs bind by dialect: on PostgreSQL one positional value per
// name of `lov_input` (NULL for an empty or missing value), on Oracle one
// named value per distinct bind of the query (the empty text for a missing
// value). A default query binds positionally in both dialects.
//
// Thread-safety: items belong to the request that reads them; every
// operation runs on the request's thread.
//
//   ASSIGN_OR_RETURN(std::vector<item::Item> items, item::GetRegionItems(rq, session, tx, region_id));
//   for (item::Item& it : items) {
//     RETURN_IF_ERROR(it.CheckReadOnly(rq, session));
//     RETURN_IF_ERROR(it.SetDefaultValue(rq, session));
//     RETURN_IF_ERROR(it.GetLov(rq, session));
//   }
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/component/form_element.h"
#include "muro/pkg/condition/condition.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
}
namespace muro::session {
class Session;
}

namespace muro::item {

// One entry of a list of values: the text shown and the value stored.
struct LOV {
  std::string display;
  std::string value;

  friend bool operator==(const LOV&, const LOV&) = default;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("display", &LOV::display),
      common::json::Field("value", &LOV::value),
  };
};

// One page item, also the record sent to the browser. Absent texts,
// numbers and booleans are written as null; `list` and `buttons` are left
// out when empty, `jsSettings` when the column is NULL and `readonly` when
// false. The fields after `trim` are not written.
class Item : public component::FormElement {
 public:
  std::string id;  // the item's uuid, lower-case 8-4-4-4-12
  std::optional<std::string> name;
  std::optional<std::string> type;  // "HIDDEN" and "AUTOCOMPLETE" matter here
  std::optional<std::string> label;
  std::optional<std::string> placeholder;
  std::optional<bool> required;
  std::optional<int32_t> column;  // width in the form's grid; 0 or absent: automatic
  std::optional<std::string> mask;
  std::vector<LOV> list;                    // filled by GetLov
  component::FormElements buttons;           // the item's buttons, attached by the form
  common::json::RawJson js_settings;        // copied verbatim; empty: NULL
  std::optional<int32_t> max_length;
  bool read_only = false;                   // set by CheckReadOnly
  std::optional<std::string> tooltip;
  std::optional<std::string> pre_text;
  std::optional<std::string> post_text;
  std::optional<std::string> css_class;
  std::optional<std::string> trim;

  std::optional<std::string> lov;       // the list-of-values query
  std::vector<std::string> lov_input;   // PostgreSQL inputs of `lov`, by position
  condition::Condition disp_cond;       // display condition
  condition::Condition read_cond;       // read-only condition
  std::optional<std::string> default_type;  // "ITEM", "STATIC" or "SQL"
  std::optional<std::string> default_val;   // the static default or the default query
  std::vector<std::string> default_input;
  std::optional<bool> new_row;
  std::optional<int32_t> sequence;
  int source_id = 0;                  // data source of conditions, list and default
  std::optional<int64_t> auth_id;     // authorization scheme (component kind "ITEM")
  std::optional<bool> is_protected;   // the page model sends a checksum with the value

  // Sets `read_only` from the read-only condition when it has a type;
  // without one it stays false.
  common::Status CheckReadOnly(const RequestScope& rq, session::Session& session);

  // Fills `list` from the list-of-values query, when the item has one: the
  // first column of each row is the display text, the second the value
  // (their text form), further columns are ignored. An "AUTOCOMPLETE" item
  // lists only the entry whose value is its current value, and nothing
  // (with no query) while it has no value. Failures of the list query are
  // wrapped as "Error rendering item NAME: cause".
  common::Status GetLov(const RequestScope& rq, session::Session& session);

  // Gives the item's session value its default when the value is empty or
  // missing and the item has a default type: "ITEM" copies the value of the
  // first name of `default_input`, "STATIC" stores `default_val`, "SQL"
  // stores the first column of the first row of the query `default_val`
  // (no row: no change). Other types do nothing.
  common::Status SetDefaultValue(const RequestScope& rq, session::Session& session);

  // The list entries whose display text contains `text`, ignoring case, at
  // most 100, in the query's order. Errors are returned unwrapped.
  common::Result<std::vector<LOV>> Search(const RequestScope& rq, session::Session& session,
                                          std::string_view text);

  // The form layout.
  int GetColumn() const override { return column.value_or(0); }
  std::string GetName() const override { return name.value_or(""); }
  int GetSequence() const override { return sequence.value_or(0); }
  bool IsAuto() const override { return column.value_or(0) == 0; }
  bool IsNewRow() const override { return new_row.value_or(false); }
  void SetColumn(int width) override { column = width; }
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &Item::name),
      common::json::Field("type", &Item::type),
      common::json::Field("label", &Item::label),
      common::json::Field("placeholder", &Item::placeholder),
      common::json::Field("required", &Item::required),
      common::json::Field("col", &Item::column),
      common::json::Field("mask", &Item::mask),
      common::json::Field("list", &Item::list, common::json::kOmitEmpty),
      common::json::Field("buttons", &Item::buttons, common::json::kOmitEmpty),
      common::json::Field("jsSettings", &Item::js_settings, common::json::kOmitEmpty),
      common::json::Field("maxlength", &Item::max_length),
      common::json::Field("readonly", &Item::read_only, common::json::kOmitEmpty),
      common::json::Field("tooltip", &Item::tooltip),
      common::json::Field("preText", &Item::pre_text),
      common::json::Field("postText", &Item::post_text),
      common::json::Field("cssClass", &Item::css_class),
      common::json::Field("trim", &Item::trim),
  };
};

// The items of region `region_id` the session may see, in `seq` order.
common::Result<std::vector<Item>> GetRegionItems(const RequestScope& rq, session::Session& session,
                                                 common::pg::Executor& xdb, std::string_view region_id);

// The items of page `page_id` that belong to no region and the session may
// see, in `seq` order.
common::Result<std::vector<Item>> GetPageHiddenItems(const RequestScope& rq, std::string_view page_id,
                                                     session::Session& session, common::pg::Executor& xdb);

// The items of page `page_id` the session may see, in `seq` order.
common::Result<std::vector<Item>> GetPageItems(const RequestScope& rq, std::string_view page_id,
                                               session::Session& session, common::pg::Executor& xdb);

// The first item of page `page_id` named `name` that the session may see;
// none (and no error) when there is no such item.
common::Result<std::optional<Item>> GetItemByName(const RequestScope& rq, std::string_view page_id,
                                                  std::string_view name, session::Session& session,
                                                  common::pg::Executor& xdb);

// Every item of page `page_id` by name, as stored: no authorization, no
// condition, no substitution. Of two items with one name, the later in
// `seq` order is kept.
common::Result<std::map<std::string, Item>> GetPageItemsSet(const RequestScope& rq, std::string_view page_id,
                                                            common::pg::Executor& xdb);

}  // namespace muro::item
