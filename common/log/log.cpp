/*
 * Builds each log line completely before taking the lock, then writes and flushes it under the
 * lock, so threads wait only for the output. User information is hidden first and control
 * characters are escaped after that. Fatal goes through the same path before it exits.
 */
#include "common/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "common/redact/redact.h"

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
  // Removes one line feed only; a second one is escaped like any other.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string line = stamp;
  line += Escape(redact::UserInfo(message));
  line.push_back('\n');
  return line;
}

}  // namespace

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes would be negative and, without the cast, count as control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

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
