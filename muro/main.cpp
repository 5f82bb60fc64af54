// Entry of the runtime page server: reads the command line, then wires the
// configuration, pools, router and signals together.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage of muro:\n"
    "  -version\n"
    "    \tShow app version and exit\n";

// Accepts -version, --version and the forms with "=true"/"=false".
// Returns false (after printing the parser's message and the usage) for an
// option that is not defined.
bool ParseFlags(int argc, char** argv, bool* version) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ends the flags
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    std::string_view value = "true";
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (arg == "version") {
      if (value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" ||
          value == "True") {
        *version = true;
        continue;
      }
      if (value == "false" || value == "0" || value == "f" || value == "F" || value == "FALSE" ||
          value == "False") {
        *version = false;
        continue;
      }
      std::fprintf(stderr, "invalid boolean value \"%.*s\" for -version: parse error\n%s",
                   static_cast<int>(value.size()), value.data(), kUsage);
      return false;
    }
    if (arg == "h" || arg == "help") {
      std::fputs(kUsage, stderr);
      return false;
    }
    std::fprintf(stderr, "flag provided but not defined: -%.*s\n%s",
                 static_cast<int>(arg.size()), arg.data(), kUsage);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool version = false;
  if (!ParseFlags(argc, argv, &version)) return 2;
  if (version) {
    std::printf("Version: %s\nBuildTime: %s\n", MURO_VERSION, MURO_BUILD_TIME);
    return 0;
  }
  std::fputs("muro: serving is not available in this build\n", stderr);
  return 1;
}
