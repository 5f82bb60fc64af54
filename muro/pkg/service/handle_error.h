// The error answers of the handlers.
//
// HandleError rolls back the request's data-source transactions, then
// answers the error with the given status, or with 500 when the rollback
// itself failed (its error is not shown). Fail and FailAndRollBack write the
// usual "what: error" line to the request's debug log first, so that a step
// that fails reads as one call:
//
//   if (auto st = s->Commit(rq, tx); !st) return Fail(rq, resp, 500, "Error saving session state", st.error());
//
// Thread-safety: called on the request's thread.
#pragma once

#include <string_view>

#include "common/base/context.h"
#include "common/base/error.h"
#include "muro/pkg/request/request.h"

namespace common::http {
struct Response;
}
namespace muro::ds {
class TxMap;
}

namespace muro::service {

void HandleError(const common::Context& ctx, const ds::TxMap& txs, const common::Error& e,
                 common::http::Response& resp, int status);

// The error line "what: error" (at the gate of errors), then SendError's
// answer: status `status` and one ServiceError made of `e`.
void Fail(const RequestScope& rq, common::http::Response& resp, int status, std::string_view what,
          const common::Error& e);

// The same line, then HandleError's answer with the request's data-source
// transactions (rq.txs, not null).
void FailAndRollBack(const RequestScope& rq, common::http::Response& resp, int status, std::string_view what,
                     const common::Error& e);

}  // namespace muro::service
