// The versioning routes: the Git work tree of component script files
// (gitfiles.h) against the metadata repository.
//
//   POST   /ds/git/init_repo                       initEmptyRepoHandler
//   GET    /ds/git/head                            getHeadHashHandler
//   GET    /ds/git/status                          getStatusHandler
//   GET    /ds/git/branches                        getBranchesHandler
//   GET    /ds/git/commits                         getCommitsHandler
//   GET    /ds/git/commits/branch/{branch}         getBranchCommitsHandler
//   GET    /ds/git/commits/{hash}                  getCommitHandler
//   POST   /ds/git/commits                         createCommitHandler
//   POST   /ds/git/stage, DELETE /ds/git/stage     addStageHandler, unstageHandler
//   POST   /ds/git/commits/{hash}/checkout         checkoutHandler
//   POST   /ds/git/commits/{hash}/restore/{file}   restoreFileHandler
//   POST   /ds/git/rollback, /ds/git/rollback/{file}
//   GET, POST, DELETE /ds/git/remotes; POST /ds/git/push
//
// Every handler holds the work tree's lock from its first step to its last,
// so versioning requests run one after the other. File names from the
// request must be component file names ("12.PAGE"); any other answers 400
// "incorrect file name: <name>" before anything is touched.
//
// A checkout runs every script of the commit and the deletions of the
// components the commit no longer has in one repository transaction with
// constraints deferred; master moves only once that transaction has
// committed, and a master that the commit does not contain is first kept in
// a branch "backup/<UTC yyyymmddThhmmssZ>".
//
// Thread-safety: the handlers share the runtime's work tree under its lock.
#pragma once

#include "dorv/pkg/services/mux.h"

namespace dorv::services {

// The work-tree check of the group /ds/git: 403 "git repository is not
// initialized" while `runtime` has no open repository.
common::http::Middleware RepositoryInitializedCheckMiddleware(const Runtime* runtime);

// Adds the handlers above over `runtime`, which outlives them; none when the
// runtime has no work tree.
void AddGitHandlers(const Runtime* runtime, Handlers& handlers);

}  // namespace dorv::services
