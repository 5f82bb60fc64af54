/*
 * Serves the export and import of the application over HTTP. A handler takes what input it needs
 * from the request, calls the app layer with the request's context and the repository, and answers
 * with a download, a page of data or a bare success. Every failed step answers and returns at
 * once, so later steps can rely on earlier results and no second answer follows. The functions
 * become reachable once AddExportHandlers has bound them to the runtime under their handler names.
 */
#include "dorv/pkg/services/export.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/http/multipart.h"
#include "dorv/pkg/app/export.h"
#include "dorv/pkg/app/import.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/rqp/rqp.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;
using internal::SendData;
using internal::SendOk;

// A filter outside this list makes ParseQuery fail and the answer a 500; `subtype` is shown in the
// list's items but cannot be filtered on. The sorting and paging keys need no entry here.
const std::vector<std::string> kListFilters = {"id", "type", "name", "author", "folder", "date"};

// What an import's form keeps in memory (its fields and a small script).
constexpr std::uint64_t kImportFormMemory = std::uint64_t{1} << 20;

void ExportApp(const Runtime* rt, Request& req, Response& resp) {
  auto script = app::Export(req.context, *rt->repository);
  if (!script) return SendError(resp, 500, script.error());
  SendDownload(resp, "dorv_app.sql", std::move(*script));
}

void ExportList(const Runtime* rt, Request& req, Response& resp) {
  auto opts = rqp::ParseQuery(req.Query(), kListFilters);
  if (!opts) return SendError(resp, 500, opts.error());
  auto list = app::GetExportList(req.context, *rt->repository, *opts);
  if (!list) return SendError(resp, 500, list.error());
  SendData(resp, std::move(*list));
}

void ExportComponents(const Runtime* rt, Request& req, Response& resp) {
  std::vector<app::ExportComponent> list;
  // ReadRequest has put the error answer into `resp` when it returns false, so nothing more is
  // written here.
  if (!ReadRequest(req, resp, list)) return;
  auto script = app::ExportComponents(req.context, *rt->repository, list);
  if (!script) return SendError(resp, 500, script.error());
  SendDownload(resp, "dorv_components.sql", std::move(*script));
}

void ImportScript(const Runtime* rt, Request& req, Response& resp) {
  // A script beyond the form's memory waits in a temporary file, so that
  // it is read into memory once, as the text that goes to the database.
  auto form = req.ParseMultipartForm(kImportFormMemory);
  if (!form) return SendError(resp, 500, form.error());
  auto files = (*form)->files.find("script");
  // A `script` part sent without a file name is a plain form field, not a file, and ends here too.
  if (files == (*form)->files.end() || files->second.empty()) return SendTitle(resp, 500, "File must be specified");
  // Of several files sent under this name the first is run and the others are ignored.
  auto script = files->second.front().ReadAll();
  if (!script) return SendError(resp, 500, script.error());
  if (auto st = app::RunScript(req.context, *rt->repository, std::move(*script)); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

}  // namespace

void AddExportHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["exportAppHandler"] = internal::Bind(runtime, ExportApp);
  handlers["exportListHandler"] = internal::Bind(runtime, ExportList);
  handlers["exportComponentsHandler"] = internal::Bind(runtime, ExportComponents);
  handlers["importScriptHandler"] = internal::Bind(runtime, ImportScript);
}

}  // namespace dorv::services
