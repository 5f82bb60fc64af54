// A PostgreSQL server of a test's own, for tests that stop and start the
// database under a running muro: the shared server that scripts/test starts
// serves every other test and must never go down.
//
// The cluster lives in a temporary directory and listens on a free port of
// 127.0.0.1 with trust authentication for the user "postgres". The
// postmaster is a child of the test process (run as the user "postgres"
// when the test runs as root, since PostgreSQL refuses root) and is killed
// with an immediate shutdown when the test process dies, however it dies.
//
// Failures (initdb, a start that does not come up, a stop that does not
// end) are recorded as test failures and reported by the return values;
// waits are bounded by kLimit.
//
// Not thread-safe: one test thread owns the cluster. Start must be called
// from a thread that outlives the postmaster (the test's own thread, not a
// helper thread): the kernel kills the postmaster when that thread ends.
//
//   PgCluster pg;
//   ASSERT_TRUE(pg.Init() && pg.Start());
//   ASSERT_TRUE(pg.LoadRepository(MURO_SOURCE_DIR, "muro_template"));
//   ASSERT_TRUE(pg.Stop(PgCluster::StopMode::kFast) && pg.Start());
#pragma once

#include <sys/types.h>

#include <string>

#include "muro/testing/server_process.h"

namespace muro::testing {

class PgCluster {
 public:
  enum class StopMode {
    kFast,       // ends the sessions, rolling back their transactions, then stops
    kImmediate,  // stops at once; the next start recovers from the WAL
  };

  PgCluster();
  // Stops the postmaster at once (if running) and removes the directory.
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Creates the cluster (initdb) and picks its port; false on a failure.
  bool Init();
  // Starts the postmaster and waits until it accepts connections.
  bool Start();
  // Stops the postmaster and waits until it has ended.
  bool Stop(StopMode mode);
  bool Running();

  int port() const { return port_; }
  const char* host() const { return "127.0.0.1"; }
  const char* user() const { return "postgres"; }

  // Points the libpq environment of this process (PGHOST, PGPORT, PGUSER)
  // at the cluster, for common::testing::PgConnection and child processes.
  void UseForLibpq() const;

  // Loads the metadata repository into database `dbname` with
  // scripts/load-repository of the source tree `source_dir`.
  bool LoadRepository(const std::string& source_dir, const std::string& dbname);

  // The server's log.
  std::string Log() const { return dir_.Read("pg/server.log"); }

 private:
  WorkDir dir_;
  std::string bin_;  // the server's binaries
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace muro::testing
