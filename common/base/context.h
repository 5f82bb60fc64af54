// Context: the deadline and cancellation signal that the work of one request
// (or one background task) shares. Operations that wait on the network or a
// database take a `const Context&` and stop waiting when it is done.
//
// Contexts form a tree: a child made with WithTimeout/WithDeadline/WithCancel
// is done when its parent is done, or when its own deadline passes, or when it
// is cancelled. Copies share one state.
//
// Thread-safe: a Context may be read and cancelled from any thread.
//
//   common::Context ctx = request_ctx.WithTimeout(std::chrono::seconds(30));
//   while (!ctx.Done()) { ... }
//   if (auto st = ctx.Err(); !st) return common::Err(st.error());
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/base/error.h"

namespace common {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never done.
  static Context Background();

  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;
  // A child that Cancel() ends (with its own children).
  Context WithCancel() const;

  // Ends this context and its children; harmless when already done.
  void Cancel() const;

  bool Done() const;
  // Ok while not done; "context canceled" or "context deadline exceeded".
  Status Err() const;
  // The earliest deadline along the chain, if any.
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (zero when passed); nullopt without one.
  std::optional<Clock::duration> Remaining() const;

  // Shared values callers can recognise with Error::Is.
  static const Error& Canceled();
  static const Error& DeadlineExceeded();

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace common
