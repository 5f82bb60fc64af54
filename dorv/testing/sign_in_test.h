// The base of the sign-in tests: the builder's router over a fresh
// repository with the schemes of an auth_config.json written by the test,
// and answers read as a browser sees them.
//
//   class LdapTest : public SignInTest {
//     std::string Config() override { return R"([{"name":"corp","type":"ldap",...}])"; }
//   };
//   BrowserAnswer a = Post(R"({"login":"alice","password":"alicepw","name":"corp","type":"ldap"})");
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/testing/status_matchers.h"
#include "dorv/init/auth/auth.h"
#include "dorv/testing/api_test.h"

namespace dorv::services {

struct BrowserAnswer {
  int status = 0;
  std::string body;
  std::vector<std::string> set_cookies;
  std::string header(const std::string& name) const { return headers.Get(name); }
  common::http::Headers headers;

  // The value of the Set-Cookie of `name` ("" without one) and its whole
  // header.
  std::string Cookie(const std::string& name, std::string* whole = nullptr) const {
    for (const std::string& c : set_cookies) {
      if (!c.starts_with(name + "=")) continue;
      if (whole != nullptr) *whole = c;
      const size_t end = c.find(';');
      return c.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
    }
    return "";
  }
};

class SignInTest : public ApiTest {
 protected:
  // The text of auth_config.json.
  virtual std::string Config() = 0;

  void BeforeRouter() override {
    const std::string path = ::testing::TempDir() + "/auth_config_" + dbname() + ".json";
    std::ofstream(path) << Config();
    auto a = auth::Init(path);
    ASSERT_OK(a);
    runtime_.auth = *a;
  }

  BrowserAnswer Serve(const std::string& method, const std::string& target, const std::string& cookies = "",
                      const std::string& body = "",
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    common::http::Request req;
    req.method = method;
    req.target = target;
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.remote_addr = "127.0.0.1:40000";
    if (!cookies.empty()) req.headers.Add("Cookie", cookies);
    for (const auto& [k, v] : headers) req.headers.Add(k, v);
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    BrowserAnswer a{resp.status, resp.body, resp.headers.Values("Set-Cookie"), resp.headers};
    return a;
  }

  BrowserAnswer Post(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Serve("POST", "/ds/login", "", body, headers);
  }

  // Sessions of the builder user `name` (upper case).
  std::string Sessions(const std::string& name) {
    return Query("select count(*) from app.t_sessions where user_name = $1", {name}).value(0, 0);
  }

  // A value of the session of `cookie`; "<none>" without one.
  std::string SessionValue(const std::string& cookie, const std::string& item) {
    auto r = Query(
        "select v.item_value from app.t_session_values v join app.t_sessions s on s.id = v.id_session "
        "where s.cookie_value = app.f_cookie_hash($1) and v.item_name = $2",
        {cookie, item});
    return r.rows() == 1 ? r.value(0, 0) : "<none>";
  }

  std::string SessionId(const std::string& cookie) {
    auto r = Query("select id::text from app.t_sessions where cookie_value = app.f_cookie_hash($1)", {cookie});
    return r.rows() == 1 ? r.value(0, 0) : "";
  }
};

}  // namespace dorv::services
