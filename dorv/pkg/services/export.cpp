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

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;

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
  SendResponse(ServiceResponse{.code = 200, .data = common::json::Encodable(std::move(*list)), .errors = {}}, resp);
}

void ExportComponents(const Runtime* rt, Request& req, Response& resp) {
  std::vector<app::ExportComponent> list;
  if (!ReadRequest(req, resp, list)) return;
  auto script = app::ExportComponents(req.context, *rt->repository, list);
  if (!script) return SendError(resp, 500, script.error());
  SendDownload(resp, "dorv_components.sql", std::move(*script));
}

void ImportScript(const Runtime* rt, Request& req, Response& resp) {
  auto media = common::http::ParseMediaType(req.headers.Get("Content-Type"));
  if (!media || media->type != "multipart/form-data") {
    return SendTitle(resp, 500, "request Content-Type isn't multipart/form-data");
  }
  // A script beyond the form's memory waits in a temporary file, so that
  // it is read into memory once, as the text that goes to the database.
  auto form = req.ParseForm(kImportFormMemory);
  if (!form) return SendError(resp, 500, form.error());
  auto files = (*form)->files.find("script");
  if (files == (*form)->files.end() || files->second.empty()) return SendTitle(resp, 500, "File must be specified");
  auto script = files->second.front().ReadAll();
  if (!script) return SendError(resp, 500, script.error());
  if (auto st = app::RunScript(req.context, *rt->repository, std::move(*script)); !st) {
    return SendError(resp, 500, st.error());
  }
  SendResponse(ServiceResponse{.code = 200, .data = {}, .errors = {}}, resp);
}

}  // namespace

void AddExportHandlers(const Runtime* runtime, Handlers& handlers) {
  auto bind = [runtime](void (*f)(const Runtime*, Request&, Response&)) {
    return [runtime, f](Request& req, Response& resp) { f(runtime, req, resp); };
  };
  handlers["exportAppHandler"] = bind(ExportApp);
  handlers["exportListHandler"] = bind(ExportList);
  handlers["exportComponentsHandler"] = bind(ExportComponents);
  handlers["importScriptHandler"] = bind(ImportScript);
}

}  // namespace dorv::services
