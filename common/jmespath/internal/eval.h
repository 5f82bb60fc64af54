// The interpreter of compiled expressions, and the value handle it passes
// around so that selecting parts of a document does not copy them.
//
// Thread-safety: evaluation keeps no state outside its call; any number of
// evaluations may run over one tree at once.
#pragma once

#include <optional>
#include <utility>

#include "common/base/error.h"
#include "common/jmespath/internal/ast.h"
#include "common/json/value.h"

namespace common::jmespath::internal {

// The shared null value.
const json::Value& NullValue();

// A value that is either borrowed (a part of the searched document or of the
// tree's literals, which outlive the evaluation) or owned (computed). A
// borrowed Ref may also point into the owned value of another Ref; whoever
// drops that other Ref first copies this one (see Evaluate's callers).
class Ref {
 public:
  Ref() : borrowed_(&NullValue()) {}
  static Ref Borrow(const json::Value& v) {
    Ref r;
    r.borrowed_ = &v;
    return r;
  }
  static Ref Own(json::Value v) {
    Ref r;
    r.owned_.emplace(std::move(v));
    return r;
  }

  const json::Value& get() const { return owned_ ? *owned_ : *borrowed_; }
  const json::Value* operator->() const { return &get(); }
  bool owned() const { return owned_.has_value(); }
  // The owned value, for a holder that may move parts out of it because it
  // drops the Ref afterwards; null when borrowed.
  json::Value* owned_value() { return owned_ ? &*owned_ : nullptr; }
  // The value, moved out when owned.
  json::Value Take() && { return owned_ ? std::move(*owned_) : *borrowed_; }

 private:
  const json::Value* borrowed_;
  std::optional<json::Value> owned_;
};

// `member`, a part of container's value, as a Ref that stays valid after
// `container` is gone.
inline Ref PartOf(const Ref& container, const json::Value& member) {
  return container.owned() ? Ref::Own(member) : Ref::Borrow(member);
}

// One evaluated argument of a function: a value, or the expression of an
// expression reference (&expr), which the function evaluates itself.
struct Arg {
  Ref value;
  const Node* expression = nullptr;
};

// The value of `node` over `current`. The result may borrow from `current`.
Result<Ref> Evaluate(const Node& node, const json::Value& current);

// JMESPath's truth: false, null, "", [] and {} are false; all else is true.
bool IsTruthy(const json::Value& v);

// Orders two numbers: negative, zero or positive. Integers compare exactly.
int CompareNumbers(const json::Value& a, const json::Value& b);

}  // namespace common::jmespath::internal
