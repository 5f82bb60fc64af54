/*
 * Repeats one delete statement on a worker thread, which sleeps on a condition variable that Stop
 * signals before joining.
 */
#include "muro/pkg/session/scheduler.h"

#include "common/base/context.h"
#include "common/pg/conn.h"
#include "muro/pkg/session/statements.h"

namespace muro::session {

Scheduler::Scheduler(common::pg::Executor* pool, Clock::duration period, Clock::duration limit)
    : pool_(pool), period_(period), limit_(limit) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Start() { thread_ = std::thread([this] { Loop(); }); }

void Scheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Not joinable before Start or after an earlier Stop, so the destructor may call this again.
  if (thread_.joinable()) thread_.join();
}

void Scheduler::Loop() {
  auto next = Clock::now() + period_;
  std::unique_lock lock(mu_);
  while (true) {
    if (cv_.wait_until(lock, next, [this] { return stop_; })) return;
    lock.unlock();
    auto ctx = common::Context::Background().WithTimeout(limit_);
    (void)pool_->Exec(ctx, kDeleteExpiredSessions);
    if (on_run) on_run();
    lock.lock();
    // With a 60 s period, a run lasting from 60 to 210 moves next to 120, then 210; the run after
    // that is due at 270.
    next += period_;
    // Ticks missed while the run went on merge into one that fires now.
    if (auto now = Clock::now(); next < now) next = now;
  }
}

std::shared_ptr<Scheduler> InitScheduler(common::pg::Executor* pool) {
  auto scheduler = std::make_shared<Scheduler>(pool);
  scheduler->Start();
  return scheduler;
}

}  // namespace muro::session
