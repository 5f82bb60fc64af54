#include "dorv/pkg/zgit/internal/remote_url.h"

#include <gtest/gtest.h>

namespace dorv::zgit::internal {
namespace {

TEST(RemoteUrlTest, Allowed) {
  struct Case {
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"https://git.example.com/team/app.git", true},
      {"https://localhost:8443/app.git", true},
      {"ssh://git@git.example.com/team/app.git", true},
      {"ssh://git.example.com:2222/srv/app.git", true},
      // Credentials would go over plain HTTP.
      {"http://git.example.com/team/app.git", false},
      {"HTTPS://git.example.com/app.git", false},
      // A password, or a user name, in the URL that every developer sees.
      {"https://user:secret@git.example.com/app.git", false},
      {"https://user@git.example.com/app.git", false},
      {"ssh://git:secret@git.example.com/app.git", false},
      {"ssh://deploy@git.example.com/app.git", false},
      {"ssh://git@evil@git.example.com/app.git", false},
      {"https://evil\\@git.example.com/app.git", false},
      // An '@' after the host is part of the path.
      {"https://git.example.com/team/app@2.git", true},
      // Other transports.
      {"git@git.example.com:team/app.git", false},
      {"ssh+git://git.example.com/app.git", false},
      {"file:///srv/app.git", false},
      {"/srv/app.git", false},
      {"", false},
      // No host, blanks and control characters.
      {"https:///app.git", false},
      {"ssh://git@/app.git", false},
      {"https://git.example.com/a b.git", false},
      {"https://git.example.com/app.git\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllowedRemoteUrl(c.url), c.want) << c.url;
  }
}

}  // namespace
}  // namespace dorv::zgit::internal
