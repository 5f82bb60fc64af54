/*
 * Walks a compiled expression tree over a JSON value and gives back a Ref, so that plain selection
 * points into the document instead of copying it. Evaluate picks a helper by node type, and the
 * helpers call Evaluate again for their children, with the same current value or, in chains and
 * projections, a new one. Selecting from a value of the wrong type gives null; errors, such as a
 * zero slice step or a bad function argument, end the whole evaluation. A result that may point
 * into a computed value is copied or moved out before that value is dropped.
 */
#include "common/jmespath/internal/eval.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/jmespath/internal/functions.h"

namespace common::jmespath::internal {

using json::Value;

// The object lives until the program ends, so a default Ref can hold its address without owning
// anything. As a function-local static it is built once, even when several threads arrive
// together.
const Value& NullValue() {
  static const Value null;
  return null;
}

bool IsTruthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return false;
    case Value::Kind::kBool: return *v.GetBool();
    // Zero is true as well, so a filter on a numeric field keeps elements where the field is 0.
    case Value::Kind::kNumber: return true;
    case Value::Kind::kString: return !v.GetString()->empty();
    case Value::Kind::kArray: return !v.GetArray()->empty();
    case Value::Kind::kObject: return !v.GetObject()->empty();
  }
  return false;
}

int CompareNumbers(const Value& a, const Value& b) {
  const std::optional<int64_t> ai = a.GetInt();
  const std::optional<int64_t> bi = b.GetInt();
  // A double holds integers exactly only up to 2^53: 9007199254740993 would become
  // 9007199254740992 and compare equal to it. Comparing as integers keeps them apart, and
  // comparing instead of subtracting cannot overflow.
  if (ai && bi) return *ai < *bi ? -1 : (*ai > *bi ? 1 : 0);
  const double ad = *a.GetNumber();
  const double bd = *b.GetNumber();
  return ad < bd ? -1 : (ad > bd ? 1 : 0);
}

