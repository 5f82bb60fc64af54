// The registry of the application's data sources: the pools opened at
// start-up for the "datasources" entries of config.json, each with the
// initialisation and cleanup procedures of its row in app.t_data_sources,
// keyed by that row's id. One registry belongs to one server (its Runtime);
// the request's TxMap begins its transactions on the registry's pools.
//
// Thread-safety: AddSource is called during start-up only, before any
// request runs; afterwards the registry is only read, from any thread,
// without locking.
//
//   ASSIGN_OR_RETURN(auto pool, common::datasource::Open("postgres", conn_string, options));
//   RETURN_IF_ERROR(sources.AddSource(repository, std::move(pool), "main", "postgresql"));
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/datasource/datasource.h"

namespace common::pg {
class Pool;
}

namespace muro::ds {

// One registered data source.
struct DataSource {
  int id = 0;          // id of the app.t_data_sources row
  std::string name;    // its source_name
  // Code run at the start of every transaction (init_proc); none when unset.
  std::optional<std::string> init_proc;
  std::vector<std::string> init_input;   // session value names bound as its arguments, in order
  std::vector<std::string> init_output;  // session value names receiving its result columns, in order
  // Code run in every transaction just before its commit (cleanup_proc).
  std::optional<std::string> clean_proc;
  std::vector<std::string> clean_input;
  std::vector<std::string> clean_output;
  std::string db_type;  // "postgresql" or "oracle", as config.json says
  std::shared_ptr<common::datasource::Pool> pool;
};

class Sources {
 public:
  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // Reads the row of app.t_data_sources named `name` on the repository pool
  // (no deadline) and registers `pool` under the row's id, replacing an
  // entry with the same id. Logs "Data source NAME with id ID loaded". No
  // row gives "Data source NAME not found in config. Please define
  // connection options and try again."; any other failure is returned as it
  // is.
  common::Status AddSource(common::pg::Pool& repository, std::shared_ptr<common::datasource::Pool> pool,
                           std::string_view name, std::string_view db_type);

  // The registered data source with this id, or null.
  std::shared_ptr<const DataSource> FindSource(int id) const;

 private:
  std::map<int, std::shared_ptr<const DataSource>> sources_;
};

}  // namespace muro::ds
