// Entry of the builder server: reads the command line and config.json,
// loads the authentication configuration, opens the repository pool,
// prepares the Git environment and work tree, opens and registers the data
// sources, builds the router, serves HTTP and stops gracefully on SIGINT or
// SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <malloc.h>

#include "common/config/setting.h"
#include "common/http/message.h"
#include "common/http/router.h"
#include "common/http/serve.h"
#include "common/http/server.h"
#include "common/log/log.h"
#include "common/pg/pool.h"
#include "dorv/cmd/env.h"
#include "dorv/cmd/flags.h"
#include "dorv/cmd/steps.h"
#include "dorv/init/config/config.h"
#include "dorv/init/db/db.h"
#include "dorv/init/ds/registry.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/internal/sign_in.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/services/oidc.h"
#include "dorv/pkg/services/users.h"

// Predefined by the flag library that comes with glog.
DECLARE_bool(version);

namespace {

// The most freed memory at the top of an allocator's heap that it keeps,
// and the smallest allocation that gets pages of its own.
constexpr int kKeptFreeMemory = 32 << 20;

std::string WorkingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
  using common::log::Fatal;
  using common::log::Print;

  auto line = dorv::cmd::ParseCommandLine(argc, argv);
  if (!line) {
    if (!line.error().Is(dorv::cmd::ErrHelp())) std::fprintf(stderr, "%s\n", line.error().text().c_str());
    std::fputs(dorv::cmd::kUsage, stderr);
    return 2;
  }
  FLAGS_version = line->version;
  if (FLAGS_version) {
    std::printf("VERSION: %s\nBUILD TIME: %s\n", DORV_VERSION, DORV_BUILD_TIME);
    return 0;
  }
  dorv::cmd::ApplyLoggerOptions(*line, WorkingDirectory());
  google::InitGoogleLogging("dorv");

  // Freed memory stays with the allocator for the next request instead of
  // going back to the system, in one heap that every handler thread shares
  // (the threads take requests in turn, and each would warm a heap of its
  // own): a versioning status over a large work tree allocates and frees
  // tens of megabytes, and taking fresh pages from the system again for each
  // request cost more than the rest of its own work.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  mallopt(M_MMAP_THRESHOLD, kKeptFreeMemory);

  // Before any thread starts: they all inherit the blocked stop signals.
  const sigset_t signals = common::http::BlockStopSignals();

  if (auto secure = common::config::BoolSetting(dorv::services::internal::kCookieSecureVar); !secure) {
    Fatal(secure.error().text());
  }

  auto conf = dorv::config::ParseConfig("config.json");
  if (!conf) Fatal(conf.error().text());

  // The server's world; it outlives the router and the server below.
  dorv::Runtime runtime;
  if (auto st = dorv::cmd::InitAuth("auth_config.json", runtime); !st) Fatal(st.error().text());
  if (auto st = dorv::services::InitOidc(runtime); !st) Fatal(st.error().text());

  auto repository = dorv::db::OpenPostgresqlDB(dorv::db::Config::FromSettings(conf->dorv, /*repository=*/true));
  if (!repository) Fatal(repository.error().text());
  runtime.repository = std::move(*repository);
  if (auto st = dorv::services::BootstrapAdmin(runtime); !st) Fatal(st.error().text());

  dorv::cmd::InitProductionEnv();
  if (auto st = dorv::cmd::OpenRepo(conf->git, runtime); !st) Print(st.error().text());

  Print("DORV database connection tested successfully");
  Print("Reading data sources from dorv");
  runtime.sources = std::make_shared<dorv::ds::Sources>();
  for (const auto& entry : conf->datasources) {
    auto source = dorv::db::Open(dorv::db::Config::FromSettings(entry));
    if (!source) Fatal(source.error().text());
    if (auto st = runtime.sources->AddSource(*runtime.repository, std::move(*source), entry.name, entry.db_type);
        !st) {
      Fatal(st.error().text());
    }
  }

  auto router = dorv::services::APIMux(&runtime);
  if (!router) Fatal(router.error().text());

  common::http::Server server(":" + conf->app.port, **router);
  if (auto st = server.Listen(); !st) Fatal("server error: " + st.error().text());

  common::http::ServeUntilSignalled(server, signals);
}
