#include "muro/testing/pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace muro::testing {
namespace {

namespace fs = std::filesystem;

// The newest server's binaries under /usr/lib/postgresql, or empty text.
std::string ServerBinaries() {
  std::error_code ec;
  int best = -1;
  std::string dir;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    long version = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || version <= best) continue;
    if (!fs::exists(entry.path() / "bin" / "postgres", ec)) continue;
    best = static_cast<int>(version);
    dir = (entry.path() / "bin").string();
  }
  return dir;
}

// Who the server's processes run as: "postgres" when we are root.
struct RunAs {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<RunAs> ServerUser() {
  if (geteuid() != 0) return RunAs{};
  passwd* pw = getpwnam("postgres");
  if (pw == nullptr) return std::nullopt;
  return RunAs{true, pw->pw_uid, pw->pw_gid};
}

// Starts `args` with its output appended to `log` in `cwd`; the child gets
// `death_signal` when the calling thread ends. -1 on a failure to fork.
pid_t Spawn(std::vector<std::string> args, const std::string& log, const std::string& cwd, const RunAs& as,
            int death_signal) {
  // Everything the child needs is prepared before the fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || chdir(cwd.c_str()) != 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    close(out);
    if (as.change && (setgroups(1, &as.gid) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0)) _exit(126);
    // Set after the change of user, which clears it.
    if (prctl(PR_SET_PDEATHSIG, death_signal) != 0 || getppid() != parent) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  return pid;
}

// The exit status of `pid` (128 + signal number when killed), waiting at
// most `limit`; -1 (after killing it) when it does not end in time.
int WaitFor(pid_t pid, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (got < 0) return -1;
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace

PgCluster::PgCluster() : dir_("muro_pg") {}

PgCluster::~PgCluster() {
  if (pid_ > 0) {
    kill(pid_, SIGQUIT);
    WaitFor(pid_, std::chrono::seconds(10));
  }
}

bool PgCluster::Init() {
  bin_ = ServerBinaries();
  if (bin_.empty()) {
    ADD_FAILURE() << "no PostgreSQL server binaries under /usr/lib/postgresql";
    return false;
  }
  auto as = ServerUser();
  if (!as) {
    ADD_FAILURE() << "no user postgres to run the server as";
    return false;
  }
  const fs::path pg = dir_.path() / "pg";
  std::error_code ec;
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec, ec);
  fs::create_directory(pg, ec);
  if (ec || (as->change && chown(pg.c_str(), as->uid, as->gid) != 0)) {
    ADD_FAILURE() << "prepare " << pg << ": " << (ec ? ec.message() : std::strerror(errno));
    return false;
  }
  const std::string log = (pg / "initdb.log").string();
  pid_t pid = Spawn({bin_ + "/initdb", "-D", (pg / "data").string(), "-U", "postgres", "-A", "trust", "-E",
                     "UTF8", "--locale=C.UTF-8", "-N", "--no-instructions"},
                    log, pg.string(), *as, SIGKILL);
  if (pid < 0) return false;
  if (int rc = WaitFor(pid, kLimit); rc != 0) {
    ADD_FAILURE() << "initdb ended with " << rc << ":\n" << dir_.Read("pg/initdb.log");
    return false;
  }
  port_ = FreePort();
  return port_ != 0;
}

bool PgCluster::Start() {
  if (Running()) return true;
  auto as = ServerUser();
  if (!as || port_ == 0) return false;
  const fs::path pg = dir_.path() / "pg";
  // Without fsync, since only the processes stop, never the machine; but
  // with synchronous commits, so that a commit that was answered survives
  // an immediate stop.
  pid_ = Spawn({bin_ + "/postgres", "-D", (pg / "data").string(), "-p", std::to_string(port_), "-k", pg.string(),
                "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                "max_connections=300"},
               (pg / "server.log").string(), pg.string(), *as, SIGQUIT);
  if (pid_ < 0) return false;
  const std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=postgres connect_timeout=2";
  const auto until = Clock::now() + kLimit;
  while (Clock::now() < until) {
    if (PQping(conninfo.c_str()) == PQPING_OK) return true;
    if (!Running()) {
      ADD_FAILURE() << "the database server ended while starting:\n" << Log();
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  ADD_FAILURE() << "the database server did not come up:\n" << Log();
  return false;
}

bool PgCluster::Stop(StopMode mode) {
  if (!Running()) return true;
  kill(pid_, mode == StopMode::kFast ? SIGINT : SIGQUIT);
  int rc = WaitFor(pid_, kLimit);
  pid_ = -1;
  // An immediate stop may end the postmaster with a status of its own; a
  // signal or a hang is a failure either way.
  bool ok = mode == StopMode::kFast ? rc == 0 : rc >= 0 && rc < 128;
  if (!ok) ADD_FAILURE() << "the database server's stop ended with " << rc << ":\n" << Log();
  return ok;
}

bool PgCluster::Running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

void PgCluster::UseForLibpq() const {
  setenv("PGHOST", host(), 1);
  setenv("PGPORT", std::to_string(port_).c_str(), 1);
  setenv("PGUSER", user(), 1);
  unsetenv("PGPASSWORD");
  unsetenv("PGDATABASE");
}

bool PgCluster::LoadRepository(const std::string& source_dir, const std::string& dbname) {
  const std::string host_arg = std::string("PGHOST=") + host();
  const std::string log = (dir_.path() / "load.log").string();
  pid_t pid = Spawn({"/usr/bin/env", host_arg, "PGPORT=" + std::to_string(port_), std::string("PGUSER=") + user(),
                     source_dir + "/scripts/load-repository", dbname},
                    log, source_dir, RunAs{}, SIGKILL);
  if (pid < 0) return false;
  if (int rc = WaitFor(pid, kLimit); rc != 0) {
    ADD_FAILURE() << "load-repository ended with " << rc << ":\n" << dir_.Read("load.log");
    return false;
  }
  return true;
}

}  // namespace muro::testing
