#include "dorv/pkg/zgit/internal/ssh_key.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include <libssh2.h>
#include <sys/types.h>

namespace dorv::zgit::internal {
namespace {

// The send callback of the checking session: nothing leaves the process.
// The public-key request is built only after the key has been parsed, so a
// failed send means the key was good.
ssize_t RefuseSend(libssh2_socket_t, const void*, size_t, int, void**) { return -EPIPE; }

struct SessionFree {
  void operator()(LIBSSH2_SESSION* s) const { libssh2_session_free(s); }
};

}  // namespace

common::Status CheckSshKey(std::string_view private_key, std::string_view passphrase) {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
  std::unique_ptr<LIBSSH2_SESSION, SessionFree> session(libssh2_session_init());
  if (!session) return common::Err("cannot create an SSH session");
  libssh2_session_callback_set(session.get(), LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&RefuseSend));
  const std::string pass(passphrase);
  int rc = libssh2_userauth_publickey_frommemory(session.get(), "git", 3, nullptr, 0, private_key.data(),
                                                 private_key.size(), pass.c_str());
  if (rc == LIBSSH2_ERROR_SOCKET_SEND) return common::Ok();
  char* message = nullptr;
  int length = 0;
  libssh2_session_last_error(session.get(), &message, &length, 0);
  if (message == nullptr || length == 0) return common::Errf("the private key cannot be read (libssh2 error {})", rc);
  return common::Err(std::string(message, static_cast<size_t>(length)));
}

}  // namespace dorv::zgit::internal
