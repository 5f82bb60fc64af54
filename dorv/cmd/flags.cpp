/*
 * Turns argv into a CommandLine and hands its logger part to glog. The shared parser checks names
 * and values against the table, ParseCommandLine takes version out, and ApplyLoggerOptions sets
 * the rest as process-wide gflags values, which main does before it initialises glog.
 */
#include "dorv/cmd/flags.h"

#include <gflags/gflags.h>

#include <string>
#include <utility>

#include "common/flags/flags.h"

namespace dorv::cmd {
namespace {

using common::flags::Kind;

// Apart from version, names reach gflags unchanged, so they must be spelled as glog defines them.
constexpr common::flags::Option kOptions[] = {
    {"version", Kind::kBool},         {"log_dir", Kind::kString},     {"logtostderr", Kind::kBool},
    {"alsologtostderr", Kind::kBool}, {"v", Kind::kInt},              {"stderrthreshold", Kind::kInt},
    {"vmodule", Kind::kString},       {"log_backtrace_at", Kind::kString},
};

}  // namespace

const common::Error& ErrHelp() { return common::flags::ErrHelp(); }

common::Result<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
  ASSIGN_OR_RETURN(common::flags::Values given, common::flags::Parse(kOptions, argc, argv));
  CommandLine line;
  for (auto& [name, value] : given) {
    if (name == "version") {
      // Booleans arrive normalised, so -version=T also reads "true" here.
      line.version = value == "true";
    } else {
      line.logger.emplace_back(std::move(name), std::move(value));
    }
  }
  return line;
}

void ApplyLoggerOptions(const CommandLine& line, const std::string& default_log_dir) {
  // Without a directory glog would write its files to /tmp, where other
  // users could have placed links under the names it uses.
  gflags::SetCommandLineOption("log_dir", default_log_dir.c_str());
  // Runs after the default is set, so that a given -log_dir replaces it.
  for (const auto& [name, value] : line.logger) gflags::SetCommandLineOption(name.c_str(), value.c_str());
}

}  // namespace dorv::cmd
