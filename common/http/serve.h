// How both programs serve until they are told to stop.
//
//   sigset_t stop = common::http::BlockStopSignals();   // first, before any thread
//   ... open pools, build the router ...
//   common::http::Server server(address, handler);
//   if (auto st = server.Listen(); !st) Fatal("server error: " + st.error().text());
//   common::http::ServeUntilSignalled(server, stop);      // never returns
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>

#include "common/http/server.h"

namespace common::http {

// Gives SIGINT and SIGTERM their default action back (a shell starts
// background jobs with SIGINT ignored, and an ignored signal never arrives)
// and blocks both in the calling thread, so that every thread started from
// here on inherits the mask and only ServeUntilSignalled takes them.
// Returns the set of the two.
sigset_t BlockStopSignals();

// Serves `server` (already listening) on a thread of its own until SIGINT or
// SIGTERM arrives, then stops it and ends the process; it never returns.
//
//   - "Listening on port 8080" is logged first, with the port bound.
//   - "shutdown started signal interrupt|terminated" is logged, the server is
//     shut down (its drain takes the requests already on their way), running
//     requests get up to `limit` to finish, `stopped` runs (when given: the
//     server's last words in its log), and the process exits 0 after
//     "shutdown complete signal ...".
//   - Requests still running at the limit: every connection is closed,
//     "could not stop server gracefully: <cause>" is logged, exit status 1.
//   - Serve failing on its own: "server error: <cause>", exit status 1.
//
// Later signals stay blocked and unread, so they cannot end the process
// while it stops. The process ends with std::_Exit: pools and background
// tasks end with it, without running destructors.
[[noreturn]] void ServeUntilSignalled(Server& server, const sigset_t& signals,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                                      const std::function<void()>& stopped = {});

}  // namespace common::http
