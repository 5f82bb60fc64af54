/*
 * Runs ParsePageNumber over one table of texts, comparing the number where one is wanted and the
 * whole error text where none is. The rows cover both ends of the 32-bit range, the sign rules and
 * the two ways of treating blanks.
 */
#include "muro/pkg/utils/page_num.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"

namespace muro::utils {
namespace {

TEST(ParsePageNumberTest, Table) {
  struct Case {
    const char* name;
    std::string_view text;
    Blanks blanks;
    std::optional<int32_t> want;  // nullopt: fails with `error`
    std::string error;
  };
  // The zeros in "leading zeros" make the text longer than any 64-bit number, yet its value is 12:
  // size counts, not length. The smallest value is written -2147483647 - 1 because 2147483648 does
  // not fit an int literal.
  const Case cases[] = {
      {"plain", "12", Blanks::kRefuse, 12, ""},
      {"plus sign", "+12", Blanks::kRefuse, 12, ""},
      {"minus sign", "-12", Blanks::kRefuse, -12, ""},
      {"leading zeros", "-0000000000000000000000012", Blanks::kRefuse, -12, ""},
      {"largest", "2147483647", Blanks::kRefuse, 2147483647, ""},
      {"smallest", "-2147483648", Blanks::kRefuse, -2147483647 - 1, ""},
      {"one above the largest", "2147483648", Blanks::kRefuse, std::nullopt,
       "value \"2147483648\" is out of range for type integer"},
      {"one below the smallest", "-2147483649", Blanks::kRefuse, std::nullopt,
       "value \"-2147483649\" is out of range for type integer"},
      {"beyond 64 bits", "99999999999999999999", Blanks::kRefuse, std::nullopt,
       "value \"99999999999999999999\" is out of range for type integer"},
      {"empty", "", Blanks::kRefuse, std::nullopt, "invalid input syntax for type integer: \"\""},
      {"sign only", "-", Blanks::kRefuse, std::nullopt, "invalid input syntax for type integer: \"-\""},
      {"two signs", "+-1", Blanks::kRefuse, std::nullopt, "invalid input syntax for type integer: \"+-1\""},
      {"hexadecimal", "0x10", Blanks::kRefuse, std::nullopt, "invalid input syntax for type integer: \"0x10\""},
      {"decimals", "1.0", Blanks::kRefuse, std::nullopt, "invalid input syntax for type integer: \"1.0\""},
      {"blanks refused", " 12", Blanks::kRefuse, std::nullopt, "invalid input syntax for type integer: \" 12\""},
      {"blanks allowed", "\t 12\n\r\f\v", Blanks::kAllow, 12, ""},
      {"blank after the sign", "- 12", Blanks::kAllow, std::nullopt,
       "invalid input syntax for type integer: \"- 12\""},
      {"blank inside", "1 2", Blanks::kAllow, std::nullopt, "invalid input syntax for type integer: \"1 2\""},
      {"only blanks", "  ", Blanks::kAllow, std::nullopt, "invalid input syntax for type integer: \"  \""},
      {"error quotes the text with its blanks", " 2147483648 ", Blanks::kAllow, std::nullopt,
       "value \" 2147483648 \" is out of range for type integer"},
  };
  // An ASSERT leaves the whole test, so the rows after a failing one do not run; an EXPECT lets
  // the loop go on. The case name in each message tells which row failed.
  for (const Case& c : cases) {
    common::Result<int32_t> got = ParsePageNumber(c.text, c.blanks);
    if (c.want) {
      ASSERT_OK(got) << c.name;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      // The message is built only when the assertion fails, that is when a number did come back,
      // so *got is not read on an error.
      ASSERT_FALSE(got.has_value()) << c.name << ": got " << *got;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace muro::utils
