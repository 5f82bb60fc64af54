#include "muro/pkg/service/handle_error.h"

#include "muro/init/ds/tx.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/service/envelope.h"

namespace muro::service {

void HandleError(const common::Context& ctx, const ds::TxMap& txs, const common::Error& e,
                 common::http::Response& resp, int status) {
  auto rolled_back = ds::RollbackAll(ctx, txs);
  SendError(resp, rolled_back ? status : 500, e);
}

void Fail(const RequestScope& rq, common::http::Response& resp, int status, std::string_view what,
          const common::Error& e) {
  diag::Error(rq, "{}: {}", what, e.text());
  SendError(resp, status, e);
}

void FailAndRollBack(const RequestScope& rq, common::http::Response& resp, int status, std::string_view what,
                     const common::Error& e) {
  diag::Error(rq, "{}: {}", what, e.text());
  HandleError(rq.ctx, *rq.txs, e, resp, status);
}

}  // namespace muro::service
