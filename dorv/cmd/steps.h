// The start-up steps that belong to packages of their own: the builder's
// authentication configuration and role table, and the Git work tree. main()
// calls them at their places; their packages fill them in.
//
// Thread-safety: called once during start-up.
#pragma once

#include <string>

#include "common/base/error.h"
#include "dorv/init/config/config.h"

namespace dorv {
struct Runtime;
}

namespace dorv::cmd {

// Builds the role table and reads the authentication schemes from `file`
// (a missing file means no schemes) into `runtime`. Any error is fatal.
common::Status InitAuth(const std::string& file, Runtime& runtime);

// Opens the Git work tree "repo" under the working directory with the
// remote's credentials. An error is logged and start-up goes on; the
// versioning routes then refuse their requests.
common::Status OpenRepo(const config::Git& git, Runtime& runtime);

}  // namespace dorv::cmd
