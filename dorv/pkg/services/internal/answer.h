// What the API handlers share: answers with and without data, the
// acting user's name, and binding a handler to the runtime.
//
// Thread-safety: plain functions on the request's thread.
#pragma once

#include <string>
#include <utility>

#include "common/http/message.h"
#include "common/json/json.h"
#include "dorv/pkg/services/envelope.h"
#include "dorv/pkg/services/session.h"

namespace dorv {
struct Runtime;
}

namespace dorv::services::internal {

template <class T>
void SendData(common::http::Response& resp, T value) {
  SendResponse(ServiceResponse{.code = 200, .data = common::json::Encodable(std::move(value)), .errors = {}}, resp);
}

inline void SendOk(common::http::Response& resp) {
  SendResponse(ServiceResponse{.code = 200, .data = {}, .errors = {}}, resp);
}

// The session's user name, put into the request by the session check.
inline std::string UserName(const common::http::Request& req) {
  const std::string* name = req.GetValue<std::string>(kUserNameKey);
  return name != nullptr ? *name : std::string();
}

using RuntimeHandler = void (*)(const Runtime*, common::http::Request&, common::http::Response&);

inline common::http::Handler Bind(const Runtime* runtime, RuntimeHandler f) {
  return [runtime, f](common::http::Request& req, common::http::Response& resp) { f(runtime, req, resp); };
}

}  // namespace dorv::services::internal
