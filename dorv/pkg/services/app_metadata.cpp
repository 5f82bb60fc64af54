/*
 * Connects the builder's HTTP handlers for settings, items, processes, authentications and
 * authorization schemes to the app package. A handler reads the body or the path's id where it
 * needs one, runs the operation on the repository pool, and answers through SendStatus or
 * SendResult. AddAppHandlers enters the handlers in the table under fixed names. The handlers use
 * rt->repository without a null check, so the pool must be set before the first request.
 */
#include <string>
#include <vector>

#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "dorv/pkg/app/items.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/app/processes.h"
#include "dorv/pkg/app/security.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"
#include "dorv/pkg/services/metadata.h"

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;
using internal::SendData;
using internal::SendOk;
using internal::UserName;

// Answers 200 without data, or 500 with the failure.
void SendStatus(Response& resp, const common::Status& st) {
  // Every failure becomes a 500, whatever its kind; the return keeps SendOk from answering a
  // second time.
  if (!st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

// Answers 200 with the value as data, or 500 with the failure. The result is taken by value so
// that its content can be moved into the answer instead of copied.
template <class T>
void SendResult(Response& resp, common::Result<T> r) {
  if (!r) return SendError(resp, 500, r.error());
  SendData(resp, std::move(*r));
}

// Settings.

void GetSettings(const Runtime* rt, Request& req, Response& resp) {
  SendResult(resp, app::GetSettings(req.context, *rt->repository));
}

void PutSettings(const Runtime* rt, Request& req, Response& resp) {
  app::Settings body;
  // When reading fails, the handler leaves without sending anything itself and before touching the
  // repository. The other handlers with a body follow the same pattern.
  if (!ReadRequest(req, resp, body)) return;
  SendStatus(resp, app::ChangeSettings(req.context, *rt->repository, body));
}

// Items; the path's id is any one segment.

void GetItems(const Runtime* rt, Request& req, Response& resp) {
  SendResult(resp, app::GetItems(req.context, *rt->repository));
}

void CreateItem(const Runtime* rt, Request& req, Response& resp) {
  app::Item body;
  if (!ReadRequest(req, resp, body)) return;
  // The user's name comes from the request, not from the body, so a client cannot choose it
  // through the item's fields.
  SendStatus(resp, app::CreateItem(req.context, *rt->repository, body, UserName(req)));
}

void GetItem(const Runtime* rt, Request& req, Response& resp) {
  SendResult(resp, app::GetItem(req.context, *rt->repository, req.Var("id")));
}

void SaveItem(const Runtime* rt, Request& req, Response& resp) {
  app::Item body;
  if (!ReadRequest(req, resp, body)) return;
  // Set after the body has been read, so the path decides which item is updated and an id in the
  // body is overwritten.
  body.id = req.Var("id");
  SendStatus(resp, app::UpdateItem(req.context, *rt->repository, body, UserName(req)));
}

void DeleteItem(const Runtime* rt, Request& req, Response& resp) {
  SendStatus(resp, app::DeleteItem(req.context, *rt->repository, req.Var("id")));
}

// Processes; the path's id is any one segment.

void GetProcesses(const Runtime* rt, Request& req, Response& resp) {
  SendResult(resp, app::GetProcesses(req.context, *rt->repository));
}

void CreateProcess(const Runtime* rt, Request& req, Response& resp) {
  app::Process body;
  if (!ReadRequest(req, resp, body)) return;
  SendStatus(resp, app::CreateProcess(req.context, *rt->repository, body, UserName(req)));
}

void GetProcess(const Runtime* rt, Request& req, Response& resp) {
  SendResult(resp, app::GetProcess(req.context, *rt->repository, req.Var("id")));
}

void UpdateProcess(const Runtime* rt, Request& req, Response& resp) {
  app::Process body;
  if (!ReadRequest(req, resp, body)) return;
  // As in SaveItem, the path's id must be assigned after ReadRequest to win over one in the body.
  body.id = req.Var("id");
  SendStatus(resp, app::UpdateProcess(req.context, *rt->repository, body, UserName(req)));
}

void DeleteProcess(const Runtime* rt, Request& req, Response& resp) {
  // Runs the statement straight on the pool, with the path's id as its one parameter, instead of
  // going through an app function. The result is examined only for failure; on success the client
  // gets a plain 200 without data.
  auto st = rt->repository->Exec(req.context, app::kDeleteProcess, {req.Var("id")});
  if (!st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

// Authentications: the whole list in one transaction.

void GetAuthList(const Runtime* rt, Request& req, Response& resp) {
  SendResult(resp, app::GetAuthList(req.context, *rt->repository));
}

// Applies the submitted list as one unit: the body is read before the transaction begins, so an
// unreadable request opens none, and all the work of app::ProcessAuth goes through that
// transaction rather than the pool.
void ProcessAuth(const Runtime* rt, Request& req, Response& resp) {
  std::vector<app::Authentication> body;
  if (!ReadRequest(req, resp, body)) return;
  auto tx = rt->repository->Begin(req.context);
  if (!tx) return SendError(resp, 500, tx.error());
  // A Tx still open on the way out rolls back.
  if (auto st = app::ProcessAuth(req.context, body, UserName(req), *tx); !st) return SendError(resp, 500, st.error());
  // The answer depends on the commit itself, so a 200 is sent only once the changes are committed,
  // and a failed commit gives a 500.
  SendStatus(resp, tx->Commit(req.context));
}

// Authorization schemes; the path's id is digits.

void GetAuthorizList(const Runtime* rt, Request& req, Response& resp) {
  SendResult(resp, app::GetAuthorizList(req.context, *rt->repository));
}

void CreateAuthoriz(const Runtime* rt, Request& req, Response& resp) {
  app::Authorization body;
  if (!ReadRequest(req, resp, body)) return;
  SendStatus(resp, app::CreateAuthoriz(req.context, *rt->repository, body, UserName(req)));
}

void GetAuthoriz(const Runtime* rt, Request& req, Response& resp) {
  // VarNumber has no failure branch here, so this handler relies on the route letting only digits
  // through as the id.
  SendResult(resp, app::GetAuthoriz(req.context, *rt->repository, VarNumber(req, "id")));
}

void UpdateAuthoriz(const Runtime* rt, Request& req, Response& resp) {
  app::Authorization body;
  if (!ReadRequest(req, resp, body)) return;
  // The numeric id of the path replaces any id in the body, as for items and processes, but here
  // it is converted first.
  body.id = VarNumber(req, "id");
  SendStatus(resp, app::UpdateAuthoriz(req.context, *rt->repository, body, UserName(req)));
}

void DeleteAuthoriz(const Runtime* rt, Request& req, Response& resp) {
  SendStatus(resp, app::DeleteAuthoriz(req.context, *rt->repository, VarNumber(req, "id")));
}

}  // namespace

// Entries are assigned by key, so a handler already stored under one of these names is replaced.
// The keys are plain strings independent of the function names ("delAppItemHandler" runs
// DeleteItem): renaming a function leaves its key alone, while changing a key also affects whoever
// looks it up. A new handler needs its own line here to become reachable through the table.
void AddAppHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["getAppSettingsHandler"] = internal::Bind(runtime, GetSettings);
  handlers["putAppSettingsHandler"] = internal::Bind(runtime, PutSettings);
  handlers["getAppItemsHandler"] = internal::Bind(runtime, GetItems);
  handlers["createAppItemHandler"] = internal::Bind(runtime, CreateItem);
  handlers["getAppItemHandler"] = internal::Bind(runtime, GetItem);
  handlers["saveAppItemHandler"] = internal::Bind(runtime, SaveItem);
  handlers["delAppItemHandler"] = internal::Bind(runtime, DeleteItem);
  handlers["getAppProcListHandler"] = internal::Bind(runtime, GetProcesses);
  handlers["createAppProcHandler"] = internal::Bind(runtime, CreateProcess);
  handlers["getAppProcHandler"] = internal::Bind(runtime, GetProcess);
  handlers["updateAppProcHandler"] = internal::Bind(runtime, UpdateProcess);
  handlers["deleteAppProcHandler"] = internal::Bind(runtime, DeleteProcess);
  handlers["getAuthListHandler"] = internal::Bind(runtime, GetAuthList);
  handlers["processAuthHandler"] = internal::Bind(runtime, ProcessAuth);
  handlers["getAuthorizListHandler"] = internal::Bind(runtime, GetAuthorizList);
  handlers["createAuthorizHandler"] = internal::Bind(runtime, CreateAuthoriz);
  handlers["getAuthorizHandler"] = internal::Bind(runtime, GetAuthoriz);
  handlers["updateAuthorizHandler"] = internal::Bind(runtime, UpdateAuthoriz);
  handlers["deleteAuthorizHandler"] = internal::Bind(runtime, DeleteAuthoriz);
}

}  // namespace dorv::services
