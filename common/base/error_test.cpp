/*
 * Checks that errors keep their text, identity, PostgreSQL details and payload through wrapping,
 * that the early-return macros hand on the first failure, and that copies of a Result<bool> keep
 * its state. Half, Quarter and Check form a small call chain for the macros, and NotAuthorized
 * supplies the shared error for the identity tests.
 */
#include "common/base/error.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

// The static is made on the first call and returned by every later one, so all callers compare
// against the same identity.
const Error& NotAuthorized() {
  static const Error e = Error::Sentinel("Not Authorized");
  return e;
}

Result<int> Half(int n) {
  if (n % 2 != 0) return Errf("odd number: {}", n);
  return n / 2;
}

// Halves twice: 8 gives 4 and then 2, 6 gives 3 which the second step rejects, and 5 fails at
// once. The macro names its temporary after the source line, so two uses in one scope must stand
// on separate lines.
Result<int> Quarter(int n) {
  ASSIGN_OR_RETURN(int half, Half(n));
  ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

// Drops the number and keeps only success or the error, which turns a Result<int> into a Status.
Status Check(int n) {
  RETURN_IF_ERROR(Quarter(n));
  return Ok();
}

TEST(ErrorTest, WrappingJoinsTextsAndKeepsPostgresDetails) {
  Error pg = Error::Postgres({"duplicate key", "Key (id)=(1) exists.", "PL/pgSQL function f()", "23505"});
  Error outer = Error::Wrap("save page", Error::Wrap("insert region", pg));
  EXPECT_EQ(outer.text(), "save page: insert region: duplicate key");
  EXPECT_EQ(outer.message(), "save page");
  ASSERT_NE(outer.pg(), nullptr);
  EXPECT_EQ(outer.pg()->sqlstate, "23505");
  EXPECT_EQ(outer.pg()->detail, "Key (id)=(1) exists.");
  EXPECT_EQ(outer.pg()->context, "PL/pgSQL function f()");
  EXPECT_EQ(Error::New("plain").pg(), nullptr);
}

TEST(ErrorTest, SharedValuesAreRecognisedByIdentityNotText) {
  // Same text as the shared error but a node of its own, so Is must tell them apart.
  Error lookalike = Error::New("Not Authorized");
  Error wrapped = Error::Wrap("check session", NotAuthorized());
  EXPECT_TRUE(NotAuthorized().Is(NotAuthorized()));
  EXPECT_TRUE(wrapped.Is(NotAuthorized()));
  EXPECT_FALSE(lookalike.Is(NotAuthorized()));
  Error copy = NotAuthorized();
  EXPECT_TRUE(copy.Is(NotAuthorized()));
}

TEST(ErrorTest, JoinedErrorsPutLineFeedsBetweenTextsAndKeepTheFirstsIdentity) {
  // The shared error is first in the inner join, which is itself first in the outer one, so it
  // stays on the chain of causes. As the second argument, in the last check, it is not found.
  Error joined = Error::Join(Error::Join(NotAuthorized(), Error::New("name=a:b")), Error::New("name"));
  EXPECT_EQ(joined.text(), "Not Authorized\nname=a:b\nname");
  EXPECT_TRUE(joined.Is(NotAuthorized()));
  EXPECT_FALSE(Error::Join(Error::New("x"), NotAuthorized()).Is(NotAuthorized()));
}

struct Failures : ErrorPayload {
  std::vector<std::string> names;
};
struct Other : ErrorPayload {};

TEST(ErrorTest, PayloadsAreFoundThroughWrappingByType) {
  auto failures = std::make_shared<Failures>();
  failures->names = {"P1_A", "P1_B"};
  Error e = Error::Wrap("validate page", Error::WithPayload("[P1_A P1_B]", failures));
  EXPECT_EQ(e.text(), "validate page: [P1_A P1_B]");
  ASSERT_NE(e.Find<Failures>(), nullptr);
  EXPECT_EQ(e.Find<Failures>()->names, failures->names);
  // The error does carry a payload, only of another type, so the search has to go by type and not
  // return whatever is there.
  EXPECT_EQ(e.Find<Other>(), nullptr);
  EXPECT_EQ(Error::New("plain").Find<Failures>(), nullptr);
}

TEST(ErrorTest, MacrosPropagateTheFirstError) {
  struct Case {
    int n;
    bool ok;
    std::string text;
  } cases[] = {
      {8, true, ""},
      {6, false, "odd number: 3"},  // fails in the second step
      {5, false, "odd number: 5"},  // fails in the first step
  };
  for (const auto& c : cases) {
    auto r = Check(c.n);
    EXPECT_EQ(r.has_value(), c.ok) << c.n;
    if (!r) {
      EXPECT_EQ(r.error().text(), c.text) << c.n;
    }
  }
  EXPECT_EQ(Quarter(8).value(), 2);
}

// A Result<bool> converts to bool, so a copy made through the value
// constructor would turn a false value or an error into true.
TEST(ResultTest, CopiesOfABooleanResultKeepValueAndError) {
  const Result<bool> no = false;
  const Result<bool> failed = Err("lost");
  // Starts as true, so an assignment that changed nothing would show.
  Result<bool> assigned = true;
  assigned = no;
  Result<bool> assigned_error = true;
  assigned_error = failed;
  const std::expected<bool, Error> plain = no;
  const std::expected<bool, Error> plain_error = failed;
  struct Case {
    const char* name;
    Result<bool> got;
    std::optional<bool> want;  // nullopt: the error "lost"
  } cases[] = {
      {"copied false", no, false},
      {"copied error", failed, std::nullopt},
      {"moved false", Result<bool>(no), false},
      {"assigned false", assigned, false},
      {"assigned error", assigned_error, std::nullopt},
      {"from a plain expected", plain, false},
      {"from a plain expected with an error", plain_error, std::nullopt},
  };
  for (const Case& c : cases) {
    // Must be fatal: reading the value of an error, or the error of a value, is undefined.
    ASSERT_EQ(c.got.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      // The dereference reads the stored boolean; c.got used as a condition would only say that a
      // value is present.
      EXPECT_EQ(*c.got, *c.want) << c.name;
    } else {
      EXPECT_EQ(c.got.error().text(), "lost") << c.name;
    }
  }
}

}  // namespace
}  // namespace common
