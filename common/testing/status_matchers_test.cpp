/*
 * Holds the status macros and matchers to both outcomes, with four functions that supply a success
 * and a failure as a Status and as a Result<int>. The first test runs assertions that must pass.
 * The second wraps failing ones in the gtest-spi macros, which intercept the failure and look for
 * the given text within its message.
 */
#include "common/testing/status_matchers.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "common/base/error.h"

namespace common::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Status Fine() { return Ok(); }
Status Broken() { return Err(Error::Wrap("read config", Error::New("no such file"))); }
Result<int> Seven() { return 7; }
Result<int> NoNumber() { return Err("not a number"); }

TEST(StatusMatchersTest, PassWhereTheyShould) {
  EXPECT_OK(Fine());
  ASSERT_OK(Seven()) << "streamed text is allowed";
  EXPECT_ERROR_TEXT(Broken(), "read config: no such file");
  ASSERT_ERROR_TEXT(NoNumber(), std::string("not a number"));
  EXPECT_THAT(Fine(), IsOk());
  EXPECT_THAT(Broken(), Not(IsOk()));
  EXPECT_THAT(NoNumber(), HasErrorText("not a number"));
  EXPECT_THAT(Broken(), HasErrorText(HasSubstr("no such")));
  // A success has no error text, so HasErrorText rejects it before the inner matcher is consulted.
  EXPECT_THAT(Seven(), Not(HasErrorText(HasSubstr("number"))));
}

// Each failure names the expression and shows the error's text.
TEST(StatusMatchersTest, FailuresShowTheErrorText) {
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Broken()), "Broken() failed: read config: no such file");
  // gtest-spi runs a fatal statement inside a static function, so it cannot use local variables of
  // the test; functions at namespace level work.
  EXPECT_FATAL_FAILURE(ASSERT_OK(NoNumber()), "NoNumber() failed: not a number");
  // The expected text is a prefix of the real one and must still fail, since the macro compares
  // for equality.
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_TEXT(Broken(), "read config"),
                          "Broken() failed with \"read config: no such file\"\n"
                          "  but the expected error is \"read config\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_TEXT(Seven(), "not a number"),
                          "Seven() succeeded\n  but the expected error is \"not a number\"");
  EXPECT_FATAL_FAILURE(ASSERT_ERROR_TEXT(Fine(), "x"), "Fine() succeeded");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(NoNumber(), IsOk()), "which failed: not a number");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Fine(), HasErrorText("x")), "which is OK");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(NoNumber(), HasErrorText(HasSubstr("config"))),
                          "whose error text is \"not a number\"");
}

}  // namespace
}  // namespace common::testing
