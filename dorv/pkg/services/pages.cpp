/*
 * Turns HTTP requests on pages and folders into calls of the page and folder packages, and their
 * results into answers. Handlers take their input from path variables, the query or a JSON body,
 * run one operation and stop at the first error, which they send with its status. Creating a page,
 * copying one and putting one into a folder run in a transaction that is begun here and committed
 * before the answer; the other handlers pass the repository itself. AddPageHandlers ties the
 * functions to one runtime and files them under their names, and nothing is kept between requests.
 */
#include "dorv/pkg/services/pages.h"

#include <map>
#include <optional>
#include <string>

#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "dorv/pkg/folder/folder.h"
#include "dorv/pkg/page/page.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;
using internal::SendData;
using internal::SendOk;
using internal::UserName;

// A list that the client expects as null when it has no element.
template <class T>
std::optional<std::vector<T>> NullIfEmpty(std::vector<T> v) {
  // An empty optional is what reaches the client as null, so items and folders answer "data":null
  // when there are none. Pages does not go through here and answers [] instead; clients see the
  // difference.
  if (v.empty()) return std::nullopt;
  return v;
}

// Tells "no sequence" from "sequence 0": an absent `seq` and `?seq=` both give nullopt, `?seq=4`
// gives 4, and `?seq=abc` gives the 0 of ParseNumber.
std::optional<int64_t> Sequence(const Request& req) {
  std::string seq = QueryValue(req, "seq");
  if (seq.empty()) return std::nullopt;
  return ParseNumber(seq);
}

void Pages(const Runtime* rt, Request& req, Response& resp) {
  auto list = page::GetList(req.context, *rt->repository);
  if (!list) return SendError(resp, 500, list.error());
  SendData(resp, std::move(*list));
}

// Echoes the request body as the answer, completed with the new id, so the client gets back the
// number, name, mode and folder it sent.
void CreatePage(const Runtime* rt, Request& req, Response& resp) {
  page::CreatePageRequest body;
  // ReadRequest is handed `resp` and answers a bad body itself; sending anything more here would
  // write a second answer.
  if (!ReadRequest(req, resp, body)) return;
  auto tx = rt->repository->Begin(req.context);
  if (!tx) return SendError(resp, 500, tx.error());
  auto id = page::Create(req.context, *tx, body, UserName(req));
  if (!id) return SendError(resp, 500, id.error());  // the Tx rolls back
  body.id = *id;
  // The commit comes before SendData because it can still fail, and a client must not be told of a
  // page that was not stored.
  if (auto st = tx->Commit(req.context); !st) return SendError(resp, 500, st.error());
  SendData(resp, std::move(body));
}

void PageStruct(const Runtime* rt, Request& req, Response& resp) {
  auto components = page::Get(req.context, *rt->repository, rt->sources.get(), VarNumber(req, "id"));
  if (!components) return SendError(resp, 500, components.error());
  SendData(resp, std::move(*components));
}

void DeletePage(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = page::Delete(req.context, *rt->repository, VarNumber(req, "id")); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

// The body is a flat map of text to text, so {"comment":1} is refused while it is read, and so is
// an empty body; a lock without a comment needs at least {}.
void LockPage(const Runtime* rt, Request& req, Response& resp) {
  std::map<std::string, std::string> body;
  if (!ReadRequest(req, resp, body)) return;
  std::optional<std::string> comment;
  // A missing key leaves `comment` empty, which is stored as NULL; {"comment":""} would pass an
  // empty text instead.
  if (auto found = body.find("comment"); found != body.end()) comment = found->second;
  if (auto st = page::Lock(req.context, *rt->repository, VarNumber(req, "id"), UserName(req), comment); !st) {
    return SendError(resp, 500, st.error());
  }
  SendData(resp, std::string("Page locked"));
}

void UnlockPage(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = page::Unlock(req.context, *rt->repository, VarNumber(req, "id"), UserName(req)); !st) {
    return SendError(resp, 500, st.error());
  }
  SendData(resp, std::string("Page unlocked"));
}

void PageItems(const Runtime* rt, Request& req, Response& resp) {
  auto items = page::GetItems(req.context, *rt->repository, VarNumber(req, "id"));
  if (!items) return SendError(resp, 500, items.error());
  SendData(resp, NullIfEmpty(std::move(*items)));
}

// Hands over the id as the text of the path, unlike the handlers that use VarNumber. A save that
// IsRefusedSave recognises is answered with 400, as something the user can correct; other errors,
// such as an unknown page, stay 500.
void SavePage(const Runtime* rt, Request& req, Response& resp) {
  page::SavePageRequest body;
  if (!ReadRequest(req, resp, body)) return;
  if (auto st = page::SavePage(req.context, *rt->repository, body, req.Var("id"), UserName(req)); !st) {
    return SendError(resp, page::IsRefusedSave(st.error()) ? 400 : 500, st.error());
  }
  SendData(resp, std::string("Page saved"));
}

