// The header of a component script file: the comment lines with which every
// exported script begins ("-- DORV_VERSION:", "-- NAME:", "-- ID:",
// "-- TYPE:" and maybe "-- SUBTYPE:"), read from files that come from the
// Git remote as well as from the builder's own export.
//
// Thread-safety: plain functions.
//
//   ASSIGN_OR_RETURN(SqlHeader h, InitHeader(script));
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "common/base/error.h"
#include "common/json/json.h"

namespace dorv::services {

// The parsed header of a script.
struct SqlHeader {
  std::string dorv_version;
  std::string name;
  std::string id;
  std::string type;
  std::string subtype;  // empty without a SUBTYPE line
};

struct ComponentData {
  std::string id;
  std::string name;
  std::string type;       // the subtype code
  std::string editor;     // who changed the component last
  std::string edit_time;  // 'dd.mm.yyyy hh24:mi:ss'

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &ComponentData::id),
      common::json::Field("name", &ComponentData::name),
      common::json::Field("type", &ComponentData::type),
      common::json::Field("editor", &ComponentData::editor),
      common::json::Field("edit_time", &ComponentData::edit_time),
  };
};

struct RepoFileData {
  std::string component;  // the type code
  ComponentData data;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("component", &RepoFileData::component),
      common::json::Field("data", &RepoFileData::data),
  };
};

// The first match of the header expression anywhere in `script`; none:
// "file has incorrect header format".
common::Result<SqlHeader> InitHeader(std::string_view script);

// The file data of a script's header; editor and edit time stay empty.
common::Result<RepoFileData> GetRepoFileDataFromHeader(std::string_view script);

}  // namespace dorv::services
