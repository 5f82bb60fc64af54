#include "common/redact/redact.h"

#include <gtest/gtest.h>

namespace common::redact {
namespace {

TEST(RedactUserInfoTest, Table) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"user and password", "Get \"http://acc-user:s3cr%23t@127.0.0.1:1/a?b=c@d\": refused",
       "Get \"http://***@127.0.0.1:1/a?b=c@d\": refused"},
      {"user only", "https://bob@example.org", "https://***@example.org"},
      {"an @ in the password, written raw", "http://u:p@ss@host/x", "http://***@host/x"},
      {"every URL of the text", "from http://a:b@h1/ to ftp+x://c@h2?q", "from http://***@h1/ to ftp+x://***@h2?q"},
      {"the @ of the path or query stays", "http://host/a@b?c=d@e", "http://host/a@b?c=d@e"},
      {"no user information", "parse \"http://[bad/x\": bad", "parse \"http://[bad/x\": bad"},
      {"not a scheme", "see ://u:p@h and 1://v@h", "see ://u:p@h and 1://v@h"},
      {"a mail address is no URL", "write to a@b.example", "write to a@b.example"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UserInfo(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace common::redact
