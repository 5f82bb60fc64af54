// Which remote URLs the builder stores and pushes to.
//
// Only "https://" and "ssh://" URLs: the credentials of a push go over TLS
// or SSH, never over plain HTTP. The URL is shown to every developer (the
// remotes route), so it holds no password: no user information at all in an
// https URL, and none but the user "git" in an ssh URL. Blanks and control
// characters and backslashes are refused too.
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

namespace dorv::zgit::internal {

bool IsAllowedRemoteUrl(std::string_view url);

}  // namespace dorv::zgit::internal
