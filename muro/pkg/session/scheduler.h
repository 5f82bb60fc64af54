// The session-expiry task: every period (60 seconds; the first run one period
// after the start) it calls app.job_delete_sessions() on the repository pool
// with a limit of 60 seconds. A run that outlasts the period is not
// overlapped: the ticks that fell due meanwhile merge into one, which fires
// when the run ends. Results and errors of the call are ignored; the next
// tick tries again.
//
// Thread-safety: Start and the destructor from one thread; the task runs on
// a thread of its own.
//
//   muro::session::Scheduler expiry(pool.get());
//   expiry.Start();   // stops when `expiry` is destroyed
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace common::pg {
class Executor;
}

namespace muro::session {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // `pool` must outlive the scheduler.
  explicit Scheduler(common::pg::Executor* pool, Clock::duration period = std::chrono::seconds(60),
                     Clock::duration limit = std::chrono::seconds(60));
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void Start();
  // Ends the task (waits for a run in progress to end at its limit).
  void Stop();

  // Called after each run (for tests).
  std::function<void()> on_run;

 private:
  void Loop();

  common::pg::Executor* pool_;
  Clock::duration period_;
  Clock::duration limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Starts the expiry task on `pool`; it runs until the returned scheduler is
// destroyed (the server keeps it in its Runtime).
std::shared_ptr<Scheduler> InitScheduler(common::pg::Executor* pool);

}  // namespace muro::session
