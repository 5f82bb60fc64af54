// Checks an SSH private key before it is needed.
//
// The push over SSH reads the key only when it connects; the builder checks
// it when it starts, so that a key that cannot be used is reported then.
// The check runs libssh2's own parser (the one the push uses) on the PEM or
// OpenSSH text in memory: it derives the public key, which takes the
// pass phrase for an encrypted key. Nothing is written to disk and nothing
// goes over the network.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string_view>

#include "common/base/error.h"

namespace dorv::zgit::internal {

// OK when `private_key` is a private key that libssh2 reads with
// `passphrase` (empty for none); else libssh2's reason.
common::Status CheckSshKey(std::string_view private_key, std::string_view passphrase);

}  // namespace dorv::zgit::internal
