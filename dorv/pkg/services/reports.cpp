/*
 * Answers four routes over saved reports: two list the reports of a report region or of a grid,
 * two set which one is the default. The path variable "id" names the region, while the setters
 * take the report's id from the JSON body through ReadReportId. A failure from the report
 * functions or the repository becomes a 500 with its error. AddReportHandlers binds the functions
 * to the runtime and files them under their handler names.
 */
#include <map>
#include <string>

#include "common/pg/pool.h"
#include "dorv/pkg/report/report.h"
#include "dorv/pkg/report/statements.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"
#include "dorv/pkg/services/metadata.h"

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;

void GetUserReports(const Runtime* rt, Request& req, Response& resp) {
  auto r = report::GetUserReports(req.context, *rt->repository, req.Var("id"));
  if (!r) return SendError(resp, 500, r.error());
  internal::SendData(resp, std::move(*r));
}

void GetUserGrids(const Runtime* rt, Request& req, Response& resp) {
  auto r = report::GetUserGrids(req.context, *rt->repository, req.Var("id"));
  if (!r) return SendError(resp, 500, r.error());
  internal::SendData(resp, std::move(*r));
}

// The body is an object of texts; its "id" names the report.
bool ReadReportId(Request& req, Response& resp, std::string& id) {
  std::map<std::string, std::string> body;
  if (!ReadRequest(req, resp, body)) return false;
  // A body without "id" still counts as read: the id stays empty, and it is left to the statement
  // to refuse it.
  if (auto it = body.find("id"); it != body.end()) id = it->second;
  return true;
}

void SetDefaultReport(const Runtime* rt, Request& req, Response& resp) {
  std::string report_id;
  if (!ReadReportId(req, resp, report_id)) return;
  if (auto st = rt->repository->Exec(req.context, report::kSetDefaultReport, {std::string(req.Var("id")), report_id});
      !st) {
    return SendError(resp, 500, st.error());
  }
  internal::SendOk(resp);
}

void SetDefaultGrid(const Runtime* rt, Request& req, Response& resp) {
  std::string report_id;
  if (!ReadReportId(req, resp, report_id)) return;
  // The report comes first here and the path's id second, the reverse of SetDefaultReport; each
  // order belongs to its own statement.
  if (auto st = rt->repository->Exec(req.context, report::kSetDefaultGrid, {report_id, std::string(req.Var("id"))});
      !st) {
    return SendError(resp, 500, st.error());
  }
  internal::SendOk(resp);
}

}  // namespace

void AddReportHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["getUserReportsHandler"] = internal::Bind(runtime, GetUserReports);
  handlers["getUserGridsHandler"] = internal::Bind(runtime, GetUserGrids);
  handlers["setDefaultReportHandler"] = internal::Bind(runtime, SetDefaultReport);
  handlers["setDefaultGridHandler"] = internal::Bind(runtime, SetDefaultGrid);
}

}  // namespace dorv::services
