// The built-in functions: their signatures, checked when a call is compiled
// (name and argument count) and when it runs (argument types), and their
// implementations.
//
// Thread-safety: the function table is constant.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/jmespath/internal/eval.h"

namespace common::jmespath::internal {

// The built-in function named `name`, or null.
const Function* FindFunction(std::string_view name);

// The function's name, for error texts.
std::string_view FunctionName(const Function& f);

// An invalid-arity error when the function does not take `count` arguments.
Status CheckArity(const Function& f, size_t count);

// Calls `f` with the evaluated arguments (as many as CheckArity accepted);
// checks their types first. The result stays valid when `args` is gone.
Result<Ref> CallFunction(const Function& f, std::vector<Arg>& args);

}  // namespace common::jmespath::internal