namespace {

Ref Bool(bool b) {
  static const Value kTrue(true);
  static const Value kFalse(false);
  return Ref::Borrow(b ? kTrue : kFalse);
}

// `right`, evaluated over the value of `left`, made independent of `left`
// so that `left` may be dropped.
Ref Outlive(Ref right, Ref& left) {
  // A borrowed left does not hold the data it points at, and an owned right depends on nothing, so
  // neither case needs a copy.
  if (!left.owned() || right.owned()) return right;
  // An identity step, as in `x[*] | @`, gives back the very value left owns, which can then be
  // moved on whole.
  if (&right.get() == &left.get()) return std::move(left);
  // Here right points into left's value or at something longer-lived such as a literal. The two
  // are not told apart, so both are copied.
  return Ref::Own(right.get());
}

// The positions a slice visits: from start while before stop, by step.
struct SliceRange {
  int64_t start;
  int64_t stop;
  int64_t step;
};

// Turns the optional bounds into positions that ForEachInSlice can use as indexes unchecked. For 5
// elements, [-2:] gives start 3, stop 5, step 1, and [::-1] gives start 4, stop -1, step -1.
Result<SliceRange> ResolveSlice(const Node& slice, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  int64_t step = slice.step.value_or(1);
  if (step == 0) return Err(NewError(ErrorKind::kInvalidValue, "slice step cannot be 0"));
  // A step longer than the array visits only the first position; bounding
  // it keeps the position arithmetic from overflowing.
  if (step > n) step = n + 1;
  // With 5 elements a step of -1000 becomes -6: a walk from 4 goes to -2, already past the lowest
  // stop of -1.
  if (step < -n) step = -n - 1;
  auto bound = [&](const std::optional<int64_t>& given, int64_t absent) {
    // An absent bound skips the negative-index rule below. With 5 elements, [::-1] stops at
    // position -1 and visits everything, while the written -1 in [:-1:-1] becomes 4, equal to the
    // start, and visits nothing.
    if (!given) return absent;
    int64_t x = *given;
    if (x < 0) {
      x += n;
      // Still before the array after adding n, as -9 is with 5 elements. A backward walk needs -1
      // here, since 0 as its stop would leave out the first element.
      if (x < 0) x = step < 0 ? -1 : 0;
    } else if (x >= n) {
      // A backward walk must begin on a real element, so [10::-1] over 5 elements starts at 4; a
      // forward one may use n, which is never read.
      x = step < 0 ? n - 1 : n;
    }
    return x;
  };
  return SliceRange{bound(slice.start, step < 0 ? n - 1 : 0), bound(slice.stop, step < 0 ? -1 : n), step};
}

template <class Visit>
Status ForEachInSlice(const SliceRange& r, const Value::Array& array, Visit&& visit) {
  // The sign of step chooses the end test. ResolveSlice has refused a step of 0, which would loop
  // forever here.
  for (int64_t i = r.start; r.step > 0 ? i < r.stop : i > r.stop; i += r.step) {
    RETURN_IF_ERROR(visit(array[static_cast<size_t>(i)]));
  }
  return Ok();
}

// The slice node of a projection's left side `x[a:b]` (or `[a:b]`), or null.
const Node* SliceOf(const Node& left) {
  if (left.type == NodeType::kSlice) return &left;
  // In this shape child(0) gives the array to slice, while a bare slice works on the current
  // value. Project tells them apart by comparing the returned pointer with its left node.
  if (left.type == NodeType::kSubexpression && left.child(1).type == NodeType::kSlice) {
    return &left.child(1);
  }
  return nullptr;
}

// A list projection. Flattening and slicing on its left side are walked in
// place rather than built as arrays first, so only the projected results
// are copied; elements kept as they are (`x[]`, `[*]`) are moved out of a
// computed array instead of copied.
Result<Ref> Project(const Node& node, const Value& current) {
  const Node& left = node.child(0);
  const Node& right = node.child(1);
  const bool keeps_elements = right.type == NodeType::kCurrent;
  Value::Array out;
  // `movable` is the element itself when it may be moved from.
  auto apply = [&](const Value& element, Value* movable) -> Status {
    if (keeps_elements) {
      // Nulls are left out of a projection, so [1, null, 2] gives [1, 2]. The test must come
      // before the move, which leaves the element's content unspecified.
      if (!element.is_null()) out.push_back(movable != nullptr ? std::move(*movable) : element);
      return Ok();
    }
    ASSIGN_OR_RETURN(Ref r, Evaluate(right, element));
    // Take copies a borrowed result, so the output keeps no pointer into base, which is gone once
    // its branch ends.
    if (!r->is_null()) out.push_back(std::move(r).Take());
    return Ok();
  };
  // The base's array, and the same array writable when the base is owned.
  auto arrays = [](Ref& base) {
    Value* owned = base.owned_value();
    return std::pair<const Value::Array*, Value::Array*>(base->GetArray(),
                                                          owned != nullptr ? owned->GetArray() : nullptr);
  };
  if (left.type == NodeType::kFlatten) {
    ASSIGN_OR_RETURN(Ref base, Evaluate(left.child(0), current));
    auto [array, writable] = arrays(base);
    // Projecting over something that is not an array gives null, not an empty array.
    if (array == nullptr) return Ref();
    out.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
      const Value& element = (*array)[i];
      // Only one level is opened: [[1, [2]], 3] visits 1, [2] and 3.
      if (const Value::Array* inner = element.GetArray()) {
        Value::Array* writable_inner = writable != nullptr ? (*writable)[i].GetArray() : nullptr;
        for (size_t j = 0; j < inner->size(); ++j) {
          RETURN_IF_ERROR(apply((*inner)[j], writable_inner != nullptr ? &(*writable_inner)[j] : nullptr));
        }
      } else {
        RETURN_IF_ERROR(apply(element, writable != nullptr ? &(*writable)[i] : nullptr));
      }
    }
  } else if (const Node* slice = SliceOf(left)) {
    Ref base = Ref::Borrow(current);
    if (slice != &left) {
      ASSIGN_OR_RETURN(base, Evaluate(left.child(0), current));
    }
    const Value::Array* array = base->GetArray();
    if (array == nullptr) return Ref();
    ASSIGN_OR_RETURN(SliceRange range, ResolveSlice(*slice, array->size()));
    // No movable element is offered here, so kept elements are copied even when base is owned.
    RETURN_IF_ERROR(ForEachInSlice(range, *array, [&](const Value& e) { return apply(e, nullptr); }));
  } else {
    ASSIGN_OR_RETURN(Ref base, Evaluate(left, current));
    auto [array, writable] = arrays(base);
    if (array == nullptr) return Ref();
    out.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
      RETURN_IF_ERROR(apply((*array)[i], writable != nullptr ? &(*writable)[i] : nullptr));
    }
  }
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> Index(const Node& node, const Value& current) {
  const Value::Array* array = current.GetArray();
  if (array == nullptr) return Ref();
  const int64_t n = static_cast<int64_t>(array->size());
  // With 3 elements, -1 becomes 2, while -4 becomes -1 and fails the range test below, giving
  // null.
  const int64_t i = node.index < 0 ? node.index + n : node.index;
  if (i < 0 || i >= n) return Ref();
  return Ref::Borrow((*array)[static_cast<size_t>(i)]);
}

