#include "muro/pkg/service/handle_error.h"

#include "muro/init/ds/tx.h"
#include "muro/pkg/service/envelope.h"

namespace muro::service {

void HandleError(const common::Context& ctx, const ds::TxMap& txs, const common::Error& e,
                 common::http::Response& resp, int status) {
  auto rolled_back = ds::RollbackAll(ctx, txs);
  SendError(resp, rolled_back ? status : 500, e);
}

}  // namespace muro::service
