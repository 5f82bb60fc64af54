/*
 * Compares log lines byte for byte by pointing the logger at a stream in memory. The time stamp
 * depends on the clock, so only its shape is matched. Fatal ends the process and therefore runs as
 * a death test.
 */
#include "common/log/log.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <string>

namespace common::log {
namespace {

std::string Capture(std::string_view message) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  SetOutputForTest(mem);
  Print(message);
  // Detaches the logger before the stream is closed, so it never holds a dead one.
  SetOutputForTest(nullptr);
  // Closing also brings buf and len up to date; the buffer is then ours to free.
  std::fclose(mem);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST(LogTest, LineHasLocalDateTimeThenMessage) {
  struct Case {
    const char* name;
    std::string message;
    std::string tail;
  } cases[] = {
      {"plain", "shutdown started signal interrupt", "shutdown started signal interrupt\n"},
      {"own line feed is not doubled", "server error: x\n", "server error: x\n"},
      {"empty message", "", "\n"},
      // A request's text cannot start a line of its own.
      {"line break in a quoted user name", "error answer 500: Error authenticating user eve\r\n2026/01/01 00:00:00 ok",
       "error answer 500: Error authenticating user eve\\r\\n2026/01/01 00:00:00 ok\n"},
      {"line feeds before the last one", "a\n\nb\n\n", "a\\n\\nb\\n\n"},
      {"other control characters", std::string("t\tb\x1b[2Jz\x7f\0.", 11), "t\\x09b\\x1b[2Jz\\x7f\\x00.\n"},
      {"letters beyond ASCII stay", "Bj\xc3\xb6rk", "Bj\xc3\xb6rk\n"},
  };
  for (const auto& c : cases) {
    std::string line = Capture(c.message);
    EXPECT_TRUE(RE2::PartialMatch(line, R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")) << c.name << ": " << line;
    // The stamp and its space take 10 + 1 + 8 + 1 = 20 characters; substr would throw on a shorter
    // line.
    ASSERT_GE(line.size(), 20u) << c.name;
    EXPECT_EQ(line.substr(20), c.tail) << c.name;
  }
}

TEST(LogDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(Fatal("error read configuration from 'config.json': x"), ::testing::ExitedWithCode(1),
              "error read configuration from 'config.json': x");
}

}  // namespace
}  // namespace common::log
