#include "dorv/cmd/steps.h"

#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"

namespace dorv::cmd {

common::Status InitAuth(const std::string& file, Runtime& runtime) {
  ASSIGN_OR_RETURN(runtime.auth, auth::Init(file));
  return common::Ok();
}

// The Git package does not exist yet: no work tree is open, so the
// versioning routes refuse their requests.
common::Status OpenRepo(const config::Git&, Runtime&) { return common::Ok(); }

}  // namespace dorv::cmd
