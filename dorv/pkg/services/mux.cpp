/*
 * Builds the API's router from the route table kRoutes. APIMux makes the middlewares over the
 * runtime, lets each area add its handlers to one map by name, and passes both to BuildRouter.
 * That function joins every route with its handler, places it in its group's subrouter and puts
 * the checks on the guarded groups. An inconsistent set of parts gives an error instead of a
 * router.
 */
#include "dorv/pkg/services/mux.h"

#include <string_view>
#include <utility>

#include "common/http/message.h"
#include "dorv/pkg/services/checks.h"
#include "dorv/pkg/services/envelope.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/metadata.h"
#include "dorv/pkg/services/pages.h"
#include "dorv/pkg/services/required.h"
#include "dorv/pkg/services/routes.h"
#include "dorv/pkg/services/export.h"
#include "dorv/pkg/services/git.h"
#include "dorv/pkg/services/session.h"
#include "dorv/pkg/services/users.h"

namespace dorv::services {
namespace {

using common::http::Handler;
using common::http::Middleware;
using common::http::Request;
using common::http::Response;

}  // namespace

common::Result<std::unique_ptr<common::http::Router>> BuildRouter(const Middlewares& middlewares,
                                                                  const Handlers& handlers) {
  if (!middlewares.session || !middlewares.role || !middlewares.work_tree) {
    return common::Err("every middleware of the guarded groups must be given");
  }
  // Finds a misspelt or stale handler name while the router is built. The opposite gap is no
  // error: a route without a handler gets NotImplementedHandler below.
  for (const auto& [name, handler] : handlers) {
    bool known = false;
    for (const ApiRoute& route : kRoutes) known = known || route.handler == name;
    if (!known) return common::Errf("no route has the handler {}", name);
  }

  auto root = std::make_unique<common::http::Router>();
  root->SetMethodNotAllowedHandler(MethodNotAllowedHandler);
  root->SetRefusal(SendRefusal);
  root->SetDefaultBodyLimit(kRecordBody);
  common::http::Router& ds = root->PathPrefix(GroupPrefix(Group::kDs));
  common::http::Router* app = nullptr;  // added after every route of /ds
  common::http::Router* git = nullptr;  // added after the group /ds
  for (const ApiRoute& route : kRoutes) {
    common::http::Router* group = root.get();
    switch (route.group) {
      case Group::kRoot: break;
      case Group::kDs: group = &ds; break;
      case Group::kDsApp:
        // Created at the first route of its group, so the order of kRoutes decides where the
        // subrouter stands among the routes of /ds.
        if (app == nullptr) app = &ds.PathPrefix("/app");
        group = app;
        break;
      case Group::kGit:
        if (git == nullptr) git = &root->PathPrefix(GroupPrefix(Group::kGit));
        group = git;
        break;
    }
    auto found = handlers.find(route.handler);
    Handler handler = CheckingRequiredFields(
        route.handler, found != handlers.end() ? found->second : Handler(NotImplementedHandler));
    // The table holds full paths but a subrouter takes the rest after its prefix: with the prefix
    // "/ds", "/ds/lists/{id}" is added as "/lists/{id}". A route's path must therefore start with
    // its group's prefix.
    common::http::Route& added =
        group->Handle(route.path.substr(GroupPrefix(route.group).size()), std::move(handler))
            .Methods({route.method})
            .BodyLimit(route.body_limit);
    if (TakesEscapedSlashes(route)) added.EscapedSlashes();
  }
  // The session check comes first because it puts the user name into the request. Routes of the
  // group kRoot get none of these checks.
  ds.Use(middlewares.session);
  ds.Use(middlewares.role);
  // This group hangs from the root, not from /ds, so it needs the session and role checks again
  // besides its own. It is null when the table has no route of the group.
  if (git != nullptr) {
    git->Use(middlewares.session);
    git->Use(middlewares.role);
    git->Use(middlewares.work_tree);
  }
  RETURN_IF_ERROR(root->Check());
  return root;
}

// The handlers keep the pointer `runtime`, so the runtime must outlive the returned router.
common::Result<std::unique_ptr<common::http::Router>> APIMux(const Runtime* runtime) {
  Middlewares middlewares{
      .session = SessionMiddleware(runtime),
      .role = RoleMiddleware(runtime),
      .work_tree = RepositoryInitializedCheckMiddleware(runtime),
  };
  Handlers handlers;
  AddUserHandlers(runtime, handlers);
  AddListHandlers(runtime, handlers);
  AddReportHandlers(runtime, handlers);
  AddAppHandlers(runtime, handlers);
  AddSourceHandlers(runtime, handlers);
  AddCheckHandlers(runtime, handlers);
  AddExportHandlers(runtime, handlers);
  AddPageHandlers(runtime, handlers);
  AddGitHandlers(runtime, handlers);
  return BuildRouter(middlewares, handlers);
}

}  // namespace dorv::services
