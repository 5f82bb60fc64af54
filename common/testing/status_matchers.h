// Test assertions and gMock matchers for Result and Status: a failure
// prints the error's text, not the bytes of the object.
//
// Thread-safety: as GoogleTest's own assertions.
//
//   ASSERT_OK(tx.Commit()) << c.name;
//   EXPECT_ERROR_TEXT(ParsePort("x"), "invalid port: \"x\"");
//   EXPECT_THAT(ParsePort("x"), HasErrorText(HasSubstr("invalid")));
//   EXPECT_THAT(Check(), IsOk());
#pragma once

#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace common::testing {
namespace internal {

// Any Result<T> or Status.
template <class R>
::testing::AssertionResult CheckOk(const char* expr, const R& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " failed: " << result.error().text();
}

template <class R>
::testing::AssertionResult CheckErrorText(const char* expr, const char* /*text_expr*/, const R& result,
                                          std::string_view text) {
  if (!result) {
    if (result.error().text() == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << expr << " failed with \"" << result.error().text()
                                         << "\"\n  but the expected error is \"" << text << "\"";
  }
  return ::testing::AssertionFailure() << expr << " succeeded\n  but the expected error is \"" << text << "\"";
}

}  // namespace internal

// Matches a Result or Status that holds no error.
MATCHER(IsOk, negation ? "fails" : "is OK") {
  if (arg) return true;
  *result_listener << "which failed: " << arg.error().text();
  return false;
}

// Matches a Result or Status whose error text matches `matcher` (a string
// stands for equality).
MATCHER_P(HasErrorText, matcher,
          std::string(negation ? "does not fail" : "fails") + " with an error text that " +
              ::testing::DescribeMatcher<std::string>(matcher)) {
  if (arg) {
    *result_listener << "which is OK";
    return false;
  }
  *result_listener << "whose error text is \"" << arg.error().text() << "\"";
  return ::testing::ExplainMatchResult(matcher, arg.error().text(), result_listener);
}

}  // namespace common::testing

// The Result or Status expression holds no error; else the failure shows
// the error's text. Further text may be streamed in: EXPECT_OK(s) << name.
#define EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::common::testing::internal::CheckOk, expr)
#define ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::common::testing::internal::CheckOk, expr)

// The Result or Status expression failed with exactly the error text `text`.
#define EXPECT_ERROR_TEXT(expr, text) \
  EXPECT_PRED_FORMAT2(::common::testing::internal::CheckErrorText, expr, text)
#define ASSERT_ERROR_TEXT(expr, text) \
  ASSERT_PRED_FORMAT2(::common::testing::internal::CheckErrorText, expr, text)
