#include "dorv/cmd/steps.h"

namespace dorv::cmd {

// The authentication package does not exist yet: no schemes and no roles,
// so the role check refuses every guarded route.
common::Status InitAuth(const std::string&, Runtime&) { return common::Ok(); }

// The Git package does not exist yet: no work tree is open, so the
// versioning routes refuse their requests.
common::Status OpenRepo(const config::Git&, Runtime&) { return common::Ok(); }

}  // namespace dorv::cmd
