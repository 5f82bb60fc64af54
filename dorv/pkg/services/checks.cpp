/*
 * Answers requests for the property dictionary and for checks of SQL and property values.
 * AddCheckHandlers enters each function in the handler map under a fixed name, bound to the shared
 * runtime. A check reads its JSON body, passes it to the app package along with the runtime's data
 * sources, and sends either the result or a 500 with the error. The dictionary is read from the
 * repository instead, in the language kept with the request.
 */
#include "dorv/pkg/services/checks.h"

#include <optional>
#include <string>
#include <utility>

#include "common/http/message.h"
#include "common/json/json.h"
#include "dorv/init/ds/registry.h"
#include "dorv/pkg/app/validate.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/envelope.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"
#include "dorv/pkg/settings/settings.h"
#include "dorv/pkg/user/user.h"

namespace dorv::services {
namespace {

using common::http::Request;
using common::http::Response;
using internal::SendData;
using internal::SendOk;

// An empty registry for a runtime that has none.
const ds::Sources& SourcesOf(const Runtime* rt) {
  // A function-local static is set up once, even under concurrent requests, and lives until the
  // program ends, so the returned reference stays valid.
  static const ds::Sources kNone;
  return rt->sources ? *rt->sources : kNone;
}

void SettingsGet(const Runtime* rt, Request& req, Response& resp) {
  // The request may carry no language value at all, or an empty optional. Both reach settings::Get
  // as nullopt.
  const auto* lang = req.GetValue<std::optional<std::string>>(user::UserLang);
  auto dict = settings::Get(req.context, *rt->repository, lang != nullptr ? *lang : std::nullopt);
  if (!dict) return SendError(resp, 500, dict.error());
  SendData(resp, std::move(*dict));
}

void ValidateProperty(const Runtime* rt, Request& req, Response& resp) {
  app::ValidatePropertyRequest body;
  if (!ReadRequest(req, resp, body)) return;
  auto listed = app::ValidateListedValue(req.context, *rt->repository, body);
  if (!listed) return SendError(resp, 500, listed.error());
  // Three outcomes are possible here: an error was answered above, a value present is the finished
  // answer, and an empty optional means the listed values do not decide this property. Only then
  // is the code checked against a data source.
  if (*listed) return SendData(resp, std::move(**listed));
  auto answer = app::ValidateProperty(req.context, SourcesOf(rt), body);
  if (!answer) return SendError(resp, 500, answer.error());
  SendData(resp, std::move(*answer));
}

void CheckSql(const Runtime* rt, Request& req, Response& resp) {
  app::CheckSqlRequest body;
  if (!ReadRequest(req, resp, body)) return;
  auto columns = app::ParseSql(req.context, SourcesOf(rt), body.sql, body.source_id);
  if (!columns) return SendError(resp, 500, columns.error());
  SendData(resp, std::move(*columns));
}

void CheckSqlBool(const Runtime* rt, Request& req, Response& resp) {
  app::CheckSqlRequest body;
  if (!ReadRequest(req, resp, body)) return;
  // The check yields just success or an error, so a success is answered without data.
  if (auto st = app::ParseSqlBool(req.context, SourcesOf(rt), body.sql, body.source_id); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

void CheckBlock(const Runtime* rt, Request& req, Response& resp) {
  app::CheckSqlRequest body;
  if (!ReadRequest(req, resp, body)) return;
  if (auto st = app::ParseSqlBlock(req.context, SourcesOf(rt), body.sql, body.source_id); !st) {
    return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

}  // namespace

void AddCheckHandlers(const Runtime* runtime, Handlers& handlers) {
  handlers["settingsGetHandler"] = internal::Bind(runtime, SettingsGet);
  handlers["validatePropertyHandler"] = internal::Bind(runtime, ValidateProperty);
  handlers["sqlCheckHandler"] = internal::Bind(runtime, CheckSql);
  handlers["sqlCheckBoolHandler"] = internal::Bind(runtime, CheckSqlBool);
  handlers["sqlCheckBlockHandler"] = internal::Bind(runtime, CheckBlock);
}

}  // namespace dorv::services
