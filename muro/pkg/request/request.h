// What one request of the runtime carries besides its HTTP message: its
// context (deadline, cancellation), its diagnostic record, its data-source
// transactions, for page requests the authorization answers cached for this
// request, and the server's Runtime (runtime.h). The handlers make one at the start and pass it down as the
// first argument of every operation that works for the request.
//
// Thread-safety: belongs to the request's thread; the parallel commit tasks
// see only the transaction map and the session.
//
//   muro::diag::Diagnostic diag(xdb);
//   muro::ds::TxMap txs(runtime->sources.get());
//   muro::AuthzPageCache authz;
//   muro::RequestScope rq{req.context, &diag, &txs, &authz, nullptr, runtime};
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/base/context.h"
#include "muro/pkg/request/runtime.h"

namespace common::pg {
class ReadView;
}

namespace muro {

namespace diag {
class Diagnostic;
}
namespace ds {
class TxMap;
}

// Authorization answers of the caching mode "ONCE_PER_PAGE", by cache key.
using AuthzPageCache = std::map<std::string, bool>;

// Whether the page of each page number that links lead to is protected,
// by page number; nullopt for a page that cannot be read.
using LinkPageCache = std::map<std::string, std::optional<bool>, std::less<>>;

// The application settings by key, a blank value as nullopt.
using AppSettings = std::map<std::string, std::optional<std::string>>;

struct RequestScope {
  common::Context ctx = common::Context::Background();
  diag::Diagnostic* diag = nullptr;  // null: nothing is written
  ds::TxMap* txs = nullptr;          // every handler that opens a repository transaction sets it
  AuthzPageCache* authz = nullptr;   // page requests only
  // The settings the request has read in its repository transaction; when
  // set, single settings are taken from here instead of another query.
  const AppSettings* settings = nullptr;
  // The server's registries; null in code that needs none of them.
  const Runtime* runtime = nullptr;
  // The marker "procType": "action" while an AJAX action looks up and
  // renders a region; empty otherwise. The chart region reads it.
  std::string proc_type = {};
  // The request's reads of page metadata through the server's cache
  // (meta.h); null: straight from the database.
  common::pg::ReadView* meta = nullptr;
  // The pages the request's links lead to, as the link signing read them
  // (subs.h), so that a region's rows of links read each page once; null:
  // once per text.
  LinkPageCache* link_pages = nullptr;
};

}  // namespace muro
