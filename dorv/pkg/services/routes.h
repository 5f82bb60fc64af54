// The builder's API: every route under /ds in the order the router tries
// them, with its group, method, template, the name of its handler and the
// longest body it takes when that is not kRecordBody. The router (mux.h),
// the role checks and the tests all read this one table.
//
// Groups, in order: the root's open routes; the group /ds behind the
// session and role checks; its nested group /ds/app (same chain); the group
// /ds/git, which adds the work-tree check. Because /ds is tried first, POST
// /ds/git/init_repo is served there; every other path under /ds/git matches
// nothing in /ds and falls through to /ds/git.
//
// Templates are written in full, group prefix included, exactly as the
// router registers them and as the role table names them.
//
// Thread-safety: constant data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorv::services {

enum class Group {
  kRoot,   // no middleware
  kDs,     // "/ds": session, role
  kDsApp,  // "/ds/app", nested in /ds: the same chain
  kGit,    // "/ds/git": session, role, work tree
};

// The path prefix of a group ("" for the root).
constexpr std::string_view GroupPrefix(Group g) {
  switch (g) {
    case Group::kRoot: return "";
    case Group::kDs: return "/ds";
    case Group::kDsApp: return "/ds/app";
    case Group::kGit: return "/ds/git";
  }
  return "";
}

// The longest request bodies the routes take (a longer one is refused with
// 413 before it is read). Most carry one record of a few fields, a GET
// none; a sign-in carries a name and a password, or a Kerberos token; a page
// save carries every component changed since the page was read; an import
// carries a whole application's script.
inline constexpr std::uint64_t kRecordBody = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kSignInBody = std::uint64_t{256} << 10;
inline constexpr std::uint64_t kPageSaveBody = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kScriptBody = std::uint64_t{128} << 20;

struct ApiRoute {
  Group group;
  std::string_view method;
  std::string_view path;     // the full template
  std::string_view handler;  // the handler's name
  std::uint64_t body_limit = kRecordBody;
};

