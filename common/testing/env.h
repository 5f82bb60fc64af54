// Test support: reading the settings scripts/test passes to the tests (the
// peers' ports and directories) and running a shell command for its output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace common::testing {

// The environment variable `name`; empty when unset.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// Runs a shell command and gives its standard output.
inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace common::testing
