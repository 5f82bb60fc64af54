// Push of the local branches to "origin" (declared in zgit.h).

#include <cstdlib>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/strings/strings.h"
#include "dorv/pkg/zgit/internal/remote_url.h"
#include "dorv/pkg/zgit/internal/state.h"
#include "dorv/pkg/zgit/zgit.h"

namespace dorv::zgit {

using common::Err;
using common::Result;
using common::Status;
using internal::GitError;
using internal::ReferencePtr;
using internal::StateData;

namespace {

constexpr const char* kSshUser = "git";

// What the callbacks of one push saw.
struct PushContext {
  const StateData* state = nullptr;
  bool ssh = false;
  bool username_given = false;
  bool key_given = false;
  bool password_given = false;
  bool gave_up = false;      // the server refused the credentials
  bool url_refused = false;  // asked for credentials for a URL we do not send them to
  bool up_to_date = false;
  std::vector<std::string> rejected;
};

int Credentials(git_credential** out, const char* url, const char* /*username_from_url*/, unsigned int allowed,
                void* payload) {
  auto& ctx = *static_cast<PushContext*>(payload);
  if (ctx.ssh) {
    if ((allowed & GIT_CREDENTIAL_USERNAME) != 0 && !ctx.username_given) {
      ctx.username_given = true;
      return git_credential_username_new(out, kSshUser);
    }
    if ((allowed & GIT_CREDENTIAL_SSH_MEMORY) != 0 && !ctx.key_given && ctx.state->ssh_key) {
      ctx.key_given = true;
      const internal::SshKey& key = *ctx.state->ssh_key;
      return git_credential_ssh_key_memory_new(out, kSshUser, nullptr, key.private_key.c_str(),
                                               key.passphrase.empty() ? nullptr : key.passphrase.c_str());
    }
  } else {
    // Also after a redirect: Basic credentials go over TLS only.
    if (url == nullptr || !std::string_view(url).starts_with("https://") || !internal::IsAllowedRemoteUrl(url)) {
      ctx.url_refused = true;
      return GIT_EUSER;
    }
    if ((allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT) != 0 && !ctx.password_given) {
      ctx.password_given = true;
      return git_credential_userpass_plaintext_new(out, ctx.state->login.c_str(), ctx.state->password.c_str());
    }
  }
  // Asked again: the server refused what it got, and libgit2 would go on
  // asking for ever.
  ctx.gave_up = true;
  return GIT_EAUTH;
}

int Negotiation(const git_push_update** updates, size_t len, void* payload) {
  auto& ctx = *static_cast<PushContext*>(payload);
  for (size_t i = 0; i < len; ++i) {
    if (!git_oid_equal(&updates[i]->src, &updates[i]->dst)) return 0;
  }
  ctx.up_to_date = true;
  return GIT_EUSER;
}

int UpdateReference(const char* refname, const char* status, void* payload) {
  auto& ctx = *static_cast<PushContext*>(payload);
  if (status != nullptr) ctx.rejected.push_back(fmt::format("failed to push {}: {}", refname, status));
  return 0;
}

// "+refs/heads/X:refs/heads/X" for every local branch: libgit2 pushes
// nothing without refspecs and takes no globs.
Result<std::vector<std::string>> BranchRefspecs(const StateData& s) {
  git_branch_iterator* raw = nullptr;
  if (int rc = git_branch_iterator_new(&raw, s.repo.get(), GIT_BRANCH_LOCAL); rc < 0) return Err(GitError(rc));
  internal::BranchIteratorPtr it(raw);
  std::vector<std::string> specs;
  for (;;) {
    git_reference* ref = nullptr;
    git_branch_t type;
    int rc = git_branch_next(&ref, &type, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return Err(GitError(rc));
    ReferencePtr owner(ref);
    const std::string name = git_reference_name(ref);
    specs.push_back("+" + name + ":" + name);
  }
  return specs;
}

Status PushWith(const StateData& s, git_remote* remote, bool ssh) {
  ASSIGN_OR_RETURN(std::vector<std::string> specs, BranchRefspecs(s));
  if (specs.empty()) return Err("already up-to-date");
  std::vector<char*> pointers;
  for (std::string& spec : specs) pointers.push_back(spec.data());
  git_strarray refspecs{pointers.data(), pointers.size()};

  PushContext ctx;
  ctx.state = &s;
  ctx.ssh = ssh;
  git_push_options opts;
  git_push_options_init(&opts, GIT_PUSH_OPTIONS_VERSION);
  opts.callbacks.credentials = Credentials;
  opts.callbacks.push_negotiation = Negotiation;
  opts.callbacks.push_update_reference = UpdateReference;
  opts.callbacks.payload = &ctx;
  opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  git_error_clear();
  int rc = git_remote_push(remote, &refspecs, &opts);
  if (rc < 0) {
    if (ctx.up_to_date) return Err("already up-to-date");
    if (ctx.url_refused) return Err(internal::RemoteUrlRefused());
    if (ctx.gave_up) return Err("authentication failed");
    return Err(GitError(rc));
  }
  if (!ctx.rejected.empty()) return Err(ctx.rejected.front());
  return common::Ok();
}

// Go's %q of a text: in double quotes, with escapes for what is not printable.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const common::strings::Utf8Char c = common::strings::DecodeUtf8(text, i);
    const auto byte = static_cast<unsigned char>(text[i]);
    i += c.length;
    if (!c.valid) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (c.code_point == '"' || c.code_point == '\\') {
      out += '\\';
      out += static_cast<char>(c.code_point);
    } else if (c.code_point == '\n') {
      out += "\\n";
    } else if (c.code_point == '\t') {
      out += "\\t";
    } else if (c.code_point == '\r') {
      out += "\\r";
    } else if (c.code_point < 0x20 || c.code_point == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c.code_point));
    } else if (c.code_point >= 0x80 && c.code_point < 0xa0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c.code_point));
    } else {
      common::strings::AppendUtf8(out, c.code_point);
    }
  }
  return out + "\"";
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// pushBasic
Status PushBasic(const StateData& s, git_remote* remote) { return PushWith(s, remote, false); }

