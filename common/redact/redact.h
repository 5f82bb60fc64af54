// Hiding secrets in texts meant for people: error texts and log lines. The
// logger, the HTTP client and the builder's git errors pass what they show
// through here, so this unit stands below all of them and includes none.
//
// Thread-safety: pure functions.
//
//   redact::UserInfo("Get \"http://u:pw@host/a\": refused");   // "Get \"http://***@host/a\": refused"
#pragma once

#include <string>
#include <string_view>

namespace common::redact {

// `text` with the user information of every URL in it ("scheme://user:pw@")
// replaced by "***", for error texts and log lines: "Get
// \"http://u:s3cr%23t@host/a\": refused" gives "Get \"http://***@host/a\":
// refused". A URL is a scheme (a letter, then letters, digits, "+", "-",
// ".") before "://"; its authority runs to the first "/", "?", blank,
// quote, "<", ">" or "\\", and user information is what comes before its
// last "@". Other texts are returned as they are.
std::string UserInfo(std::string_view text);

}  // namespace common::redact