// Serves a slice evaluated outside a projection's left side, which Project walks itself. Null
// elements are kept here.
Result<Ref> Slice(const Node& node, const Value& current) {
  const Value::Array* array = current.GetArray();
  if (array == nullptr) return Ref();
  ASSIGN_OR_RETURN(SliceRange range, ResolveSlice(node, array->size()));
  Value::Array out;
  RETURN_IF_ERROR(ForEachInSlice(range, *array, [&](const Value& e) -> Status {
    out.push_back(e);
    return Ok();
  }));
  return Ref::Own(Value(std::move(out)));
}

// The right result may point into left, so left must stay alive until Outlive has run. A null left
// does not stop the chain: a literal on the right still gives its value.
Result<Ref> Chain(const Node& node, const Value& current) {
  ASSIGN_OR_RETURN(Ref left, Evaluate(node.child(0), current));
  ASSIGN_OR_RETURN(Ref right, Evaluate(node.child(1), left.get()));
  return Outlive(std::move(right), left);
}

Result<Ref> ProjectObject(const Node& node, const Value& current) {
  ASSIGN_OR_RETURN(Ref base, Evaluate(node.child(0), current));
  const Value::Object* object = base->GetObject();
  if (object == nullptr) return Ref();
  Value::Array out;
  out.reserve(object->size());
  for (const auto& [key, member] : *object) {
    ASSIGN_OR_RETURN(Ref r, Evaluate(node.child(1), member));
    if (!r->is_null()) out.push_back(std::move(r).Take());
  }
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> Filter(const Node& node, const Value& current) {
  ASSIGN_OR_RETURN(Ref base, Evaluate(node.child(0), current));
  const Value::Array* array = base->GetArray();
  if (array == nullptr) return Ref();
  Value::Array out;
  for (const Value& element : *array) {
    // The condition comes first, so the right side is not run, and cannot fail, for an element
    // that is filtered out.
    ASSIGN_OR_RETURN(Ref condition, Evaluate(node.child(2), element));
    if (!IsTruthy(condition.get())) continue;
    ASSIGN_OR_RETURN(Ref r, Evaluate(node.child(1), element));
    if (!r->is_null()) out.push_back(std::move(r).Take());
  }
  return Ref::Own(Value(std::move(out)));
}

// Like the flattening branch of Project, but with no right side to apply, and nulls keep their
// place.
Result<Ref> Flatten(const Node& node, const Value& current) {
  ASSIGN_OR_RETURN(Ref base, Evaluate(node.child(0), current));
  const Value::Array* array = base->GetArray();
  if (array == nullptr) return Ref();
  Value::Array out;
  out.reserve(array->size());
  for (const Value& element : *array) {
    if (const Value::Array* inner = element.GetArray()) {
      out.insert(out.end(), inner->begin(), inner->end());
    } else {
      out.push_back(element);
    }
  }
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> MultiSelectList(const Node& node, const Value& current) {
  // Null input gives null as a whole, whereas a null from one child keeps its position, so [a, b]
  // has two entries even if b is missing.
  if (current.is_null()) return Ref();
  Value::Array out;
  out.reserve(node.children.size());
  for (const NodePtr& child : node.children) {
    ASSIGN_OR_RETURN(Ref r, Evaluate(*child, current));
    out.push_back(std::move(r).Take());
  }
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> MultiSelectHash(const Node& node, const Value& current) {
  if (current.is_null()) return Ref();
  Value::Object out;
  for (size_t i = 0; i < node.children.size(); ++i) {
    ASSIGN_OR_RETURN(Ref r, Evaluate(node.child(i), current));
    // Keys and children are matched by index. If a key is repeated, the later child replaces the
    // earlier value.
    out.insert_or_assign(node.keys[i], std::move(r).Take());
  }
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> Compare(const Node& node, const Value& current) {
  ASSIGN_OR_RETURN(Ref a, Evaluate(node.child(0), current));
  ASSIGN_OR_RETURN(Ref b, Evaluate(node.child(1), current));
  // Equality is settled before the number check because it applies to values of any kind, whereas
  // ordering two strings gives null.
  if (node.op == Comparator::kEq) return Bool(a.get() == b.get());
  if (node.op == Comparator::kNe) return Bool(!(a.get() == b.get()));
  // Ordering is defined for numbers only; anything else gives null.
  if (a->kind() != Value::Kind::kNumber || b->kind() != Value::Kind::kNumber) return Ref();
  const int c = CompareNumbers(a.get(), b.get());
  switch (node.op) {
    case Comparator::kLt: return Bool(c < 0);
    case Comparator::kLe: return Bool(c <= 0);
    case Comparator::kGt: return Bool(c > 0);
    default: return Bool(c >= 0);
  }
}

// `a && b` and `a || b`: the left value when it decides, else the right one.
Result<Ref> Logical(const Node& node, const Value& current) {
  ASSIGN_OR_RETURN(Ref a, Evaluate(node.child(0), current));
  // One test serves both operators: a true left decides `||` and a false left decides `&&`. The
  // operand itself is returned, so `&&` with [] on the left gives [], not false, and the right
  // side is not evaluated.
  if (IsTruthy(a.get()) == (node.type == NodeType::kOr)) return a;
  return Evaluate(node.child(1), current);
}

Result<Ref> Not(const Node& node, const Value& current) {
  ASSIGN_OR_RETURN(Ref a, Evaluate(node.child(0), current));
  return Bool(!IsTruthy(a.get()));
}

Result<Ref> Call(const Node& node, const Value& current) {
  std::vector<Arg> args;
  args.reserve(node.children.size());
  for (const NodePtr& child : node.children) {
    // A reference is passed as an unevaluated node, since the function has to run it against each
    // element rather than against current.
    if (child->type == NodeType::kExpressionRef) {
      args.push_back(Arg{Ref(), &child->child(0)});
    } else {
      ASSIGN_OR_RETURN(Ref v, Evaluate(*child, current));
      args.push_back(Arg{std::move(v), nullptr});
    }
  }
  // args dies with this frame, so a function that returns part of an owned argument has to copy or
  // move it first.
  return CallFunction(*node.function, args);
}

}  // namespace

// Each kind of node has its own function so that the frames of this
// recursion, one per level of the tree, stay small.
Result<Ref> Evaluate(const Node& node, const Value& current) {
  switch (node.type) {
    case NodeType::kCurrent: return Ref::Borrow(current);
    case NodeType::kField: {
      const Value* member = current.Find(node.name);
      // A missing member reads as null, the same as a member that holds null.
      return member != nullptr ? Ref::Borrow(*member) : Ref();
    }
    case NodeType::kIndex: return Index(node, current);
    case NodeType::kSlice: return Slice(node, current);
    case NodeType::kSubexpression:
    case NodeType::kPipe: return Chain(node, current);
    case NodeType::kProjection: return Project(node, current);
    case NodeType::kObjectProjection: return ProjectObject(node, current);
    case NodeType::kFilterProjection: return Filter(node, current);
    case NodeType::kFlatten: return Flatten(node, current);
    case NodeType::kMultiSelectList: return MultiSelectList(node, current);
    case NodeType::kMultiSelectHash: return MultiSelectHash(node, current);
    // The Ref points into the tree, so the tree must outlive the result.
    case NodeType::kLiteral: return Ref::Borrow(node.literal);
    case NodeType::kComparator: return Compare(node, current);
    case NodeType::kAnd:
    case NodeType::kOr: return Logical(node, current);
    case NodeType::kNot: return Not(node, current);
    case NodeType::kFunction: return Call(node, current);
    // Call unwraps references before it recurses, so this is reached only when one stands
    // somewhere other than directly as an argument.
    case NodeType::kExpressionRef:
      return Err(NewError(ErrorKind::kInvalidType, "an expression reference (&) is only allowed as a function argument"));
  }
  return Ref();
}

}  // namespace common::jmespath::internal
