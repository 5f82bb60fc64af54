// The common error answer of the handlers: rolls back the request's
// data-source transactions, then answers the error with the given status,
// or with 500 when the rollback itself failed (its error is not shown).
//
// Thread-safety: called on the request's thread.
#pragma once

#include "common/base/context.h"
#include "common/base/error.h"

namespace common::http {
struct Response;
}
namespace muro::ds {
class TxMap;
}

namespace muro::service {

void HandleError(const common::Context& ctx, const ds::TxMap& txs, const common::Error& e,
                 common::http::Response& resp, int status);

}  // namespace muro::service
