// The registry of the application's data sources: the pools opened at
// start-up for the "datasources" entries of config.json, each behind the
// check interface, keyed by the id of the app.t_data_sources row of the
// entry's name. One registry belongs to one server (its Runtime).
//
// The registry reflects config.json and app.t_data_sources as they were at
// start-up: a data source created, changed or deleted through the API later
// has no pool until the next start.
//
// Thread-safety: AddSource is called during start-up only, before any
// request runs; afterwards the registry is only read, from any thread,
// without locking.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<db::DB> source, db::Open(db::Config::FromSettings(entry)));
//   RETURN_IF_ERROR(sources.AddSource(*runtime.repository, std::move(source), entry.name, entry.db_type));
//   if (auto pool = sources.Find(id)) RETURN_IF_ERROR(pool->CheckState(ctx));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "dorv/init/db/db.h"

namespace common::pg {
class Pool;
}

namespace dorv::ds {

// One registered data source: its check interface, whose operations it
// offers by forwarding, and the entry's database type.
class Pool final : public db::DB {
 public:
  Pool(std::shared_ptr<db::DB> db, std::string type) : db_(std::move(db)), type_(std::move(type)) {}

  const std::string& type() const { return type_; }  // "postgresql" or "oracle", as config.json says

  common::Status CheckState(const common::Context& ctx) override { return db_->CheckState(ctx); }
  common::Result<std::string> ExecBlockString(const common::Context& ctx, std::string_view code) override {
    return db_->ExecBlockString(ctx, code);
  }
  common::Status ParseAuthFunc(const common::Context& ctx, std::string_view code) override {
    return db_->ParseAuthFunc(ctx, code);
  }
  common::Status ParseBlock(const common::Context& ctx, std::string_view code) override {
    return db_->ParseBlock(ctx, code);
  }
  common::Status ParseBlockBool(const common::Context& ctx, std::string_view code) override {
    return db_->ParseBlockBool(ctx, code);
  }
  common::Status ParseFuncString(const common::Context& ctx, std::string_view code) override {
    return db_->ParseFuncString(ctx, code);
  }
  common::Result<std::vector<db::Column>> ParseSql(const common::Context& ctx, std::string_view query) override {
    return db_->ParseSql(ctx, query);
  }
  common::Status ParseSqlBool(const common::Context& ctx, std::string_view expression) override {
    return db_->ParseSqlBool(ctx, expression);
  }

 private:
  std::shared_ptr<db::DB> db_;
  std::string type_;
};

class Sources {
 public:
  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // Reads the id of the app.t_data_sources row named `name` on the
  // repository pool (no deadline) and registers `db` with `type` under it,
  // replacing an earlier entry with the same id. Logs "Data source NAME with
  // id ID loaded". No row gives "Data source NAME not found in config.
  // Please define connection options and try again."; any other failure is
  // returned as it is.
  common::Status AddSource(common::pg::Pool& repository, std::shared_ptr<db::DB> db, std::string_view name,
                           std::string_view type);

  // The data source registered under `id`, or null. Callers word the
  // absence themselves.
  std::shared_ptr<Pool> Find(int64_t id) const;

  size_t size() const { return sources_.size(); }

 private:
  std::map<int64_t, std::shared_ptr<Pool>> sources_;
};

}  // namespace dorv::ds
