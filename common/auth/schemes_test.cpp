/*
 * Runs InitConf on JSON files written into a temporary directory and checks the tables of schemes
 * it returns, the warnings it logs and the text of its errors. The fixture gives each test its own
 * directory and log stream; Write puts a case's JSON at one fixed path, InitConf reads it from
 * there, and Logged returns what reached the stream. Two tests loop over tables of cases, one for
 * configurations that load and one for those that fail. Within such a loop every case replaces the
 * file of the case before it, while the log keeps growing.
 */
#include "common/auth/schemes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/log/log.h"
#include "common/testing/status_matchers.h"

namespace common::auth {
namespace {

// A directory of the test's own, removed at the end.
class SchemesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/auth_schemes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = std::tmpfile();
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks log_
    // for null.
    ASSERT_NE(log_, nullptr);
    log::SetOutputForTest(log_);
  }
  void TearDown() override {
    // The logger has to let go of the stream before fclose, or it would keep a pointer to a closed
    // FILE.
    log::SetOutputForTest(nullptr);
    if (log_ != nullptr) std::fclose(log_);
    std::filesystem::remove_all(dir_);
  }

  std::string Write(const std::string& content) {
    std::string path = (dir_ / "auth_config.json").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and InitConf sees all of it. Opening truncates, so nothing of a longer earlier case remains.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // What was logged since the test began.
  std::string Logged() {
    // Reading starts again from the beginning on every call, so the result holds the lines of
    // earlier cases too. The loop below runs to end of file, which leaves the position at the end
    // and lets the logger go on writing to the same stream.
    std::fflush(log_);
    std::rewind(log_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) out.append(buf, n);
    return out;
  }

  std::filesystem::path dir_;
  std::FILE* log_ = nullptr;
};

// A missing file is a success with empty tables, unlike a file that exists but cannot be read (see
// UnreadableFileFails).
TEST_F(SchemesTest, NoFileMeansNoSchemes) {
  auto schemes = InitConf((dir_ / "absent.json").string());
  ASSERT_OK(schemes);
  ASSERT_NE(*schemes, nullptr);
  EXPECT_TRUE((*schemes)->ldap.empty());
  EXPECT_TRUE((*schemes)->oidc.empty());
}

TEST_F(SchemesTest, ReadsTheTablesByType) {
  struct Case {
    const char* name;
    const char* content;
    // Runs only after InitConf succeeded. An ASSERT inside it returns from the lambda alone, so
    // the loop goes on to the log check and the next case.
    std::function<void(const AuthSchemes&)> check;
    const char* logged = "";  // a line the log must hold
  } cases[] = {
      {"empty list", "[]",
       [](const AuthSchemes& s) {
         EXPECT_TRUE(s.ldap.empty() && s.microsoft_ldap.empty() && s.kerberos_sso.empty() &&
                     s.microsoft_kerberos_sso.empty() && s.oidc.empty());
       }},
      {"JSON null", "null", [](const AuthSchemes& s) { EXPECT_TRUE(s.ldap.empty() && s.oidc.empty()); }},
      // The type is compared lower-cased; "custom" belongs to the builder.
      {"type case and an unknown type",
       R"([{"name":"a","type":"LDAP"},{"name":"b","type":"ldap"},{"name":"c","type":"custom"}])",
       [](const AuthSchemes& s) {
         // Both spellings land in one table under their own names. The entry of unknown type does
         // not fail the load; it leaves only the warning.
         EXPECT_EQ(s.ldap.size(), 2u);
         EXPECT_TRUE(s.ldap.contains("a") && s.ldap.contains("b"));
       },
       "warning: unknown type of auth: custom\n"},
      // Empty filters get the type's defaults; missing options are defaults.
      {"LDAP defaults",
       R"([{"name":"dir","type":"ldap","options":{"host":"h","user_filter":""}},
           {"name":"ad","type":"Microsoft_LDAP"}])",
       [](const AuthSchemes& s) {
         // The tables hold pointers, hence the dereference. at() throws for a missing name, which
         // fails the test instead of reading a null entry.
         const LdapConfig& dir = *s.ldap.at("dir");
         EXPECT_EQ(dir.host, "h");
         EXPECT_EQ(dir.user_filter, "(&(objectClass=organizationalPerson)(uid=%s))");
         // group_filter is absent from the options, while user_filter is present but empty; both
         // end up with a default.
         EXPECT_EQ(dir.group_filter, "(member=%s)");
         EXPECT_TRUE(dir.verify_certificates);
         EXPECT_FALSE(dir.request_user_groups);
         // This entry has no options object at all and is still stored. Its default user filter
         // differs from the plain LDAP one in the attribute, sAMAccountName in place of uid; the
         // group filter is the same.
         const LdapConfig& ad = *s.microsoft_ldap.at("ad");
         EXPECT_EQ(ad.user_filter, "(&(objectClass=organizationalPerson)(sAMAccountName=%s))");
         EXPECT_EQ(ad.group_filter, "(member=%s)");
       }},
      // Keys match without regard to case; null keeps the default.
      {"LDAP values",
       R"j([{"NAME":"dir","Type":"ldap","OPTIONS":{"Host":"ldap.local","port":636,"encryption":"simple_tls",
           "bind_dn":"cn=svc","password":"pw","verify_certificates":false,"timeout":5,
           "user_filter":"(uid=%s)","group_filter":"(uniqueMember=%s)","request_user_groups":true,
           "base":null,"extra":[1]}}])j",
       [](const AuthSchemes& s) {
         // The filters contain a parenthesis followed by a quote, which would end a plain raw
         // string, so the literal above uses the delimiter j. The key "extra" holds an array and
         // does not make the load fail.
         const LdapConfig& dir = *s.ldap.at("dir");
         EXPECT_EQ(dir.host, "ldap.local");
         EXPECT_EQ(dir.port, 636);
         EXPECT_EQ(dir.encryption, "simple_tls");
         EXPECT_EQ(dir.password, "pw");
         EXPECT_FALSE(dir.verify_certificates);
         EXPECT_EQ(dir.timeout, 5);
         EXPECT_EQ(dir.user_filter, "(uid=%s)");
         EXPECT_EQ(dir.group_filter, "(uniqueMember=%s)");
         EXPECT_TRUE(dir.request_user_groups);
       }},
      // A later entry of one name and type wins; other types keep theirs.
      {"same name",
       R"([{"name":"x","type":"ldap","options":{"host":"first"}},
           {"name":"x","type":"oidc","options":{"issuer":"https://idp"}},
           {"name":"x","type":"ldap","options":{"host":"second"}}])",
       [](const AuthSchemes& s) {
         // Each type has its own table, so the third entry replaces the first in ldap ("first"
         // becomes "second") and the oidc entry between them is untouched.
         EXPECT_EQ(s.ldap.at("x")->host, "second");
         EXPECT_EQ(s.oidc.at("x")->issuer, "https://idp");
       }},
      // The group lookup's directory gets no defaults here.
      {"Kerberos",
       R"([{"name":"sso","type":"kerberos_sso","options":{"keytab":"BQI=","request_user_groups":true,
           "ldap_config":{"host":"dc","user_filter":""}}},
           {"name":"ad","type":"MICROSOFT_KERBEROS_SSO","options":{"keytab":"BQI="}}])",
       [](const AuthSchemes& s) {
         const KerberosConfig& sso = *s.kerberos_sso.at("sso");
         // The keytab is expected as the very text that stands in the file.
         EXPECT_EQ(sso.keytab, "BQI=");
         // Guards the dereferences below: without a value the lambda ends here.
         ASSERT_TRUE(sso.ldap_config.has_value());
         EXPECT_EQ(sso.ldap_config->host, "dc");
         EXPECT_EQ(sso.ldap_config->user_filter, "");
         // Only the filters go without a default: the JSON does not mention verify_certificates,
         // yet it is true.
         EXPECT_TRUE(sso.ldap_config->verify_certificates);
         // A missing ldap_config is accepted here because the entry does not ask for user groups.
         // With request_user_groups set it is an error, as the failure cases show.
         EXPECT_FALSE(s.microsoft_kerberos_sso.at("ad")->ldap_config.has_value());
       }},
      {"OpenID Connect",
       R"([{"name":"idp","type":"oidc","options":{"scope":["openid","groups"],"issuer":"https://idp/realms/t",
           "uid_field":"email","pkce":true,"introspection_interval":60,
           "client_options":{"id":"muro","secret":"s3","redirect_uri":"https://app/cb"}}}])",
       [](const AuthSchemes& s) {
         const OidcConfig& idp = *s.oidc.at("idp");
         // The name comes from the list entry, not from its options.
         EXPECT_EQ(idp.name, "idp");
         // The comparison is ordered, so the scopes must keep the order of the file.
         EXPECT_EQ(idp.scope, (std::vector<std::string>{"openid", "groups"}));
         EXPECT_EQ(idp.issuer, "https://idp/realms/t");
         EXPECT_EQ(idp.uid_field, "email");
         EXPECT_TRUE(idp.pkce);
         EXPECT_EQ(idp.introspection_interval, 60);
         EXPECT_EQ(idp.client_options.id, "muro");
         EXPECT_EQ(idp.client_options.secret, "s3");
         EXPECT_EQ(idp.client_options.redirect_uri, "https://app/cb");
       }},
      // The builder's flag: a disabled OpenID Connect scheme is left out as
      // the builder leaves it out; other types and a flag of true keep theirs.
      {"builder's enabled flag",
       R"([{"name":"off","type":"oidc","enabled":false,"options":{"issuer":"https://off"}},
           {"name":"on","type":"oidc","enabled":true,"options":{"issuer":"https://on"}},
           {"name":"plain","type":"oidc","enabled":null,"options":{"issuer":"https://plain"}},
           {"name":"dir","type":"ldap","enabled":false,"options":{"host":"h"}}])",
       [](const AuthSchemes& s) {
         EXPECT_FALSE(s.oidc.contains("off"));
         // Three of the four entries are oidc and one is switched off, which leaves two. An
         // "enabled" of null counts as not given, so "plain" stays.
         EXPECT_EQ(s.oidc.size(), 2u);
         EXPECT_TRUE(s.oidc.contains("on") && s.oidc.contains("plain"));
         EXPECT_EQ(s.ldap.at("dir")->host, "h");
       }},
  };
  for (const auto& c : cases) {
    // Adds the case's name to every failure below, including those raised inside the check lambda.
    SCOPED_TRACE(c.name);
    auto schemes = InitConf(Write(c.content));
    // Must be fatal, since the next line dereferences the Result and then the pointer in it.
    ASSERT_OK(schemes);
    c.check(**schemes);
    EXPECT_NE(Logged().find(c.logged), std::string::npos) << Logged();
  }
}