inline constexpr std::array<ApiRoute, 90> kRoutes = {{
    // Open routes of the root.
    {Group::kRoot, "POST", "/ds/login", "loginHandler", kSignInBody},
    {Group::kRoot, "GET", "/ds/version", "versionHandler"},
    {Group::kRoot, "GET", "/ds/auths", "authsHandler"},
    {Group::kRoot, "GET", "/ds/auth/openid_connect/callback", "oidcCallbackHandler"},

    // Group /ds. The work tree's initialisation needs no open work tree.
    {Group::kDs, "POST", "/ds/git/init_repo", "initEmptyRepoHandler"},
    // Pages.
    {Group::kDs, "GET", "/ds/pages", "pageHandler"},
    {Group::kDs, "POST", "/ds/pages", "createPageHandler"},
    {Group::kDs, "GET", "/ds/pages/{id:[0-9]+}", "pageStructHandler"},
    {Group::kDs, "DELETE", "/ds/pages/{id:[0-9]+}", "deletePageHandler"},
    {Group::kDs, "POST", "/ds/pages/{id:[0-9]+}/lock", "lockPageHandler"},
    {Group::kDs, "GET", "/ds/pages/{id:[0-9]+}/unlock", "unlockPageHandler"},
    {Group::kDs, "GET", "/ds/pages/{id:[0-9]+}/items", "pageItemsHandler"},
    {Group::kDs, "POST", "/ds/pages/{id:[0-9]+}/save", "pageSaveHandler", kPageSaveBody},
    {Group::kDs, "POST", "/ds/pages/{id:[0-9]+}/copy", "copyPageHandler"},
    {Group::kDs, "GET", "/ds/pages/{id:[0-9]+}/export", "exportPageHandler"},
    // Folders.
    {Group::kDs, "GET", "/ds/folders", "folderListHandelr"},
    {Group::kDs, "POST", "/ds/folders", "createFolderHandelr"},
    {Group::kDs, "DELETE", "/ds/folders/{id:[0-9]+}", "deleteFolderHandelr"},
    {Group::kDs, "PATCH", "/ds/folders/{id:[0-9]+}", "updateFolderHandler"},
    {Group::kDs, "PUT", "/ds/folders/{id:[-0-9]+}/page/{page:[0-9]+}", "addPageToFolderHandler"},
    {Group::kDs, "PUT", "/ds/folders/{id:[-0-9]+}/folder/{folder:[-0-9]+}", "moveFolderHadler"},
    // Users.
    {Group::kDs, "GET", "/ds/users", "getUsersHandler"},
    {Group::kDs, "POST", "/ds/users", "createUserHandler"},
    {Group::kDs, "GET", "/ds/users/current", "currentUserHandler"},
    {Group::kDs, "GET", "/ds/users/{id:[0-9]+}", "getUserInfoHandler"},
    {Group::kDs, "PUT", "/ds/users/{id:[0-9]+}", "updateUserHandler"},
    {Group::kDs, "PATCH", "/ds/users/{id:[0-9]+}", "patchUserHandler"},
    {Group::kDs, "DELETE", "/ds/users/{id:[0-9]+}", "deleteUserHandler"},
    // Navigation lists and their entries.
    {Group::kDs, "GET", "/ds/lists", "getListsHandler"},
    {Group::kDs, "POST", "/ds/lists", "createListHandler"},
    {Group::kDs, "GET", "/ds/lists/{id:[0-9]+}", "getListHandler"},
    {Group::kDs, "PUT", "/ds/lists/{id:[0-9]+}", "updateListHandler"},
    {Group::kDs, "DELETE", "/ds/lists/{id:[0-9]+}", "deleteListHandler"},
    {Group::kDs, "POST", "/ds/lists/{id:[0-9]+}/entries", "createEntryHandler"},
    {Group::kDs, "GET", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}", "getEntryHandler"},
    {Group::kDs, "PUT", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}", "saveEntryHandler"},
    {Group::kDs, "DELETE", "/ds/lists/{id:[0-9]+}/entries/{entry:[0-9]+}", "deleteEntryHandler"},
    // Application settings, processes and items.
    {Group::kDs, "GET", "/ds/app/settings", "getAppSettingsHandler"},
    {Group::kDs, "PUT", "/ds/app/settings", "putAppSettingsHandler"},
    {Group::kDs, "GET", "/ds/app/processes", "getAppProcListHandler"},
    {Group::kDs, "POST", "/ds/app/processes", "createAppProcHandler"},
    {Group::kDs, "GET", "/ds/app/processes/{id}", "getAppProcHandler"},
    {Group::kDs, "PUT", "/ds/app/processes/{id}", "updateAppProcHandler"},
    {Group::kDs, "DELETE", "/ds/app/processes/{id}", "deleteAppProcHandler"},
    {Group::kDs, "GET", "/ds/app/items", "getAppItemsHandler"},
    {Group::kDs, "POST", "/ds/app/items", "createAppItemHandler"},
    {Group::kDs, "GET", "/ds/app/items/{id}", "getAppItemHandler"},
    {Group::kDs, "PUT", "/ds/app/items/{id}", "saveAppItemHandler"},
    {Group::kDs, "DELETE", "/ds/app/items/{id}", "delAppItemHandler"},
    // Import.
    {Group::kDs, "POST", "/ds/app/import", "importScriptHandler", kScriptBody},
    // Authentications and authorization schemes.
    {Group::kDs, "GET", "/ds/app/security/authentications", "getAuthListHandler"},
    {Group::kDs, "POST", "/ds/app/security/authentications", "processAuthHandler"},
    {Group::kDs, "GET", "/ds/app/security/authorizations", "getAuthorizListHandler"},
    {Group::kDs, "POST", "/ds/app/security/authorizations", "createAuthorizHandler"},
    {Group::kDs, "GET", "/ds/app/security/authorizations/{id:[0-9]+}", "getAuthorizHandler"},
    {Group::kDs, "PUT", "/ds/app/security/authorizations/{id:[0-9]+}", "updateAuthorizHandler"},
    {Group::kDs, "DELETE", "/ds/app/security/authorizations/{id:[0-9]+}", "deleteAuthorizHandler"},
    // Data sources.
    {Group::kDs, "GET", "/ds/app/sources", "getSourcesHandler"},
    {Group::kDs, "POST", "/ds/app/sources", "processSourcesHandler"},
    {Group::kDs, "GET", "/ds/app/sources/{id:[0-9]+}/check", "checkSourcesHandler"},
    // Export.
    {Group::kDs, "GET", "/ds/app/export", "exportAppHandler"},
    {Group::kDs, "GET", "/ds/app/export/components", "exportListHandler"},
    {Group::kDs, "POST", "/ds/app/export/components", "exportComponentsHandler"},
    // Saved reports and grid reports.
    {Group::kDs, "GET", "/ds/report/{id}", "getUserReportsHandler"},
    {Group::kDs, "POST", "/ds/report/{id}", "setDefaultReportHandler"},
    {Group::kDs, "GET", "/ds/grid/{id}", "getUserGridsHandler"},
    {Group::kDs, "POST", "/ds/grid/{id}", "setDefaultGridHandler"},
    // The property dictionary and the logout.
    {Group::kDs, "GET", "/ds/settings", "settingsGetHandler"},
    {Group::kDs, "GET", "/ds/logout", "logoutHandler"},

    // Group /ds/app, after every route of /ds: checks of developers' code.
    {Group::kDsApp, "POST", "/ds/app/validateProperty", "validatePropertyHandler"},
    {Group::kDsApp, "POST", "/ds/app/checkSql", "sqlCheckHandler"},
    {Group::kDsApp, "POST", "/ds/app/checkSqlBool", "sqlCheckBoolHandler"},
    {Group::kDsApp, "POST", "/ds/app/checkBlock", "sqlCheckBlockHandler"},

    // Group /ds/git: status, staging and commits ...
    {Group::kGit, "GET", "/ds/git/head", "getHeadHashHandler"},
    {Group::kGit, "GET", "/ds/git/status", "getStatusHandler"},
    {Group::kGit, "GET", "/ds/git/branches", "getBranchesHandler"},
    {Group::kGit, "GET", "/ds/git/commits", "getCommitsHandler"},
    {Group::kGit, "GET", "/ds/git/commits/branch/{branch}", "getBranchCommitsHandler"},
    {Group::kGit, "GET", "/ds/git/commits/{hash:[0-9a-f]{40}}", "getCommitHandler"},
    {Group::kGit, "POST", "/ds/git/commits", "createCommitHandler"},
    {Group::kGit, "POST", "/ds/git/stage", "addStageHandler"},
    {Group::kGit, "DELETE", "/ds/git/stage", "unstageHandler"},
    // ... checkout, restore, rollback, remotes and push.
    {Group::kGit, "POST", "/ds/git/commits/{hash:[0-9a-f]{40}}/checkout", "checkoutHandler"},
    {Group::kGit, "POST", "/ds/git/commits/{hash:[0-9a-f]{40}}/restore/{file}", "restoreFileHandler"},
    {Group::kGit, "POST", "/ds/git/rollback", "rollbackFilesHandler"},
    {Group::kGit, "POST", "/ds/git/rollback/{file}", "rollbackFileHandler"},
    {Group::kGit, "GET", "/ds/git/remotes", "getRemotesHandler"},
    {Group::kGit, "POST", "/ds/git/remotes", "addRemoteHandler"},
    {Group::kGit, "DELETE", "/ds/git/remotes", "delRemoteHandler"},
    {Group::kGit, "POST", "/ds/git/push", "pushHandler"},
}};

// Whether the route's variables may hold a "/" that the request escaped
// ("%2F"): Git branch names may hold one, and a checkout keeps the former
// master as "backup/<stamp>".
constexpr bool TakesEscapedSlashes(const ApiRoute& r) { return r.path.find("{branch}") != std::string_view::npos; }

namespace internal {

// Groups follow each other in their order, and every template begins with
// its group's prefix.
constexpr bool WellFormed() {
  for (size_t i = 0; i < kRoutes.size(); ++i) {
    if (i > 0 && kRoutes[i].group < kRoutes[i - 1].group) return false;
    if (!kRoutes[i].path.starts_with(GroupPrefix(kRoutes[i].group))) return false;
  }
  return true;
}
static_assert(WellFormed(), "kRoutes: groups out of order or a template outside its group");

}  // namespace internal

}  // namespace dorv::services
