// What one server holds for all its requests: the registry of the
// application's data sources, the region kinds it renders, the units
// plugged in at start-up, the session-expiry task and the authentication
// schemes of auth_config.json. main() makes one Runtime and hands it to the
// handlers; each request reaches it through RequestScope::runtime. Nothing
// of it is process-wide, so one process (a test) may hold several servers
// side by side.
//
// The parts are shared pointers to types of their own packages, so that
// this header names them without depending on those packages; a part left
// null is empty (no data source, no region kind, no plugged-in unit, no
// task, no authentication scheme).
//
// Every plug-in point is a table `Plugins` of one package (process::Plugins,
// auth::Plugins, ...). A unit goes in through that package's
// `Install...(Runtime&, ...)`, which makes the table when the Runtime has
// none; main.cpp installs them all in one place.
//
// Thread-safety: filled before the server serves, then only read.
//
//   muro::Runtime runtime;
//   runtime.sources = std::make_shared<muro::ds::Sources>();
//   RETURN_IF_ERROR(runtime.sources->AddSource(*xdb, std::move(pool), "main", "postgresql"));
//   runtime.kinds = std::make_shared<muro::component::Kinds>();
//   RETURN_IF_ERROR(muro::RegisterKinds(*runtime.kinds));
//   muro::auth::InstallLdap(runtime);
#pragma once

#include <memory>

namespace common::auth {
struct AuthSchemes;
}
namespace common::pg {
class ReadCache;
}
namespace common::oidc {
class RelyingParty;
class TokenCipher;
class TokenUpkeep;
}

namespace muro {

namespace ds {
class Sources;
}
namespace component {
class Kinds;
}
namespace process {
struct Plugins;
}
namespace session {
class Scheduler;
}
namespace auth {
class Plugins;
}
namespace validation {
struct Plugins;
}
namespace action {
struct Plugins;
}
namespace download {
struct Plugins;
}

struct Runtime {
  std::shared_ptr<ds::Sources> sources;
  std::shared_ptr<component::Kinds> kinds;
  // The REST calls and the data grid's processes and submitted rows
  // (process::InstallRestCalls, InstallGridProcesses, InstallRegionData).
  std::shared_ptr<process::Plugins> processes;
  std::shared_ptr<session::Scheduler> scheduler;
  // The sign-ins besides the custom login (auth::InstallLdap,
  // InstallKerberos, InstallOidc); null: the custom login only.
  std::shared_ptr<auth::Plugins> authenticators;
  // The data grid's validations (validation::InstallGridValidate).
  std::shared_ptr<validation::Plugins> grid_validation;
  std::shared_ptr<const common::auth::AuthSchemes> auth_schemes;
  // The OpenID Connect relying party of the sign-ins, the callback, the
  // logout and the token upkeep; null: none.
  std::shared_ptr<common::oidc::RelyingParty> oidc;
  // Seals and opens the tokens of app.t_oidc_sessions (MURO_TOKEN_KEY);
  // null: no key was set, and no OpenID Connect scheme exists.
  std::shared_ptr<const common::oidc::TokenCipher> token_cipher;
  // The data grid's and the interactive report's parts of the AJAX actions
  // (action::InstallGridActions, InstallReportActions).
  std::shared_ptr<action::Plugins> actions;
  // The data grid's and the interactive report's exports of /muro/download
  // (download::InstallGridExports, InstallReportExports).
  std::shared_ptr<download::Plugins> exports;
  // The page metadata the page requests have read, by page and metadata
  // version (common/pg/read_cache.h); null: every request reads it anew.
  std::shared_ptr<common::pg::ReadCache> meta_cache;
  // The background token tasks of the OpenID Connect sessions, joined when
  // the runtime goes, before the repository pool (declared last, so it goes
  // first); null: no task starts.
  std::shared_ptr<common::oidc::TokenUpkeep> upkeep;
};

}  // namespace muro
