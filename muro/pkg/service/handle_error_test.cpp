#include "muro/pkg/service/handle_error.h"

#include <gtest/gtest.h>

#include "common/datasource/recording_fake.h"
#include "common/http/message.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/registry.h"
#include "muro/init/ds/tx.h"

namespace muro::service {
namespace {

using common::datasource::RecordingTx;

// A transaction map holding one recorded transaction.
struct OneTx {
  std::shared_ptr<RecordingTx> recorded = std::make_shared<RecordingTx>();
  ds::TxMap txs;
  OneTx() {
    common::datasource::RecordingPool pool;
    pool.txs.push_back(recorded);
    auto begun = pool.Begin(common::Context::Background());
    auto source = std::make_shared<ds::DataSource>();
    source->id = 1;
    source->db_type = "postgresql";
    txs.Put(1, std::make_shared<ds::Tx>(std::move(*begun), source));
  }
};

TEST(HandleErrorTest, RollsBackThenAnswersWithTheStatusOr500) {
  {
    OneTx one;
    common::http::Response resp;
    HandleError(common::Context::Background(), one.txs, common::Error::New("Not Authorized"), resp, 401);
    EXPECT_EQ(resp.status, 401);
    ASSERT_FALSE(one.recorded->calls.empty());
    EXPECT_EQ(one.recorded->calls.back().kind, common::datasource::Call::Kind::kRollback);
    EXPECT_EQ(resp.body, "{\"code\":401,\"errors\":[{\"title\":\"Not Authorized\"}]}\n");
  }
  {
    OneTx one;
    ASSERT_OK(one.recorded->Rollback(common::Context::Background()));  // a second rollback fails
    common::http::Response resp;
    HandleError(common::Context::Background(), one.txs, common::Error::New("bad page"), resp, 400);
    EXPECT_EQ(resp.status, 500) << "a failed rollback turns the answer into 500";
    EXPECT_EQ(resp.body, "{\"code\":500,\"errors\":[{\"title\":\"bad page\"}]}\n") << "its own error is not shown";
  }
  {
    ds::TxMap none;
    common::http::Response resp;
    HandleError(common::Context::Background(), none, common::Error::New("x"), resp, 404);
    EXPECT_EQ(resp.status, 404);
  }
}

}  // namespace
}  // namespace muro::service
