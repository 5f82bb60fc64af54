/*
 * Answers the routes that list, change and check data sources. Each handler passes the request to
 * the app layer and turns a failure into a 500 and a success into the envelope. AddSourceHandlers
 * ties them to the names by which the router finds them.
 */
#include <vector>

#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "dorv/pkg/app/sources.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"
#include "dorv/pkg/services/metadata.h"

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;

void GetSources(const Runtime* rt, Request& req, Response& resp) {
  auto sources = app::GetSources(req.context, *rt->repository);
  if (!sources) return SendError(resp, 500, sources.error());
  internal::SendData(resp, std::move(*sources));
}

// The whole list in one transaction: all of it or nothing.
void ProcessSources(const Runtime* rt, Request& req, Response& resp) {
  std::vector<app::DataSource> body;
  if (!ReadRequest(req, resp, body)) return;
  auto tx = rt->repository->Begin(req.context);
  if (!tx) return SendError(resp, 500, tx.error());
  // A Tx still open on the way out rolls back.
  if (auto st = app::ProcessSources(req.context, body, internal::UserName(req), *tx); !st) {
    return SendError(resp, 500, st.error());
  }
  // A failed commit means that nothing was stored, so success may be reported only after it.
  if (auto st = tx->Commit(req.context); !st) return SendError(resp, 500, st.error());
  internal::SendOk(resp);
}

void CheckSource(const Runtime* rt, Request& req, Response& resp) {
  // Works on the registry of running sources as well as the id, so a row stored after start-up is
  // reported as not registered.
  if (auto st = app::CheckSource(req.context, rt->sources.get(), VarNumber(req, "id")); !st) {
    return SendError(resp, 500, st.error());
  }
  internal::SendOk(resp);
}

}  // namespace

void AddSourceHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["getSourcesHandler"] = internal::Bind(runtime, GetSources);
  handlers["processSourcesHandler"] = internal::Bind(runtime, ProcessSources);
  handlers["checkSourcesHandler"] = internal::Bind(runtime, CheckSource);
}

}  // namespace dorv::services
