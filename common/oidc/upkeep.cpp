/*
 * Keeps, under one mutex, which sessions have a task running and which threads still need a join.
 * A task's thread ends by removing its session, listing its id as finished and waking the waiters;
 * the next Start joins the listed threads, and the destructor joins the rest.
 */
#include "common/oidc/upkeep.h"

#include <algorithm>
#include <utility>

namespace common::oidc {

TokenUpkeep::~TokenUpkeep() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_.empty(); });
  std::vector<std::thread> threads = std::move(threads_);
  lock.unlock();
  for (std::thread& t : threads) t.join();
}

bool TokenUpkeep::Start(int64_t session_id, std::function<void()> task) {
  std::lock_guard lock(mu_);
  // Threads that have ended are joined here, so the list stays short.
  for (const std::thread::id& done : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == done; });
    if (it != threads_.end()) {
      // Joining under mu_ cannot deadlock: the id was listed under mu_, so that thread has
      // released the lock by now.
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
  if (!running_.insert(session_id).second) return false;
  threads_.emplace_back([this, session_id, task = std::move(task)] {
    task();
    std::lock_guard done(mu_);
    running_.erase(session_id);
    finished_.push_back(std::this_thread::get_id());
    idle_.notify_all();
  });
  return true;
}

void TokenUpkeep::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_.empty(); });
}

}  // namespace common::oidc
