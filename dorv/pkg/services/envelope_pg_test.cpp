// A PostgreSQL error raised in a routine reaches the client with the
// server's message, detail, context and SQLSTATE.
#include <gtest/gtest.h>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/pkg/services/envelope.h"

namespace dorv::services {
namespace {

class ParseErrorPgTest : public common::testing::DatabaseTest {};

TEST_F(ParseErrorPgTest, RoutineErrorKeepsItsFields) {
  Exec(R"(create function pg_temp_raise() returns int language plpgsql as $$
          begin
            raise exception 'page <12> & more' using detail = 'locked by "ann"', errcode = 'P0001';
          end $$)");
  // The pool opens a connection of its own, so the function has to be an ordinary one: a temporary
  // one would not exist in this session.
  auto pool = common::pg::Pool::Open(common::Context::Background(), common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
  ASSERT_OK(pool);
  auto r = (*pool)->Query(common::Context::Background(), "select pg_temp_raise()");
  ASSERT_FALSE(r.has_value());
  common::http::Response resp;
  // The wrapping text "lock page" is absent from the expected title, which holds the server's
  // message alone.
  SendError(resp, 500, common::Error::Wrap("lock page", r.error()));
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body,
            "{\"code\":500,\"errors\":[{\"title\":\"page \\u003c12\\u003e \\u0026 more\","
            "\"detail\":\"locked by \\\"ann\\\"\",\"source\":\"PL/pgSQL function pg_temp_raise() line 3 at RAISE\","
            "\"code\":\"P0001\"}]}\n");
  EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace dorv::services
