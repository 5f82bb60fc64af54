// The standard line log on the standard error: local time as
// "YYYY/MM/DD HH:MM:SS ", then the message, then a line feed.
//
// Messages carry texts that requests brought (user names, paths, error
// texts that quote them), so every control character of a message is
// written as an escape ("\n", "\r", the others as "\xNN"): one message is
// always one line, and no text can write a line of its own. The user
// information of a URL in a message is written as "***".
//
// Thread-safe: lines from several threads never interleave.
//
//   common::log::Printf("Data source {} with id {} loaded", name, id);
//   common::log::Fatal(err.text());   // logs and exits with status 1
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace common::log {

// Writes one line. A line feed that ends the message is its line end, not
// a character of it.
void Print(std::string_view message);

// `text` with its control characters (below 0x20, and 0x7F) written as
// "\n", "\r" or "\xNN": for other loggers' lines that carry request texts.
std::string Escape(std::string_view text);

template <typename... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Print(fmt::format(f, std::forward<Args>(args)...));
}

// Writes one line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// Where lines go; null restores the standard error. For tests.
void SetOutputForTest(std::FILE* out);

}  // namespace common::log
