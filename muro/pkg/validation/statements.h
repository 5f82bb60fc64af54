// The repository statements of page and grid validations.
#pragma once

#include <string_view>

namespace muro::validation {

// The buttons and items of a page (page id) named by the request name
// (NULL: none) that skip validations, with what decides whether the
// session sees them: kind ("BUTTON" or "ITEM"), id, authorization scheme,
// data source and the five condition columns. An item skips validations
// only when its js_settings key skip_validations is the JSON value true;
// any other value, a text "true" or "yes" among them, reads as false and
// not as a failure.
inline constexpr std::string_view kSkipCandidates =
    "select 'BUTTON' as kind, b.id, b.id_auth, b.id_source, b.condition_type, b.condition_first, "
    "b.condition_first_input, b.condition_second, b.condition_second_input from button.t_buttons b "
    "where b.id_page = $1 and b.static_id = $2 and b.button_action in ('SUBMIT','DYNAMIC') and b.skip_validations "
    "union all "
    "select 'ITEM', i.id, i.id_auth, i.id_source, i.condition_type, i.condition_first, "
    "i.condition_first_input, i.condition_second, i.condition_second_input from item.t_page_items i "
    "where i.id_page = $1 and i.name = $2 and json_typeof(i.js_settings->'skip_validations') = 'boolean' "
    "and i.js_settings->>'skip_validations' = 'true'";

// The validations of a page (page id) for a request name (NULL: only those
// of every request), in sequence order: id, the six validator columns, the
// element a message belongs to, the five condition columns, the data source
// (the grid region's, else the validation's own), the grid region, the
// condition scope, the authorization scheme and always_execute.
inline constexpr std::string_view kPageValidations =
    "select v.id, v.validation_type, v.validation_first, v.validation_first_input, "
    "v.validation_second, v.validation_second_input, v.error_message, "
    "coalesce(v.associated_column::text,i.name) as element, v.condition_type, "
    "v.condition_first, v.condition_first_input, v.condition_second, v.condition_second_input, "
    "coalesce(s.id_source,v.id_source), v.id_region, v.condition_scope, v.id_auth, "
    "v.always_execute from page.t_page_validations v left outer join region.t_regions s on s.id "
    "= v.id_region left outer join item.t_page_items i on i.id = v.associated_item::uuid where "
    "v.id_page = $1 and (v.request_name = $2 or v.request_name is null) order by "
    "v.validation_sequence";

// The validations of a grid region (region id) in sequence order: id, the
// six validator columns, the grid column, the five condition columns, the
// region, the condition scope and the authorization scheme.
inline constexpr std::string_view kGridValidations =
    "select v.id, v.validation_type, v.validation_first, v.validation_first_input, "
    "v.validation_second, v.validation_second_input, v.error_message, v.associated_column, "
    "v.condition_type, v.condition_first, v.condition_first_input, v.condition_second, "
    "v.condition_second_input, v.id_region, v.condition_scope, v.id_auth from "
    "page.t_page_validations v where v.id_region = $1 order by v.validation_sequence";

}  // namespace muro::validation
