/*
 * Reads the arguments once from left to right, looks each option up in the caller's table and
 * stores its value in one normal text form. The first fault ends the reading and nothing read so
 * far is returned. An option given twice appears twice, in order.
 */
#include "common/flags/flags.h"

#include <charconv>
#include <cstdint>

namespace common::flags {
namespace {

// Gives a pointer into the caller's table, or null for an unknown name.
const Option* Find(std::span<const Option> options, std::string_view name) {
  for (const Option& o : options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Go's strconv.ParseBool.
Result<bool> ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return Err("parse error");
}

// A decimal 32-bit integer with an optional sign.
Result<int32_t> ParseInt(std::string_view v) {
  // from_chars takes a minus sign but no plus sign.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // An overflow such as 2147483648 shows in `ec`; "12x" shows as an end short of the text.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return Err("parse error");
  return n;
}

}  // namespace

const Error& ErrHelp() {
  static const Error help = Error::Sentinel("flag: help requested");
  return help;
}

Result<Values> Parse(std::span<const Option> options, int argc, const char* const* argv) {
  Values given;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" is too short to be an option and ends them too.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    if (arg == "--") break;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    // "---x" still starts with a dash here, and "-=v" has no name.
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') return Errf("bad flag syntax: {}", argv[i]);
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    // Splits at the first '=' only: "-a=b=c" gives a the value "b=c". "-a=" has an empty value and
    // takes no further argument.
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "h" || name == "help") return Err(ErrHelp());
    const Option* option = Find(options, name);
    if (option == nullptr) return Errf("flag provided but not defined: -{}", name);
    // A boolean never takes the next argument: in "-version x", x ends the options.
    if (option->kind == Kind::kBool) {
      bool b = true;
      if (has_value) {
        auto parsed = ParseBool(value);
        if (!parsed) return Errf("invalid boolean value \"{}\" for -{}: parse error", value, name);
        b = *parsed;
      }
      given.emplace_back(name, b ? "true" : "false");
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) return Errf("flag needs an argument: -{}", name);
      // Taken whatever it looks like, so "-v -1" reads -1.
      value = argv[++i];
    }
    if (option->kind == Kind::kInt) {
      auto parsed = ParseInt(value);
      if (!parsed) return Errf("invalid value \"{}\" for flag -{}: parse error", value, name);
      // Printing the number again drops a plus sign and leading zeros: "+007" becomes "7".
      given.emplace_back(name, std::to_string(*parsed));
    } else {
      given.emplace_back(name, value);
    }
  }
  return given;
}

}  // namespace common::flags
