// What the builder server holds for all its requests: the repository pool
// and the registry of the application's data sources. main() fills one
// Runtime during start-up and hands it to the router; nothing of it is
// process-wide, so one process (a test) may hold several servers side by
// side. The packages that build further start-up state (the role and scheme
// tables, the Git work tree) add their parts here.
//
// The parts are shared pointers to types of their own packages, so that
// this header names them without depending on those packages; a part left
// null is empty.
//
// Thread-safety: filled before the server serves, then only read.
//
//   dorv::Runtime runtime;
//   ASSIGN_OR_RETURN(runtime.repository, dorv::db::OpenPostgresqlDB(repo));
//   runtime.sources = std::make_shared<dorv::ds::Sources>();
//   RETURN_IF_ERROR(runtime.sources->AddSource(*runtime.repository, std::move(db), "main", "postgresql"));
#pragma once

#include <memory>

namespace common::pg {
class Pool;
}
namespace common::oidc {
class RelyingParty;
class TokenCipher;
class TokenUpkeep;
}  // namespace common::oidc

namespace dorv {

namespace ds {
class Sources;
}
namespace auth {
struct Auth;
}
namespace zgit {
class State;
}

struct Runtime {
  // The metadata repository; every repository operation uses it.
  std::shared_ptr<common::pg::Pool> repository;
  std::shared_ptr<ds::Sources> sources;
  // The role table and the sign-in schemes.
  std::shared_ptr<const auth::Auth> auth;
  // The Git work tree of the versioning routes; null: none, they refuse.
  std::shared_ptr<zgit::State> git;
  // The OpenID Connect relying party, the sealing of the stored tokens (null
  // without a key) and the background token tasks, which the runtime joins
  // when it goes (declared last, so it goes first).
  std::shared_ptr<common::oidc::RelyingParty> oidc;
  std::shared_ptr<const common::oidc::TokenCipher> token_cipher;
  std::shared_ptr<common::oidc::TokenUpkeep> upkeep;
};

}  // namespace dorv
