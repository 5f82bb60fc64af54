/*
 * Keeps each context as a node with an optional deadline and a cancel flag, linked to its parent's
 * node. Deriving a context adds a node below the current one; Cancel marks a single node, and Err
 * and Deadline walk up to the root to combine what they find. A child is not told when its parent
 * ends: it finds out by looking on its next call.
 */
#include "common/base/context.h"

#include <atomic>

namespace common {

struct Context::State {
  // Owning the parent keeps all ancestors alive while a child exists. Null only in the root.
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  std::atomic<bool> cancelled{false};
};

Context Context::Background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = deadline;
  return Context(std::move(s));
}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

Context Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  return Context(std::move(s));
}

void Context::Cancel() const {
  // The root is shared by every Background() context and is never cancelled.
  if (state_->parent) state_->cancelled.store(true, std::memory_order_release);
}

bool Context::Done() const { return !Err(); }

Status Context::Err() const {
  // One clock reading serves the whole walk, so all deadlines are judged at the same moment.
  auto now = Clock::now();
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // The nearest node decides: a cancelled child of an expired parent reports Canceled.
    if (s->cancelled.load(std::memory_order_acquire)) return common::Err(Canceled());
    if (s->deadline && *s->deadline <= now) return common::Err(DeadlineExceeded());
  }
  return Ok();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

const Error& Context::Canceled() {
  static const Error e = Error::Sentinel("context canceled");
  return e;
}

const Error& Context::DeadlineExceeded() {
  static const Error e = Error::Sentinel("context deadline exceeded");
  return e;
}

}  // namespace common