// Every case must fail with the expected text, and neither the error nor the log may repeat
// "hunter2", the password placed in several of the inputs.
TEST_F(SchemesTest, FailuresNameTheFileAndNoSecret) {
  struct Case {
    const char* name;
    const char* content;
    std::string error;  // exact text; a trailing "*" accepts any rest
  } cases[] = {
      {"port as a text, type as written",
       R"([{"name":"dir","type":"LDAP","options":{"password":"hunter2","port":"389"}}])",
       "error read auth configuration from 'PATH': 'LDAP' incorrect or corrupted"},
      {"a number for a text", R"([{"name":"idp","type":"oidc","options":{"issuer":5}}])",
       "error read auth configuration from 'PATH': 'oidc' incorrect or corrupted"},
      {"client options not an object",
       R"([{"name":"idp","type":"oidc","options":{"client_options":"hunter2"}}])",
       "error read auth configuration from 'PATH': 'oidc' incorrect or corrupted"},
      {"options not an object", R"([{"name":"sso","type":"kerberos_sso","options":"hunter2"}])",
       "error read auth configuration from 'PATH': 'kerberos_sso' incorrect or corrupted"},
      {"Kerberos groups without a directory",
       R"([{"name":"sso","type":"kerberos_sso","options":{"request_user_groups":true,"ldap_config":null}}])",
       "error: auth configuration 'sso' incorrect or corrupted. Ldap configuration is not provided to "
       "retrieve user groups"},
      // Reading stops at the first failure, before the later entry is read.
      {"first failure wins",
       R"([{"name":"a","type":"ldap","options":{"port":true}},{"name":"b","type":"oidc","options":1}])",
       "error read auth configuration from 'PATH': 'ldap' incorrect or corrupted"},
      {"not a list", R"({"name":"a"})",
       "error read auth configuration from 'PATH': json: cannot unmarshal object into value of type "
       "[]AuthSchemaConfig"},
      // The parser would quote the bytes it read last: here the password.
      {"unterminated secret", R"([{"name":"a","type":"ldap","options":{"password":"hunter2)",
       "error read auth configuration from 'PATH': json: syntax error at offset *"},
      {"control character in a secret", "[{\"options\":{\"password\":\"hunter2\x01\"}}]",
       "error read auth configuration from 'PATH': json: syntax error at offset *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.content);
    auto schemes = InitConf(path);
    // Calling error() on a Result that holds a value is undefined, so an unexpected success ends
    // the test here.
    ASSERT_FALSE(schemes);
    std::string want = c.error;
    // The directory's name is known only at run time, so the cases write PATH and the real path
    // goes in here. The text about the missing directory names the scheme instead of the file and
    // passes through unchanged.
    if (size_t at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
    const std::string& got = schemes.error().text();
    // Syntax errors are compared up to the offset only, so the cases do not depend on where
    // exactly the parser stops.
    if (want.ends_with('*')) {
      want.pop_back();
      EXPECT_TRUE(got.starts_with(want)) << got;
    } else {
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(got.find("hunter2"), std::string::npos) << got;
    // The log is read from its start, so this also covers what earlier cases logged.
    EXPECT_EQ(Logged().find("hunter2"), std::string::npos);
  }
}

TEST_F(SchemesTest, UnreadableFileFails) {
  // A directory where the file should be: it exists but cannot be read.
  const std::string path = (dir_ / "auth_config.json").string();
  // create_directory returns true only when it made the directory, so the path cannot be left over
  // from something else.
  ASSERT_TRUE(std::filesystem::create_directory(path));
  auto schemes = InitConf(path);
  // The path appears twice, once from the outer message and once from the failed read. The last
  // part is the system's text for EISDIR.
  EXPECT_ERROR_TEXT(schemes, "error read auth configuration from '" + path + "': read " + path +
                                 ": Is a directory");
}

}  // namespace
}  // namespace common::auth
