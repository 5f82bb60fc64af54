// The repository statements of the property dictionary.
#pragma once

#include <string_view>

namespace dorv::settings {

// Every component type.
inline constexpr std::string_view kSelectComponents = "SELECT c.id, c.name, c.display_sequence FROM ds.t_components c";

// The conditions of the component properties, by component-property id.
inline constexpr std::string_view kSelectDependencies =
    "select d.id_comp_prop, p.name, d.condition_type, d.expression, d.has_to_exist \n\t\tfrom ds.t_comp_prop_dep d, "
    "ds.t_properties p where d.depending_on_prop_id = p.id";

// The properties of every component type, in display order per type.
inline constexpr std::string_view kSelectComponentProps =
    "SELECT p.id, cp.name cmp_name,pr.name pr_name,p.display_seq,p.is_required,\n\t\tp.is_read_only,p.default_value, "
    "p.parent_id FROM ds.t_component_props p, ds.t_components cp, ds.t_properties pr\n\t\twhere cp.id = p.id_component "
    "and pr.id = p.id_property order by p.id_component,p.display_seq";

// The properties with prompt and help text in the language $1 (NULL: untranslated).
inline constexpr std::string_view kSelectProperties =
    "SELECT p.name,COALESCE(t.message_text,p.prompt) "
    "promt,\n\t\tp.prop_type,coalesce(t2.message_text,p.help_text),p.lov_type,p.lov_source,p.display_group_id::VARCHAR,"
    " p.max_length\t\t\n\t\tFROM ds.t_properties p \n\t\tLEFT OUTER JOIN ds.t_lang_text t ON (t.text_code = p.prompt "
    "and t.lang_code = $1)\n\t\tLEFT OUTER JOIN ds.t_lang_text t2 ON (t2.text_code = p.help_text and t2.lang_code = "
    "$1)";

// The static value lists, texts in the language $1.
inline constexpr std::string_view kSelectStaticLists =
    "select coalesce(t.message_text,v.display_value) display_value, v.return_value, p.name \n\t\tfrom "
    "ds.t_propertie_lov_values v inner join ds.t_properties p on v.id_property = p.id\n\t\tleft outer join "
    "ds.t_lang_text t on (v.display_value = t.text_code and t.lang_code = $1) order by v.display_sequence";

// The region types, names in the language $1.
inline constexpr std::string_view kSelectRegionTypes =
    "SELECT s.code_type, coalesce(l.message_text,s.type_name) \n\t    FROM dict.t_region_types s\n\t    left outer "
    "join ds.t_lang_text l on (s.lang_code = l.text_code and l.lang_code = $1)\n\t\torder by "
    "coalesce(l.message_text,s.type_name)";

// The display groups that have a title in the language $1.
inline constexpr std::string_view kSelectDisplayGroups =
    "SELECT g.id::varchar, g.name, l.message_text FROM ds.t_display_groups g, ds.t_lang_text l\n\t\twhere g.title = "
    "l.text_code and l.lang_code = $1 order by id";

// The event types of dynamic actions, keyed by the lower-cased event type.
inline constexpr std::string_view kSelectEventTypes = "SELECT name, display, lower(event_type) FROM dict.t_event_types";

// Dynamic list sources run in a read-only transaction that is rolled back.
inline constexpr std::string_view kReadOnly = "set transaction read only";

}  // namespace dorv::settings
