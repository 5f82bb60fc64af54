/*
 * Settles HOME and the git environment at start-up for a process that may have been started
 * without them. InitProductionEnv takes the home directory from the user database or else a
 * fallback, exports it and then has PrepareSshDir create or check .ssh beneath it. Problems with
 * the directories are logged as warnings and do not stop the start. Since it calls setenv, it must
 * run before other threads read the environment.
 */
#include "dorv/cmd/env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/log/log.h"

namespace dorv::cmd {
namespace {

common::Status MkdirAll(const std::string& path) {
  // Every missing directory from the top down, as `mkdir -p -m 0700`.
  std::vector<std::string> missing;
  // For /srv/a/b where only /srv exists this collects /srv/a/b, then /srv/a, and stops; the loop
  // below creates them in reverse. A relative path ends at its empty parent.
  for (std::filesystem::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0) break;
    missing.push_back(p.string());
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have created the directory since the lstat
    // above.
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return common::Errf("mkdir {}: {}", *it, std::strerror(errno));
    }
  }
  return common::Ok();
}

std::string WorkingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

}  // namespace

std::optional<std::string> UserHome(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives return value 0 with `found` null, so both are tested. The
  // entry's strings lie in `buf`, which must live until pw_dir is copied.
  if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  std::string home = found->pw_dir != nullptr ? found->pw_dir : "";
  struct stat st {};
  // stat follows links, so a home reached through a symbolic link is accepted, unlike in
  // PrepareSshDir.
  if (home.empty() || home[0] != '/' || stat(home.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) return std::nullopt;
  return home;
}

common::Status PrepareSshDir(const std::string& path, uid_t uid) {
  struct stat st {};
  // lstat looks at the entry itself, which lets the link check below see a symbolic link instead
  // of its target.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return common::Errf("stat {}: {}", path, std::strerror(errno));
    RETURN_IF_ERROR(MkdirAll(path));
    // Looks again after creating, so that the checks below judge what is really there, also when
    // another process made it first.
    if (lstat(path.c_str(), &st) != 0) return common::Errf("stat {}: {}", path, std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return common::Err("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return common::Err("it is not a directory");
  if (st.st_uid != uid) return common::Errf("it belongs to user id {}, not {}", st.st_uid, uid);
  // Mode 0755 passes, while 0775 is refused for its group write bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return common::Err("others may write to it");
  return common::Ok();
}

void InitProductionEnv() {
  using common::log::Print;
  // An empty HOME counts as unset. With a value present the function ends here, leaving
  // GIT_CONFIG_NOSYSTEM and .ssh untouched.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    Print(std::string("[INIT] HOME already set: ") + home);
    return;
  }
  const uid_t uid = geteuid();
  std::string home;
  if (auto own = UserHome(uid)) {
    home = *own;
  } else {
    // A user other than root working in /srv/app gets /srv/app/home.
    home = uid == 0 ? "/root" : WorkingDirectory() + "/home";
    Print("[INIT] UserHomeDir failed, using fallback: " + home);
    // The directory under the working directory is held to the rule of
    // .ssh: its .gitconfig is read too.
    if (uid != 0) {
      if (auto st = PrepareSshDir(home, uid); !st) {
        Print("[INIT] Warning: could not create " + home + ": " + st.error().text());
      }
    }
  }
  (void)setenv("HOME", home.c_str(), 1);  // a failure leaves HOME unset, which the library tolerates
  Print("[INIT] HOME set to: " + home);
  (void)setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  Print("[INIT] GIT_CONFIG_NOSYSTEM=1");
  const std::string ssh = home + "/.ssh";
  if (auto st = PrepareSshDir(ssh, uid); !st) {
    Print("[INIT] Warning: could not create " + ssh + ": " + st.error().text());
  }
}

}  // namespace dorv::cmd
