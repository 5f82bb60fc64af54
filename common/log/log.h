// The standard line log on the standard error: local time as
// "YYYY/MM/DD HH:MM:SS ", then the message, then a line feed.
//
// Thread-safe: lines from several threads never interleave.
//
//   common::log::Printf("Data source {} with id {} loaded", name, id);
//   common::log::Fatal(err.text());   // logs and exits with status 1
#pragma once

#include <fmt/core.h>

#include <string_view>

namespace common::log {

// Writes one line.
void Print(std::string_view message);

template <typename... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Print(fmt::format(f, std::forward<Args>(args)...));
}

// Writes one line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// Where lines go; null restores the standard error. For tests.
void SetOutputForTest(std::FILE* out);

}  // namespace common::log
