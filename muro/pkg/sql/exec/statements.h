// The fixed data-source statements of the process executors, around the developer's code.
#pragma once

#include <string_view>

namespace muro::exec {

// PostgreSQL: the value of a boolean expression.
inline constexpr std::string_view kSelectHead = "SELECT (";
inline constexpr std::string_view kSelectTail = ")";

// Oracle: an anonymous block around a process's code.
inline constexpr std::string_view kBlockHead = "begin ";
inline constexpr std::string_view kBlockTail = " end;";

// Oracle: the block around a function body returning a text, handed back in
// the bind :dorv_result.
inline constexpr std::string_view kStringHead =
    "declare  \t\t\n\t\tfunction zstring return VARCHAR2\n\t\t\tis \n\t\tbegin \n\t\t\t";
inline constexpr std::string_view kStringTail =
    " \n\t\t\treturn null; \n\t\tend;  \n\t begin \t \t\t\t\n\t\t:dorv_result := zstring();\t\n\tend;";

// Oracle: the block around a function body returning a BOOLEAN, which PL/SQL
// cannot hand to a bind: it comes back in :dorv_result as 1 (true) or 0
// (false or NULL).
inline constexpr std::string_view kBoolHead =
    "declare  \n\t\tl_res BOOLEAN; \n\t\tfunction zcheck return BOOLEAN \n\t\t\tis \n\t\tbegin \n\t\t\t";
inline constexpr std::string_view kBoolTail =
    " \n\t\t\treturn null; \n\t\tend;  \n\t begin \n\t \tl_res := zcheck(); \n\t\tif l_res then\n\t\t  "
    ":dorv_result := 1;\n\t\telse\n\t\t  :dorv_result := 0;\n\t\tend if;\t\t\n\tend;";

}  // namespace muro::exec
