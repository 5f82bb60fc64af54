#include "common/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace common::log {
namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

std::FILE* g_out = nullptr;

std::string Line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

void Print(std::string_view message) {
  std::string line = Line(message);
  std::lock_guard lock(Mutex());
  std::FILE* out = g_out != nullptr ? g_out : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void Fatal(std::string_view message) {
  Print(message);
  std::exit(1);
}

void SetOutputForTest(std::FILE* out) {
  std::lock_guard lock(Mutex());
  g_out = out;
}

}  // namespace common::log
