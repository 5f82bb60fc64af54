// The fixed data-source statements of validators, around the developer's SQL
// and code.
#pragma once

#include <string_view>

#include "muro/pkg/condition/statements.h"

namespace muro::validator {

// The developer's boolean expression; NULL counts as false. Unlike the
// conditions' statement the expression stands in COALESCE's argument list
// without brackets of its own.
inline constexpr condition::Statement kExpression{"SELECT COALESCE(", ",FALSE)", "SELECT count(*) from dual where ",
                                                  ""};

// Oracle: the block around a function body that returns the error text, or
// NULL when the values are valid, handed back in the bind :dorv_result.
inline constexpr std::string_view kFuncTextHead = "declare function zcheck return varchar2 is begin ";
inline constexpr std::string_view kFuncTextTail = " return null; end;  begin :dorv_result := zcheck; end;";

}  // namespace muro::validator
