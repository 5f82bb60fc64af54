// Entry of the runtime page server: reads the command line, config.json and
// the authentication schemes of auth_config.json, opens the repository and
// data-source pools, starts the session-expiry task, builds the router,
// serves HTTP and stops gracefully on SIGINT or SIGTERM.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <string_view>

#include <fmt/format.h>

#include "common/auth/schemes.h"
#include "common/oidc/oidc.h"
#include "common/oidc/token_cipher.h"
#include "common/oidc/upkeep.h"
#include "common/config/config.h"
#include "common/config/setting.h"
#include "common/datasource/datasource.h"
#include "common/datasource/pg_driver.h"
#include "common/flags/flags.h"
#include "common/http/message.h"
#include "common/http/router.h"
#include "common/http/serve.h"
#include "common/http/server.h"
#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/pg/read_cache.h"
#include "muro/init/config/config.h"
#include "muro/init/db/db.h"
#include "muro/init/ds/registry.h"
#include "muro/kinds.h"
#include "muro/pkg/action/action.h"
#include "muro/pkg/auth/auth.h"
#include "muro/pkg/auth/ldap_authenticator.h"
#include "muro/pkg/auth/sso_authenticator.h"
#include "muro/pkg/auth/oidc_authenticator.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/process/rest/rest.h"
#include "muro/pkg/region/grid/plugin.h"
#include "muro/pkg/region/report/actions.h"
#include "muro/pkg/region/report/export.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/session/scheduler.h"
#include "muro/pkg/session/session.h"

namespace {

constexpr const char* kUsage =
    "Usage of muro:\n"
    "  -version\n"
    "    \tShow app version and exit\n";

constexpr common::flags::Option kOptions[] = {{"version", common::flags::Kind::kBool}};

// Reads -version in the forms of common/flags/flags.h. Returns false (after
// printing the parser's message and the usage) for an option that is not
// defined or a value that does not read, and after the usage alone for -h.
bool ParseFlags(int argc, char** argv, bool* version) {
  auto given = common::flags::Parse(kOptions, argc, argv);
  if (!given) {
    if (!given.error().Is(common::flags::ErrHelp())) std::fprintf(stderr, "%s\n", given.error().text().c_str());
    std::fputs(kUsage, stderr);
    return false;
  }
  for (const auto& [name, value] : *given) *version = value == "true";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using common::log::Fatal;
  using common::log::Print;

  bool version = false;
  if (!ParseFlags(argc, argv, &version)) return 2;
  if (version) {
    std::printf("Version: %s\nBuildTime: %s\n", MURO_VERSION, MURO_BUILD_TIME);
    return 0;
  }

  // Before any thread starts: they all inherit the blocked stop signals.
  const sigset_t signals = common::http::BlockStopSignals();

  auto cookie_secure = common::config::BoolSetting(muro::session::kCookieSecureVar);
  if (!cookie_secure) Fatal(cookie_secure.error().text());
  muro::session::SetCookieSecure(*cookie_secure);

  auto conf = muro::config::ParseConfig("config.json");
  if (!conf) Fatal(conf.error().text());
  auto auth_schemes = common::auth::InitConf("auth_config.json");
  if (!auth_schemes) Fatal(auth_schemes.error().text());
  // The tokens of the OpenID Connect sessions are stored sealed; the key is
  // the server's setting, never a built-in one.
  auto cipher = common::oidc::TokenCipher::ForSchemes((*auth_schemes)->oidc.size());
  if (!cipher) Fatal(cipher.error().text());

  auto xdb = muro::db::OpenXDB(common::config::Config::FromSettings(conf->dorv, /*repository=*/true));
  if (!xdb) Fatal(xdb.error().text());
  Print("DORV database connection tested successfully");

  // The server's world; it outlives the router and the server below.
  muro::Runtime runtime;
  runtime.auth_schemes = std::move(*auth_schemes);
  runtime.oidc = std::make_shared<common::oidc::RelyingParty>();
  runtime.upkeep = std::make_shared<common::oidc::TokenUpkeep>();
  if (*cipher) runtime.token_cipher = std::make_shared<const common::oidc::TokenCipher>(std::move(**cipher));
  common::datasource::RegisterPostgresDriver();
  runtime.kinds = std::make_shared<muro::component::Kinds>();
  if (auto st = muro::RegisterKinds(*runtime.kinds); !st) Fatal(st.error().text());
  Print("Reading data sources from dorv");
  runtime.sources = std::make_shared<muro::ds::Sources>();
  for (const auto& entry : conf->datasources) {
    auto pool = muro::db::Open(common::config::Config::FromSettings(entry));
    if (!pool) Fatal(pool.error().text());
    if (auto st = runtime.sources->AddSource(**xdb, std::move(*pool), entry.name, entry.db_type); !st) {
      Fatal(st.error().text());
    }
  }

  // Every unit plugged into the server, in one place.
  muro::auth::InstallLdap(runtime);
  muro::auth::InstallKerberos(runtime);
  muro::auth::InstallOidc(runtime);
  muro::action::InstallReportActions(runtime, std::make_shared<muro::region::report::Actions>());
  muro::download::InstallReportExports(runtime, std::make_shared<muro::region::report::ReportExporter>());
  muro::process::InstallRestCalls(runtime, std::make_shared<muro::process::rest::RestCallUnit>());
  muro::region::grid::InstallGrid(runtime);
  runtime.scheduler = muro::session::InitScheduler(xdb->get());
  runtime.meta_cache = std::make_shared<common::pg::ReadCache>(
      common::pg::ReadCacheOptions{.max_bytes = static_cast<size_t>(conf->app.meta_cache_mb) << 20});

  auto router = muro::service::APIMux(xdb->get(), &runtime);
  if (auto st = router->Check(); !st) Fatal(st.error().text());

  // Every page request holds a repository connection for its whole
  // transaction: workers beyond the pool's connections would only queue for
  // one, so those requests get as many as the pool has, and one per core
  // more. The requests that begin no transaction (scripts, styles, unknown
  // paths) run on workers of their own, never queued behind them; a wait
  // for a worker counts against the pool's acquire deadline.
  common::http::ServerOptions server_options;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  server_options.max_workers = static_cast<std::size_t>((*xdb)->options().max_conns) + cores;
  server_options.limited = muro::service::BeginsRepositoryTransaction;
  common::http::Server server(":" + conf->app.port, *router, server_options);
  if (auto st = server.Listen(); !st) Fatal("server error: " + st.error().text());

  common::http::ServeUntilSignalled(server, signals, std::chrono::seconds(20), [&runtime] {
    Print(fmt::format("Metadata cache at stop: {} pages, {} bytes", runtime.meta_cache->ScopeCount(),
                      runtime.meta_cache->Bytes()));
  });
}
