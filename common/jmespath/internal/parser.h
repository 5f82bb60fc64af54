// The lexer and the top-down operator precedence parser that turn the text
// of an expression into its tree.
//
// Thread-safety: Parse keeps no state between calls.
#pragma once

#include <string_view>

#include "common/base/error.h"
#include "common/jmespath/internal/ast.h"

namespace common::jmespath::internal {

// The tree of `text`. Errors: syntax (with the byte offset of the fault),
// unknown-function and invalid-arity (for calls, which are resolved here).
Result<NodePtr> Parse(std::string_view text);

}  // namespace common::jmespath::internal
