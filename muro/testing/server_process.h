// The end-to-end test support of common/testing/server_process.h under the
// names the runtime's tests use.
#pragma once

#include "common/testing/server_process.h"

namespace muro::testing {

using common::testing::Clock;
using common::testing::ConnectLoopback;
using common::testing::FreePort;
using common::testing::Get;
using common::testing::Http;
using common::testing::HttpAnswer;
using common::testing::HttpRequest;
using common::testing::kLimit;
using common::testing::kLongLimit;
using common::testing::kPollStep;
using common::testing::ListenLoopback;
using common::testing::ReadFull;
using common::testing::ReadSome;
using common::testing::SendAll;
using common::testing::ServerProcess;
using common::testing::WorkDir;

}  // namespace muro::testing
