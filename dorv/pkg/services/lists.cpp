/*
 * Answers the API requests on navigation lists and their entries by handing each one to the list
 * functions over the repository. A handler takes its ids from the path and its fields from the
 * body, makes one repository call, and sends either that call's error with status 500 or a 200
 * answer. Creates and updates also pass on the session's user name. AddListHandlers files the
 * handlers by name in the map from which the router is built.
 */
#include <string>

#include "common/pg/pool.h"
#include "dorv/pkg/list/list.h"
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

void GetLists(const Runtime* rt, Request& req, Response& resp) {
  auto lists = list::GetLists(req.context, *rt->repository);
  if (!lists) return SendError(resp, 500, lists.error());
  SendData(resp, std::move(*lists));
}

void CreateList(const Runtime* rt, Request& req, Response& resp) {
  list::ListParams body;
  // A false result ends the request here, before the repository is touched.
  if (!ReadRequest(req, resp, body)) return;
  auto id = list::CreateList(req.context, *rt->repository, body, UserName(req));
  if (!id) return SendError(resp, 500, id.error());
  SendData(resp, *id);
}

void GetList(const Runtime* rt, Request& req, Response& resp) {
  auto l = list::GetList(req.context, *rt->repository, VarNumber(req, "id"));
  if (!l) return SendError(resp, 500, l.error());
  SendData(resp, std::move(*l));
}

void UpdateList(const Runtime* rt, Request& req, Response& resp) {
  list::ListParams body;
  if (!ReadRequest(req, resp, body)) return;
  // Set after the body is read, so that the path's id replaces one sent in the body: PUT
  // /ds/lists/7 with "id":40 updates list 7.
  body.id = VarNumber(req, "id");
  if (auto st = list::UpdateList(req.context, *rt->repository, body, UserName(req)); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

void DeleteList(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = list::DeleteList(req.context, *rt->repository, VarNumber(req, "id")); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

void CreateEntry(const Runtime* rt, Request& req, Response& resp) {
  list::Entry body;
  if (!ReadRequest(req, resp, body)) return;
  if (auto st = list::CreateEntry(req.context, *rt->repository, VarNumber(req, "id"), body, UserName(req)); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

void GetEntry(const Runtime* rt, Request& req, Response& resp) {
  // Both numbers go into the lookup, so an entry asked for through a list that does not hold it
  // gives an error.
  auto e = list::GetEntry(req.context, *rt->repository, VarNumber(req, "id"), VarNumber(req, "entry"));
  if (!e) return SendError(resp, 500, e.error());
  SendData(resp, std::move(*e));
}

// The body's id names the entry; the path's numbers are not consulted.
void SaveEntry(const Runtime* rt, Request& req, Response& resp) {
  list::Entry body;
  if (!ReadRequest(req, resp, body)) return;
  if (auto st = list::SaveEntry(req.context, *rt->repository, body, UserName(req)); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

// Only the entry's number selects the row: /ds/lists/2/entries/5 deletes entry 5 whichever list
// holds it.
void DeleteEntry(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = list::DeleteEntry(req.context, *rt->repository, VarNumber(req, "entry")); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

}  // namespace

// Each key must equal the handler name of a route in kRoutes: BuildRouter fails on a key that no
// route has, and a route whose key is absent answers through NotImplementedHandler.
void AddListHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["getListsHandler"] = internal::Bind(runtime, GetLists);
  handlers["createListHandler"] = internal::Bind(runtime, CreateList);
  handlers["getListHandler"] = internal::Bind(runtime, GetList);
  handlers["updateListHandler"] = internal::Bind(runtime, UpdateList);
  handlers["deleteListHandler"] = internal::Bind(runtime, DeleteList);
  handlers["createEntryHandler"] = internal::Bind(runtime, CreateEntry);
  handlers["getEntryHandler"] = internal::Bind(runtime, GetEntry);
  handlers["saveEntryHandler"] = internal::Bind(runtime, SaveEntry);
  handlers["deleteEntryHandler"] = internal::Bind(runtime, DeleteEntry);
}

}  // namespace dorv::services
