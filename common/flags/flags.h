// The command line of both servers, read as Go's flag package reads it:
// "-name" or "--name", "-name=value", and for options that are not boolean
// also "-name value"; the first argument that is not an option, or "--",
// ends them. Each server names its options in a table.
//
// Failures say what to print before the usage: "flag provided but not
// defined: -x", "bad flag syntax: ---x", "invalid boolean value \"x\" for
// -version: parse error", "invalid value \"x\" for flag -v: parse error",
// "flag needs an argument: -v"; asking for help (-h, -help) gives ErrHelp(),
// after which only the usage is printed.
//
// Thread-safety: plain functions.
//
//   constexpr common::flags::Option kOptions[] = {{"version", common::flags::Kind::kBool}};
//   ASSIGN_OR_RETURN(common::flags::Values given, common::flags::Parse(kOptions, argc, argv));
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace common::flags {

enum class Kind { kBool, kInt, kString };

struct Option {
  std::string_view name;
  Kind kind;
};

// The options given, in their order: name, and the value as a flag library
// reads it ("true"/"false" for booleans, a decimal integer without a sign).
using Values = std::vector<std::pair<std::string, std::string>>;

// Reads argv[1..argc) against `options`.
Result<Values> Parse(std::span<const Option> options, int argc, const char* const* argv);

// "flag: help requested".
const Error& ErrHelp();

}  // namespace common::flags
