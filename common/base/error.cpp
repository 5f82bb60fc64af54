/*
 * Builds errors as immutable shared nodes and answers questions by walking their causes. Each
 * factory fills a new Rep, composing the full text once, and returns an Error that merely points
 * at it. Copies therefore share one Rep, and its address serves as the error's identity. The
 * searches run from the outermost error inward and stop at the first match.
 */
#include "common/base/error.h"

namespace common {

struct Error::Rep {
  std::string message;
  std::string text;
  std::unique_ptr<Error> cause;  // view of cause_rep as an Error
  std::unique_ptr<PgDetails> pg;
  std::shared_ptr<const ErrorPayload> payload;
};

Error Error::New(std::string message) {
  auto rep = std::make_shared<Rep>();
  // Copied first, because the next line moves message away.
  rep->text = message;
  rep->message = std::move(message);
  return Error(std::move(rep));
}

Error Error::Wrap(std::string message, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = message + ": " + cause.text();
  rep->message = std::move(message);
  rep->cause = std::make_unique<Error>(cause);
  return Error(std::move(rep));
}

Error Error::Join(const Error& first, const Error& second) {
  auto rep = std::make_shared<Rep>();
  rep->text = first.text() + "\n" + second.text();
  rep->message = rep->text;
  // Only first becomes a cause. second survives as text alone, so its identity, payload and
  // PostgreSQL details cannot be reached from the joined error.
  rep->cause = std::make_unique<Error>(first);
  return Error(std::move(rep));
}

Error Error::Postgres(PgDetails details) {
  auto rep = std::make_shared<Rep>();
  rep->message = details.message;
  rep->text = details.message;
  rep->pg = std::make_unique<PgDetails>(std::move(details));
  return Error(std::move(rep));
}

Error Error::WithPayload(std::string message, std::shared_ptr<const ErrorPayload> payload) {
  auto rep = std::make_shared<Rep>();
  rep->text = message;
  rep->message = std::move(message);
  rep->payload = std::move(payload);
  return Error(std::move(rep));
}

// Each call makes a new Rep, so two sentinels of equal text do not match each other.
Error Error::Sentinel(std::string message) { return New(std::move(message)); }

const std::string& Error::text() const { return rep_->text; }
const std::string& Error::message() const { return rep_->message; }
const Error* Error::cause() const { return rep_->cause.get(); }
const ErrorPayload* Error::payload() const { return rep_->payload.get(); }

const PgDetails* Error::pg() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->rep_->pg) return e->rep_->pg.get();
  }
  return nullptr;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->rep_ == target.rep_) return true;
  }
  return false;
}

}  // namespace common
