#include "dorv/cmd/flags.h"

#include <gflags/gflags.h>

#include <charconv>
#include <cstdint>
#include <string_view>

namespace dorv::cmd {
namespace {

enum class Kind { kBool, kInt, kString };

struct Option {
  std::string_view name;
  Kind kind;
};

constexpr Option kOptions[] = {
    {"version", Kind::kBool},         {"log_dir", Kind::kString},     {"logtostderr", Kind::kBool},
    {"alsologtostderr", Kind::kBool}, {"v", Kind::kInt},              {"stderrthreshold", Kind::kInt},
    {"vmodule", Kind::kString},       {"log_backtrace_at", Kind::kString},
};

const Option* Find(std::string_view name) {
  for (const Option& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Go's strconv.ParseBool.
common::Result<bool> ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return common::Err("parse error");
}

// A decimal 32-bit integer with an optional sign, as glog's options hold.
common::Result<int32_t> ParseInt(std::string_view v) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return common::Err("parse error");
  return n;
}

}  // namespace

const common::Error& ErrHelp() {
  static const common::Error help = common::Error::Sentinel("flag: help requested");
  return help;
}

common::Result<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    if (arg == "--") break;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') return common::Errf("bad flag syntax: {}", argv[i]);
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "h" || name == "help") return common::Err(ErrHelp());
    const Option* option = Find(name);
    if (option == nullptr) return common::Errf("flag provided but not defined: -{}", name);
    if (option->kind == Kind::kBool) {
      bool b = true;
      if (has_value) {
        auto parsed = ParseBool(value);
        if (!parsed) return common::Errf("invalid boolean value \"{}\" for -{}: parse error", value, name);
        b = *parsed;
      }
      if (name == "version") {
        line.version = b;
      } else {
        line.logger.emplace_back(name, b ? "true" : "false");
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) return common::Errf("flag needs an argument: -{}", name);
      value = argv[++i];
    }
    if (option->kind == Kind::kInt) {
      auto parsed = ParseInt(value);
      if (!parsed) return common::Errf("invalid value \"{}\" for flag -{}: parse error", value, name);
      line.logger.emplace_back(name, std::to_string(*parsed));
    } else {
      line.logger.emplace_back(name, value);
    }
  }
  return line;
}

void ApplyLoggerOptions(const CommandLine& line, const std::string& default_log_dir) {
  // Without a directory glog would write its files to /tmp, where other
  // users could have placed links under the names it uses.
  gflags::SetCommandLineOption("log_dir", default_log_dir.c_str());
  for (const auto& [name, value] : line.logger) gflags::SetCommandLineOption(name.c_str(), value.c_str());
}

}  // namespace dorv::cmd
