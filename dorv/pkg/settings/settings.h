// The property dictionary: what each component type has for properties, how
// each property is prompted, typed, grouped and constrained and which values
// it offers, read from the repository in the acting user's language. The
// builder's client drives its property editors from it.
//
// Nothing is cached: every call reads the whole dictionary anew.
//
// Thread-safety: a plain function on the shared repository pool.
//
//   ASSIGN_OR_RETURN(Builder dict, Get(ctx, *runtime.repository, user_lang));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"

namespace common::pg {
class Pool;
}

namespace dorv::settings {

struct List {
  std::string display;
  std::string value;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("display", &List::display),
      common::json::Field("value", &List::value),
  };
};

struct DisplayGroup {
  std::string name;
  std::string title;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &DisplayGroup::name),
      common::json::Field("title", &DisplayGroup::title),
  };
};

// A condition under which a component property is offered.
struct Dependency {
  std::string property;  // the property depended on
  std::string type;      // the condition type
  std::optional<std::string> expression;
  bool has_to_exist = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("property", &Dependency::property),
      common::json::Field("type", &Dependency::type),
      common::json::Field("expression", &Dependency::expression),
      common::json::Field("hasToExist", &Dependency::has_to_exist),
  };
};

struct ComponentProperties {
  int64_t id = 0;
  std::vector<Dependency> depending_on;  // null when none
  std::string property;
  int64_t display_seq = 0;
  std::optional<std::string> default_value;
  bool is_required = false;
  bool is_read_only = false;
  std::optional<int64_t> parent_id;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &ComponentProperties::id),
      common::json::Field("dependingOn", &ComponentProperties::depending_on, common::json::kNullIfEmpty),
      common::json::Field("property", &ComponentProperties::property),
      common::json::Field("displaySeq", &ComponentProperties::display_seq),
      common::json::Field("defaultValue", &ComponentProperties::default_value),
      common::json::Field("isRequired", &ComponentProperties::is_required),
      common::json::Field("isReadOnly", &ComponentProperties::is_read_only),
      common::json::Field("parentID", &ComponentProperties::parent_id),
  };
};

struct Component {
  int64_t display_seq = 0;
  std::vector<ComponentProperties> properties;  // null when none

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("displaySeq", &Component::display_seq),
      common::json::Field("properties", &Component::properties, common::json::kNullIfEmpty),
  };
};

struct Property {
  std::string prompt;
  std::string type;
  std::optional<std::string> help_text;
  std::optional<std::string> display_group_id;
  std::vector<List> list;  // left out when empty
  std::optional<int64_t> max_length;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("prompt", &Property::prompt),
      common::json::Field("type", &Property::type),
      common::json::Field("helpText", &Property::help_text),
      common::json::Field("displayGroupID", &Property::display_group_id),
      common::json::Field("list", &Property::list, common::json::kOmitEmpty),
      common::json::Field("maxLength", &Property::max_length),
  };
};

// The whole dictionary.
struct Builder {
  std::map<std::string, Component> component_types;
  std::map<std::string, Property> properties;
  std::vector<List> region_types;
  std::map<std::string, DisplayGroup> display_groups;    // by id as text
  std::map<std::string, std::vector<List>> event_types;  // by lower-cased event type

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("componentTypes", &Builder::component_types),
      common::json::Field("properties", &Builder::properties),
      common::json::Field("regionTypes", &Builder::region_types),
      common::json::Field("displayGroups", &Builder::display_groups),
      common::json::Field("eventTypes", &Builder::event_types),
  };
};

// Reads the dictionary with its texts in `lang` (none: the untranslated
// texts, and no display groups). A property whose list type is "DYNAMIC"
// gets, after its static values, the rows of its list source, a query run
// on the repository in a read-only transaction that is rolled back; its
// first column is shown, its second is the value. A source with fewer than
// two columns fails, naming the property. The first failing query ends the
// call with its error.
common::Result<Builder> Get(const common::Context& ctx, common::pg::Pool& repository,
                            const std::optional<std::string>& lang);

}  // namespace dorv::settings
