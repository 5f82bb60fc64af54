#include "common/service/request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/testing/status_matchers.h"

namespace common::service {
namespace {

struct Login {
  std::string login;
  std::string password;
  std::map<std::string, std::string> options;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("login", &Login::login),
      json::Field("password", &Login::password),
      json::Field("options", &Login::options),
  };
};

http::Request WithBody(std::string body) {
  http::Request req;
  req.body = http::Body(std::move(body));
  return req;
}

TEST(ParseRequestTest, FillsTheRecordAndReturnsTheDecodersError) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string login;     // afterwards
    std::string password;  // afterwards
  } cases[] = {
      {"unknown keys ignored", R"({"login":"ann","password":"pw","extra":[1]})", true, "ann", "pw"},
      {"missing keys keep their values", R"({"login":"ann"})", true, "ann", "kept"},
      {"empty body", "", false, "", "kept"},
      {"not JSON", "login=ann", false, "", "kept"},
      // The record is partly filled when a later field fails.
      {"wrong type after a good field", R"({"login":"ann","password":5})", false, "ann", "kept"},
  };
  for (const auto& c : cases) {
    Login out{.login = "", .password = "kept", .options = {}};
    http::Request req = WithBody(c.body);
    Status st = ParseRequest(req, out);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    EXPECT_EQ(out.login, c.login) << c.name;
    EXPECT_EQ(out.password, c.password) << c.name;
  }
  http::Request wrong = WithBody(R"({"password":5})");
  Login out;
  EXPECT_ERROR_TEXT(ParseRequest(wrong, out), "json: cannot unmarshal number into field Login.password of type string");
}

}  // namespace
}  // namespace common::service
