// The application settings (app.t_settings: key and value text) and the
// application items (item.t_global_items) as the builder edits them. Every
// operation runs on the given executor (the repository pool) with the
// caller's context.
//
// The set of setting keys is the repository's: ChangeSettings only changes
// the values of existing keys, all in one batch, so either every update is
// applied or none. An unknown item reads as the empty record; updating or
// deleting one changes nothing.
//
// Thread-safety: plain functions over a thread-safe pool.
//
//   ASSIGN_OR_RETURN(app::Settings s, app::GetSettings(ctx, pool));
//   s["APP_NAME"] = "Orders";
//   RETURN_IF_ERROR(app::ChangeSettings(ctx, pool, s));
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "dorv/pkg/qip/qip.h"

namespace common::pg {
class Executor;
}

namespace dorv::app {

// Key to value; a NULL value reads as "".
using Settings = std::map<std::string, std::string>;

struct Item {
  std::string id = {};
  std::string name = {};
  bool temp = false;
  bool built_in = false;  // read only
  std::optional<std::string> comment = {};

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &Item::id),
      common::json::Field("name", &Item::name),
      common::json::Field("isTemp", &Item::temp),
      common::json::Field("builtIn", &Item::built_in),
      common::json::Field("comment", &Item::comment),
  };
};

common::Result<Settings> GetSettings(const common::Context& ctx, common::pg::Executor& db);
common::Status ChangeSettings(const common::Context& ctx, common::pg::Executor& db, const Settings& settings);

// The items without their comments.
common::Result<std::vector<Item>> GetItems(const common::Context& ctx, common::pg::Executor& db);
common::Result<Item> GetItem(const common::Context& ctx, common::pg::Executor& db, std::string_view id);
// Neither the record's id nor its built-in flag is passed.
common::Status CreateItem(const common::Context& ctx, common::pg::Executor& db, const Item& item,
                          std::string_view user_name);
common::Status UpdateItem(const common::Context& ctx, common::pg::Executor& db, const Item& item,
                          std::string_view user_name);
common::Status DeleteItem(const common::Context& ctx, common::pg::Executor& db, std::string_view id);

// The composed statements, for the tests.
qip::Statement UpdateSettingStatement(std::string_view key, std::string_view value);
qip::Statement UpdateItemStatement(const Item& item, std::string_view user_name);
qip::Statement DeleteItemStatement(std::string_view id);

}  // namespace dorv::app
