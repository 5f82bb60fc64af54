// Test support for the code of a page request: PageRequestTest builds what
// that code works with on a repository database of its own per test (see
// muro/init/ds/test_fixture.h for the databases).
//
// Not thread-safe: one fixture object per test.
//
//   class PageTest : public muro::testing::PageRequestTest {
//    protected:
//     void SetUp() override {
//       PageRequestTest::SetUp();
//       if (IsSkipped() || HasFatalFailure()) return;
//       Exec("insert into page.t_pages ...");
//     }
//   };
#pragma once

#include <memory>

#include "common/pg/conn.h"
#include "common/pg/tx.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::testing {

// A page request's surroundings: the data source "main" on Ds1 (source_), a
// session, the request scope rq_ with its transaction map, page cache and
// the fixture's runtime_,
// and an open repository transaction tx_ (on conn_) for the code under test.
// Subclasses call PageRequestTest::SetUp first and then insert their rows.
class PageRequestTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    ds::dstest::DsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = Register(ds::dstest::SourceRow("main"), Ds1());
    ASSERT_GT(source_, 0);
    conn_ = common::pg::Conn::Connect(ctx_, {{"dbname", dbname()}}).value_or(nullptr);
    ASSERT_NE(conn_, nullptr);
    auto tx = conn_->Begin(ctx_);
    ASSERT_TRUE(tx) << tx.error().text();
    tx_ = std::make_unique<common::pg::Tx>(std::move(*tx));
  }

  // The transactions end before the databases go.
  void TearDown() override {
    tx_.reset();
    txs_ = std::make_unique<ds::TxMap>(&sources_);
    ds::dstest::DsTest::TearDown();
  }

  int source_ = 0;
  std::unique_ptr<ds::TxMap> txs_ = std::make_unique<ds::TxMap>(&sources_);
  AuthzPageCache authz_;
  RequestScope rq_{ctx_, nullptr, txs_.get(), &authz_, nullptr, &runtime_};
  session::Session session_;
  std::unique_ptr<common::pg::Conn> conn_;
  std::unique_ptr<common::pg::Tx> tx_;
};

}  // namespace muro::testing
