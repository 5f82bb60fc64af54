// Errors as values: `Error` and `Result<T>`.
//
// An Error is an immutable, cheaply copied value. Its text is its own message
// followed by ": " and the cause's text when it wraps a cause. A PostgreSQL
// error keeps the server's message, detail, context and SQLSTATE through any
// wrapping (see PgDetails). Errors that callers recognise by identity are
// shared values made once (Error::Sentinel); `Is` finds them anywhere in the
// chain of causes.
//
// Thread-safe: Error values may be copied and read from any thread.
//
//   Result<int> ParsePort(std::string_view s) {
//     if (s.empty()) return Err("empty port");
//     ...
//   }
//   ASSIGN_OR_RETURN(int port, ParsePort(text));
//   RETURN_IF_ERROR(Listen(port));
//   return Err(Error::Wrap("error read configuration", cause));
#pragma once

#include <fmt/core.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// What the PostgreSQL server said about a failed statement.
struct PgDetails {
  std::string message;   // primary message
  std::string detail;    // DETAIL, may be empty
  std::string context;   // CONTEXT (where in the routines it happened), may be empty
  std::string sqlstate;  // five-character SQLSTATE
  // The constraint (or unique index) a violation names, may be empty.
  std::string constraint = {};
};

// Structured content that an error carries for callers that recognise it
// (a list of failed validations, say), reached through Error::Find.
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
};

class [[nodiscard]] Error {
 public:
  // A plain error with the given text.
  static Error New(std::string message);
  // `message: cause` keeping `cause` (and its PostgreSQL details) reachable.
  static Error Wrap(std::string message, const Error& cause);
  // `first` and `second` as one error whose text is their texts separated
  // by a line feed; `Is` finds `first` (and what it wraps) in it.
  static Error Join(const Error& first, const Error& second);
  // An error of the PostgreSQL server; its text is the server's message.
  static Error Postgres(PgDetails details);
  // An error whose text is `message` and which carries `payload`.
  static Error WithPayload(std::string message, std::shared_ptr<const ErrorPayload> payload);
  // A shared error value for identity comparison: call once and keep the
  // result (typically in a function-local static).
  static Error Sentinel(std::string message);

  // The full text: message, then ": " and the cause's text, down the chain.
  const std::string& text() const;
  // This error's own message, without the cause.
  const std::string& message() const;
  // The wrapped cause, or null.
  const Error* cause() const;
  // The PostgreSQL details of this error or of the nearest cause that has
  // them; null when no PostgreSQL error is in the chain.
  const PgDetails* pg() const;
  // True when this error or any of its causes is `target` itself (identity,
  // not equal text).
  bool Is(const Error& target) const;
  // The payload of type P of this error or of the nearest cause that has
  // one, or null.
  template <class P>
  const P* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* p = dynamic_cast<const P*>(e->payload())) return p;
    }
    return nullptr;
  }

 private:
  struct Rep;
  const ErrorPayload* payload() const;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// A value or the Error that kept it from being made. It is a
// std::expected<T, Error> that must not be dropped: a call whose Result is
// ignored warns (-Wunused-result), so that no error is lost unseen. Write
// `(void)` before a call whose failure does not matter, with the reason.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  // Implicit, so that a plain std::expected<T, Error> still converts.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// Success or an Error, for calls that give no value.
using Status = Result<void>;

inline Status Ok() { return {}; }

// The failure side of a Result.
inline std::unexpected<Error> Err(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Err(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}
inline std::unexpected<Error> Err(const char* message) {
  return std::unexpected<Error>(Error::New(message));
}
// fmt-formatted message: Errf("unknown db type: {}", type).
template <typename... Args>
std::unexpected<Error> Errf(fmt::format_string<Args...> f, Args&&... args) {
  return Err(Error::New(fmt::format(f, std::forward<Args>(args)...)));
}
// Wraps `cause` under a formatted message: Wrapf(cause, "open {}", path).
template <typename... Args>
std::unexpected<Error> Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Err(Error::Wrap(fmt::format(f, std::forward<Args>(args)...), cause));
}

}  // namespace common

#define COMMON_CONCAT_INNER_(a, b) a##b
#define COMMON_CONCAT_(a, b) COMMON_CONCAT_INNER_(a, b)

// Returns the error of a Result/Status expression from the calling function.
#define RETURN_IF_ERROR(expr)                                              \
  do {                                                                     \
    auto&& common_status_ = (expr);                                        \
    if (!common_status_) return ::common::Err(common_status_.error());     \
  } while (false)

// Declares/assigns `lhs` from a Result expression, or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL_(COMMON_CONCAT_(common_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)             \
  auto&& tmp = (expr);                                     \
  if (!tmp) return ::common::Err(std::move(tmp).error());  \
  lhs = std::move(tmp).value()
