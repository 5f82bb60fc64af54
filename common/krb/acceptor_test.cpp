/*
 * Checks which peer addresses ClientIp turns into an IP: a literal IPv4 or bracketed IPv6 address
 * with a port; host names, missing or empty ports and empty text give nothing.
 */
#include "common/krb/acceptor.h"

#include <gtest/gtest.h>

namespace common::krb {
namespace {

TEST(Krb5Acceptor, ClientIp) {
  struct Case {
    const char* remote_addr;
    std::optional<std::string> ip;
  };
  const Case cases[] = {
      {"127.0.0.1:5555", "127.0.0.1"},
      {"[::1]:5555", "::1"},
      {"localhost:5555", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"@unix", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientIp(c.remote_addr), c.ip) << c.remote_addr;
}

}  // namespace
}  // namespace common::krb
