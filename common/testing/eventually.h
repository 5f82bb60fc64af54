// Waiting in tests for something another thread or process makes true, in
// place of a sleep that guesses how long it takes.
//
//   ASSERT_TRUE(Eventually([&] { return server->Stat().connections == 0; }));
#pragma once

#include <chrono>
#include <thread>

namespace common::testing {

// True as soon as `done()` holds, looking every 10 ms; false when it still
// does not after `limit`, which bounds a hang, not the machine's speed (a
// sanitized build on a busy core, as kLimit of server_process.h).
template <typename Done>
bool Eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace common::testing
