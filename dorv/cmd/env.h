// The process environment of the Git library: HOME, GIT_CONFIG_NOSYSTEM and
// the directory .ssh under the home directory, whose known_hosts file the
// library checks the remote's host key against and beside which it reads
// .gitconfig.
//
// Thread-safety: InitProductionEnv changes the environment; it runs once at
// start-up, before the server's threads.
//
//   InitProductionEnv();   // "[INIT] ..." lines
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/base/error.h"

namespace dorv::cmd {

// With HOME set and not empty: logs "[INIT] HOME already set: HOME" and
// changes nothing. Otherwise:
//   1. the home directory is that of the effective user's passwd entry when
//      it is a directory the user owns; else "/root" for user id 0 and
//      "<working directory>/home" for any other user, logged as "[INIT]
//      UserHomeDir failed, using fallback: DIR"; the latter is made or
//      checked as PrepareSshDir says (a failure logged as in step 4). A
//      directory every local user may write to (/tmp) is never taken:
//      anyone could plant a known_hosts or .gitconfig there;
//   2. HOME is set to it ("[INIT] HOME set to: DIR"; a failure is ignored);
//   3. GIT_CONFIG_NOSYSTEM is set to "1" ("[INIT] GIT_CONFIG_NOSYSTEM=1");
//   4. PrepareSshDir of HOME/.ssh; its failure is logged as "[INIT] Warning:
//      could not create PATH: CAUSE" and start-up goes on.
void InitProductionEnv();

// The home directory of `uid`'s passwd entry when it is an absolute path to
// a directory that `uid` owns; nullopt otherwise.
std::optional<std::string> UserHome(uid_t uid);

// Makes `path` a directory that only `uid` may use: missing directories on
// the way are created with mode 0700. An existing one must be a directory
// (not a link) that `uid` owns and that neither its group nor others may
// write to; else the error says what is wrong.
common::Status PrepareSshDir(const std::string& path, uid_t uid);

}  // namespace dorv::cmd
