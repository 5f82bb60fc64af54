// The metadata handlers served in process by the real router on a fresh
// repository database per test, signed in as a developer ("DEV") and an
// administrator ("ADM"), with one data source ("main", its id in source_id_).
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/testing/test_database.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/user/user.h"
#include "dorv/testing/api_test.h"

namespace dorv::services {

struct Answer {
  int status = 0;
  std::string body;
};

class MetadataApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dev_ = NewUser("dev", "DEVELOPER");
    admin_ = NewUser("adm", "ADMIN");
    view_ = NewUser("viewer", "VIEW");
    source_id_ =
        One("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql') "
            "returning id::text");
  }

  Answer Serve(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& cookie = "") {
    common::http::Request req;
    req.method = method;
    req.target = path;
    req.path = path;
    req.headers.Add("Cookie", "session=" + (cookie.empty() ? dev_ : cookie));
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return Answer{resp.status, resp.body};
  }

  // The single value of a query as text; "NULL" for a null.
  std::string One(std::string_view sql, const std::vector<common::testing::Param>& params = {}) {
    auto r = Query(sql, params);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok() || r.rows() == 0) return "<no row>";
    return r.is_null(0, 0) ? "NULL" : r.value(0, 0);
  }

  std::string dev_, admin_, view_;
  std::string source_id_;
};

}  // namespace dorv::services