// Copies the page in the path to the number and name in the body. Nothing here sets body.id, yet
// the answer carries the id of the new page, so it relies on page::Copy to fill it in.
void CopyPage(const Runtime* rt, Request& req, Response& resp) {
  page::CreatePageRequest body;
  if (!ReadRequest(req, resp, body)) return;
  auto tx = rt->repository->Begin(req.context);
  if (!tx) return SendError(resp, 500, tx.error());
  // The Tx rolls back on every failure; a taken item name is the
  // developer's to change, as in a page save.
  if (auto st = page::Copy(req.context, *tx, VarNumber(req, "id"), body, UserName(req)); !st) {
    return SendError(resp, page::IsItemNameTaken(st.error()) ? 400 : 500, st.error());
  }
  if (auto st = tx->Commit(req.context); !st) return SendError(resp, 500, st.error());
  SendData(resp, std::move(body));
}

// Looks the page up by number but names the file after the path text as given:
// /ds/pages/0005/export exports page 5 as page_0005.sql.
void ExportPage(const Runtime* rt, Request& req, Response& resp) {
  auto script = page::Export(req.context, *rt->repository, VarNumber(req, "id"));
  if (!script) return SendError(resp, 500, script.error());
  SendDownload(resp, "page_" + req.Var("id") + ".sql", std::move(*script));
}

void FolderList(const Runtime* rt, Request& req, Response& resp) {
  auto list = folder::GetFolderList(req.context, *rt->repository);
  if (!list) return SendError(resp, 500, list.error());
  SendData(resp, NullIfEmpty(std::move(*list)));
}

void CreateFolder(const Runtime* rt, Request& req, Response& resp) {
  folder::Folder body;
  if (!ReadRequest(req, resp, body)) return;
  // Both stay empty unless the body gives them, so {"folderName":"A"} creates a folder with no
  // sequence, stored under parent -1.
  std::optional<int64_t> parent, seq;
  if (body.parent_id) parent = *body.parent_id;
  if (body.sequence) seq = *body.sequence;
  auto id = folder::Create(req.context, *rt->repository, body.folder_name, UserName(req), parent, seq);
  if (!id) return SendError(resp, 500, id.error());
  SendData(resp, *id);
}

void DeleteFolder(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = folder::Delete(req.context, *rt->repository, VarNumber(req, "id")); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

void RenameFolder(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = folder::Rename(req.context, *rt->repository, VarNumber(req, "id"), QueryValue(req, "name")); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

// Here `id` is the folder and `page` the page. The sequence is passed on even when empty, and an
// empty one replaces a stored number with NULL.
void AddPageToFolder(const Runtime* rt, Request& req, Response& resp) {
  auto tx = rt->repository->Begin(req.context);
  if (!tx) return SendError(resp, 500, tx.error());
  if (auto st = folder::AddPage(req.context, *tx, VarNumber(req, "id"), VarNumber(req, "page"), UserName(req),
                                Sequence(req));
      !st) {
    return SendError(resp, 500, st.error());
  }
  if (auto st = tx->Commit(req.context); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

// `id` is the folder that moves and `folder` its new parent, where -1 is the top level. A target
// below the moved folder comes back as an error.
void MoveFolder(const Runtime* rt, Request& req, Response& resp) {
  if (auto st = folder::Move(req.context, *rt->repository, VarNumber(req, "id"), VarNumber(req, "folder"),
                             Sequence(req));
      !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

}  // namespace

// The keys match the route table in pages.h letter for letter. A key changed here alone would
// leave its route without the handler, so keep each spelling as it stands.
void AddPageHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["pageHandler"] = internal::Bind(runtime, Pages);
  handlers["createPageHandler"] = internal::Bind(runtime, CreatePage);
  handlers["pageStructHandler"] = internal::Bind(runtime, PageStruct);
  handlers["deletePageHandler"] = internal::Bind(runtime, DeletePage);
  handlers["lockPageHandler"] = internal::Bind(runtime, LockPage);
  handlers["unlockPageHandler"] = internal::Bind(runtime, UnlockPage);
  handlers["pageItemsHandler"] = internal::Bind(runtime, PageItems);
  handlers["pageSaveHandler"] = internal::Bind(runtime, SavePage);
  handlers["copyPageHandler"] = internal::Bind(runtime, CopyPage);
  handlers["exportPageHandler"] = internal::Bind(runtime, ExportPage);
  handlers["folderListHandelr"] = internal::Bind(runtime, FolderList);
  handlers["createFolderHandelr"] = internal::Bind(runtime, CreateFolder);
  handlers["deleteFolderHandelr"] = internal::Bind(runtime, DeleteFolder);
  handlers["updateFolderHandler"] = internal::Bind(runtime, RenameFolder);
  handlers["addPageToFolderHandler"] = internal::Bind(runtime, AddPageToFolder);
  handlers["moveFolderHadler"] = internal::Bind(runtime, MoveFolder);
}

}  // namespace dorv::services
