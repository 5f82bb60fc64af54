// The compiled form of a JMESPath expression, and the error values the
// parser, the interpreter and the functions share.
//
// Thread-safety: a tree is built once by the parser and only read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/jmespath/jmespath.h"
#include "common/json/value.h"

namespace common::jmespath::internal {

struct Function;

enum class NodeType : uint8_t {
  kCurrent,           // @, also the empty side of a projection
  kField,             // `name` of an object
  kIndex,             // `index` of an array (negative counts from the end)
  kSlice,             // start:stop:step of an array
  kSubexpression,     // children[1] over the result of children[0]
  kPipe,              // the same, but it also ends a projection on the left
  kProjection,        // children[1] over each element of the array children[0]
  kObjectProjection,  // children[1] over each member value of the object children[0]
  kFilterProjection,  // as kProjection, for the elements where children[2] is true
  kFlatten,           // the array children[0] with nested arrays merged one level
  kMultiSelectList,   // [children...]
  kMultiSelectHash,   // {keys[i]: children[i], ...}
  kLiteral,           // literal
  kComparator,        // children[0] `op` children[1]
  kAnd,
  kOr,
  kNot,
  kFunction,          // function(children...)
  kExpressionRef,     // &children[0]; a value only as a function argument
};

enum class Comparator : uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };

struct Node {
  NodeType type = NodeType::kCurrent;
  Comparator op = Comparator::kEq;
  // Length of the longest path from this node to a leaf, counting both; the
  // parser bounds it so that evaluating and destroying the tree, which
  // recurse once per level, stay within a small stack.
  uint32_t depth = 1;
  int64_t index = 0;
  std::optional<int64_t> start, stop, step;
  std::string name;               // kField
  std::vector<std::string> keys;  // kMultiSelectHash
  json::Value literal;            // kLiteral
  const Function* function = nullptr;
  std::vector<std::unique_ptr<Node>> children;

  const Node& child(size_t i) const { return *children[i]; }
};

using NodePtr = std::unique_ptr<Node>;

// Deepest tree (and deepest nesting of the text) the parser accepts.
inline constexpr uint32_t kMaxDepth = 1000;

// An error of the given kind: "jmespath: <detail>: <kind words>".
Error NewError(ErrorKind kind, std::string detail);

}  // namespace common::jmespath::internal
