// The owner of a server's background token tasks (the refreshes and
// introspections of tokens.h): at most one task per session runs in the
// process, and the owner joins every task before it goes. The server's
// runtime holds it and lets it go before the repository pool, so no task
// outlives the pool it works on (each ends within its 30 seconds).
//
// Thread-safety: Start and Wait may be called from any number of threads.
//
//   runtime.upkeep = std::make_shared<common::oidc::TokenUpkeep>();
//   runtime.upkeep->Start(id, [&pool, ...] { common::oidc::UpdateToken(pool, ...); });
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace common::oidc {

class TokenUpkeep {
 public:
  TokenUpkeep() = default;
  TokenUpkeep(const TokenUpkeep&) = delete;
  TokenUpkeep& operator=(const TokenUpkeep&) = delete;
  // Waits for the running tasks.
  ~TokenUpkeep();

  // Runs `task` on a thread of its own unless a task of `session_id` runs;
  // false when it was not started.
  bool Start(int64_t session_id, std::function<void()> task);
  // Waits until no task runs.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::set<int64_t> running_;
  std::vector<std::thread> threads_;  // joined when done or at the end
  std::vector<std::thread::id> finished_;
};

}  // namespace common::oidc
