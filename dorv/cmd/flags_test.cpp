/*
 * Follows options from argument text to glog's flags. The first two tests compare parsed results
 * and exact error texts; the last passes a parsed line to ApplyLoggerOptions and reads the values
 * back from gflags. Those values are global to the process, so that test restores them.
 */
#include "dorv/cmd/flags.h"

#include <string>
#include <utility>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"

namespace dorv::cmd {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Puts a program name first because parsing starts at argv[1]. The array lacks the closing null
// pointer of main's argv, so the parser has to go by argc alone.
common::Result<CommandLine> Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "dorv");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(ParseCommandLineTest, OptionsAsGoReadsThem) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool version;
    // Compared as a whole, so order counts, and so does the normalised form: "+1" for
    // stderrthreshold must come out as "1", and "=0" for alsologtostderr as "false".
    Pairs logger;
  } cases[] = {
      {"nothing", {}, false, {}},
      {"version", {"-version"}, true, {}},
      {"version with two dashes", {"--version"}, true, {}},
      {"version explicitly false", {"-version=false"}, false, {}},
      {"version with a short boolean", {"-version=T"}, true, {}},
      {"logger options in every form",
       {"-logtostderr", "--v=2", "-log_dir", "/var/log/dorv", "-vmodule=mux=3,db=1", "-stderrthreshold", "+1",
        "-alsologtostderr=0", "-log_backtrace_at=mux.cpp:40"},
       false,
       {{"logtostderr", "true"},
        {"v", "2"},
        {"log_dir", "/var/log/dorv"},
        {"vmodule", "mux=3,db=1"},
        {"stderrthreshold", "1"},
        {"alsologtostderr", "false"},
        {"log_backtrace_at", "mux.cpp:40"}}},
      // A boolean takes no separate value: what follows ends the options.
      {"boolean does not take the next argument", {"-logtostderr", "false", "-version"}, false,
       {{"logtostderr", "true"}}},
      {"double dash ends the options", {"-v=1", "--", "-version"}, false, {{"v", "1"}}},
      {"first non-option ends them", {"serve", "-version"}, false, {}},
  };
  for (const auto& c : cases) {
    auto line = Parse(c.args);
    ASSERT_OK(line) << c.name;
    EXPECT_EQ(line->version, c.version) << c.name;
    EXPECT_EQ(line->logger, c.logger) << c.name;
  }
}

// Out of range counts as unparsable: 99999999999 is all digits but above 2147483647, the largest
// 32-bit int, and gets the same wording as "high".
TEST(ParseCommandLineTest, FailuresSayWhat) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  } cases[] = {
      {{"-port=8080"}, "flag provided but not defined: -port"},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
      {{"-v=high"}, "invalid value \"high\" for flag -v: parse error"},
      {{"-stderrthreshold", "99999999999"}, "invalid value \"99999999999\" for flag -stderrthreshold: parse error"},
      {{"-v"}, "flag needs an argument: -v"},
      {{"---v=1"}, "bad flag syntax: ---v=1"},
      {{"-help"}, "flag: help requested"},
      {{"-h"}, "flag: help requested"},
  };
  for (const auto& c : cases) {
    auto line = Parse(c.args);
    ASSERT_ERROR_TEXT(line, c.error) << c.args[0];
    // Checked both ways: the two help spellings must match ErrHelp and the other failures must
    // not, since main prints the usage without an error line only on a match.
    EXPECT_EQ(line.error().Is(ErrHelp()), c.error == "flag: help requested") << c.args[0];
  }
}

TEST(ApplyLoggerOptionsTest, ReachGlogAndFilesStayInTheWorkingDirectory) {
  gflags::FlagSaver saved;
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string log_dir;
    // Kept as text because gflags reports current_value as a string.
    std::string v;
    std::string logtostderr;
  } cases[] = {
      {"defaults", {}, "/srv/dorv", "0", "false"},
      {"given", {"-log_dir=/var/log/dorv", "-v=3", "-logtostderr"}, "/var/log/dorv", "3", "true"},
  };
  for (const auto& c : cases) {
    // Restores the flags after each case. Without it, v=3 and logtostderr from "given" would leak
    // into a case added after it.
    gflags::FlagSaver again;
    auto line = Parse(c.args);
    ASSERT_TRUE(line.has_value()) << c.name;
    // Both cases pass the same default: the first must end up with it, the second must replace it
    // with its own -log_dir.
    ApplyLoggerOptions(*line, "/srv/dorv");
    // This lookup ends the process if the flag is unknown, so the test also depends on glog's
    // flags being linked in.
    EXPECT_EQ(gflags::GetCommandLineFlagInfoOrDie("log_dir").current_value, c.log_dir) << c.name;
    EXPECT_EQ(gflags::GetCommandLineFlagInfoOrDie("v").current_value, c.v) << c.name;
    EXPECT_EQ(gflags::GetCommandLineFlagInfoOrDie("logtostderr").current_value, c.logtostderr) << c.name;
  }
}

}  // namespace
}  // namespace dorv::cmd
