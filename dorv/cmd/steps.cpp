#include "dorv/cmd/steps.h"

#include <memory>

#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/zgit/zgit.h"

namespace dorv::cmd {

common::Status InitAuth(const std::string& file, Runtime& runtime) {
  ASSIGN_OR_RETURN(runtime.auth, auth::Init(file));
  return common::Ok();
}

common::Status OpenRepo(const config::Git& git, Runtime& runtime) {
  // The process's one work tree, which lives as long as the process.
  runtime.git = std::shared_ptr<zgit::State>(&zgit::State::Process(), [](zgit::State*) {});
  zgit::Lock lock = runtime.git->Acquire();
  common::Status st = zgit::OpenRepo(lock, git.private_key, git.private_key_password, git.login, git.password);
  // No status has run yet: the first one compares every component, since
  // they may have changed while the server was down.
  zgit::SetLastStatusTime(lock, {});
  return st;
}

}  // namespace dorv::cmd
