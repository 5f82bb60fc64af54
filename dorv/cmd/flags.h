// The builder's command line: the option `version` and the options of the
// levelled logger (glog): log_dir, logtostderr, alsologtostderr, v,
// stderrthreshold, vmodule, log_backtrace_at.
//
// Options are read as Go's flag package reads them (common/flags/flags.h).
// The values go to glog through its flag library, where the option
// `version` is predefined (this program declares it, never defines it).
//
// Thread-safety: called once at the start of main, before any thread.
//
//   auto line = ParseCommandLine(argc, argv);
//   if (!line) { std::fprintf(stderr, "%s\n%s", line.error().text().c_str(), kUsage); return 2; }
//   ApplyLoggerOptions(*line, cwd);
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace dorv::cmd {

inline constexpr char kUsage[] =
    "Usage of dorv:\n"
    "  -alsologtostderr\n"
    "    \tlog to standard error as well as to files\n"
    "  -log_backtrace_at value\n"
    "    \twhen logging reaches line file:N, also write a stack trace\n"
    "  -log_dir string\n"
    "    \tthe directory of the log files (default: the working directory)\n"
    "  -logtostderr\n"
    "    \tlog to standard error instead of to files\n"
    "  -stderrthreshold value\n"
    "    \tlog messages of this severity or above to standard error as well (default 2)\n"
    "  -v value\n"
    "    \tlevel of the verbose log\n"
    "  -version\n"
    "    \tShow app version and exit\n"
    "  -vmodule value\n"
    "    \tper-file levels of the verbose log, as pattern=N,...\n";

struct CommandLine {
  bool version = false;
  // The logger's options in the order given, values checked and written as
  // the flag library reads them ("true"/"false" for booleans).
  std::vector<std::pair<std::string, std::string>> logger;
};

// Parses argv[1..argc). A failure's text is what to print before the usage:
// "flag provided but not defined: -x", "invalid boolean value \"x\" for
// -version: parse error", "invalid value \"x\" for flag -v: parse error",
// "flag needs an argument: -v"; asking for help (-h, -help) gives
// ErrHelp(), after which only the usage is printed.
common::Result<CommandLine> ParseCommandLine(int argc, const char* const* argv);

// "flag: help requested" (common::flags::ErrHelp()).
const common::Error& ErrHelp();

// Hands the logger's options to glog; the log files go to `default_log_dir`
// unless -log_dir names another directory.
void ApplyLoggerOptions(const CommandLine& line, const std::string& default_log_dir);

}  // namespace dorv::cmd