// pushSSH
Status PushSsh(const StateData& s, git_remote* remote) {
  common::log::Print("[pushSSH] Starting push...");
  common::log::Printf("[pushSSH] HOME={}, USER={}", Quote(Env("HOME")), Quote(Env("USER")));
  Status pushed = PushWith(s, remote, true);
  if (!pushed) {
    common::log::Printf("[pushSSH] Push error: {}", pushed.error().text());
    return pushed;
  }
  common::log::Print("[pushSSH] Push successful");
  return pushed;
}

}  // namespace

Status Push(Lock& lock) {
  StateData& s = internal::Data(lock);
  git_error_clear();
  if (!s.repo) return Err(internal::NoRepository());
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, s.repo.get(), "origin");
  if (rc == GIT_ENOTFOUND) return Err("remote not found");
  if (rc < 0) return Err(GitError(rc));
  internal::RemotePtr remote(raw);
  // The URL the push connects to (both already rewritten by insteadOf).
  const char* push_url = git_remote_pushurl(remote.get());
  const char* url = push_url != nullptr ? push_url : git_remote_url(remote.get());
  const std::string target = url != nullptr ? url : "";
  if (!internal::IsAllowedRemoteUrl(target)) return Err(internal::RemoteUrlRefused());
  if (target.starts_with("http")) {
    s.push_method = "basic";
  } else if (target.starts_with("ssh")) {
    s.push_method = "ssh";
  }
  if (s.push_method == "ssh" && s.ssh_key) return PushSsh(s, remote.get());
  if (s.push_method == "basic") return PushBasic(s, remote.get());
  return Err("incorrect credentials for pushing to a remote server");
}

}  // namespace dorv::zgit
