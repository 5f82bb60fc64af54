#include "dorv/init/auth/auth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/testing/status_matchers.h"

namespace dorv::auth {
namespace {

class SchemesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }

 private:
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("dorv_auth_test_" + std::to_string(::getpid()) + ".json"))
                          .string();
};

TEST_F(SchemesTest, NoFileNoSchemesCustomOpen) {
  auto s = ReadSchemes("/nonexistent/auth_config.json");
  ASSERT_OK(s);
  EXPECT_TRUE(s->for_ui.empty());
  EXPECT_TRUE(s->custom_open);
}

TEST_F(SchemesTest, ListedByOrderWithTypeAsWritten) {
  auto s = ReadSchemes(Write(R"([
    {"name":"c","label":"C","type":"Oidc","enabled":true,"order":3,"options":{"issuer":"https://idp"}},
    {"name":"a","label":"A","type":"custom","enabled":true,"order":1},
    {"name":"b","label":"B","type":"LDAP","enabled":true,"order":2}])"));
  ASSERT_OK(s);
  ASSERT_EQ(s->for_ui.size(), 3u);
  EXPECT_EQ(s->for_ui[0].name, "a");
  EXPECT_EQ(s->for_ui[1].name, "b");
  EXPECT_EQ(s->for_ui[1].type, "LDAP");
  EXPECT_FALSE(s->for_ui[1].redirect);
  EXPECT_EQ(s->for_ui[2].type, "Oidc");
  EXPECT_TRUE(s->for_ui[2].redirect);
  ASSERT_TRUE(s->tables.oidc.contains("c"));
  EXPECT_EQ(s->tables.oidc.at("c")->name, "c");
  // An entry without options keeps the record's zero values and the
  // filters' defaults.
  ASSERT_TRUE(s->tables.ldap.contains("b"));
  EXPECT_EQ(s->tables.ldap.at("b")->user_filter, common::auth::kLdapUserFilter);
  EXPECT_EQ(s->tables.ldap.at("b")->group_filter, common::auth::kLdapGroupFilter);
  EXPECT_TRUE(s->custom_open);
}

// What a disabled entry still does, per type.
TEST_F(SchemesTest, DisabledPerType) {
  auto s = ReadSchemes(Write(R"([
    {"name":"c","type":"custom","enabled":false},
    {"name":"l","type":"ldap","enabled":false},
    {"name":"m","type":"microsoft_ldap","enabled":false},
    {"name":"k","type":"kerberos_sso","enabled":false,"options":{"request_user_groups":true}},
    {"name":"mk","type":"microsoft_kerberos_sso","enabled":false},
    {"name":"o","type":"oidc","enabled":false}])"));
  ASSERT_OK(s);
  EXPECT_TRUE(s->for_ui.empty());
  EXPECT_FALSE(s->custom_open);
  EXPECT_TRUE(s->disabled_custom.contains("c"));
  EXPECT_TRUE(s->tables.ldap.contains("l"));
  EXPECT_TRUE(s->disabled_ldap.contains("l"));
  EXPECT_TRUE(s->disabled_microsoft_ldap.contains("m"));
  EXPECT_EQ(s->tables.microsoft_ldap.at("m")->user_filter, common::auth::kMicrosoftLdapUserFilter);
  EXPECT_TRUE(s->tables.kerberos_sso.empty());
  EXPECT_TRUE(s->tables.microsoft_kerberos_sso.empty());
  EXPECT_TRUE(s->tables.oidc.empty());
}

TEST_F(SchemesTest, OneEnabledCustomEntryOpensCustom) {
  auto s = ReadSchemes(Write(R"([{"name":"x","type":"custom","enabled":false},
                                 {"name":"y","type":"CUSTOM","enabled":true}])"));
  ASSERT_OK(s);
  EXPECT_TRUE(s->custom_open);
  ASSERT_EQ(s->for_ui.size(), 1u);
  EXPECT_EQ(s->for_ui[0].name, "y");
}

TEST_F(SchemesTest, Errors) {
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {R"([{"name":"k","type":"kerberos_sso","enabled":true,"options":{"request_user_groups":true}}])",
       "error: auth configuration 'k' incorrect or corrupted. Ldap configuration is not provided to retrieve "
       "user groups"},
      {R"([{"name":"l","type":"Ldap","enabled":false,"options":{"port":"secret-389"}}])",
       "error read auth configuration: 'Ldap' incorrect or corrupted"},
      {R"({"name":"l"})", "error read auth configuration from '"},
      {R"([{"name":"l","password":"hunter2"  )", "error read auth configuration from '"},
  };
  for (const Case& c : cases) {
    auto s = ReadSchemes(Write(c.text));
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_TRUE(s.error().text().starts_with(c.error)) << s.error().text();
    EXPECT_EQ(s.error().text().find("secret"), std::string::npos) << s.error().text();
    EXPECT_EQ(s.error().text().find("hunter2"), std::string::npos) << s.error().text();
  }
}

TEST_F(SchemesTest, UnknownTypeSkipped) {
  auto s = ReadSchemes(Write(R"([{"name":"s","type":"saml","enabled":true}])"));
  ASSERT_OK(s);
  EXPECT_TRUE(s->for_ui.empty());
}

TEST(RolesTest, NestedAndExact) {
  Roles roles;
  struct Case {
    std::string_view role, method, path;
    bool allowed;
  } cases[] = {
      {kView, "GET", "/ds/pages", true},
      {kView, "PATCH", "/ds/users/{id:[0-9]+}", true},
      {kView, "POST", "/ds/pages", false},
      {kView, "GET", "/ds/pages/12", false},  // templates, not paths
      {kDeveloper, "GET", "/ds/logout", true},
      {kDeveloper, "POST", "/ds/users", false},
      {kDeveloper, "DELETE", "/ds/folders/{id:[0-9]+}", false},
      {kAdmin, "DELETE", "/ds/folders/{id:[0-9]+}", true},
      {kAdmin, "get", "/ds/pages", false},
  };
  for (const Case& c : cases) {
    auto r = roles.CheckRole(c.role, c.method, c.path);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.allowed) << c.role << " " << c.method << " " << c.path;
  }
  auto unknown = roles.CheckRole("admin", "GET", "/ds/pages");
  ASSERT_ERROR_TEXT(unknown, "unknown role");
}

TEST(RolesTest, EightySixPairs) {
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (const Grant& g : kGrants) pairs.insert({g.method, g.path});
  EXPECT_EQ(pairs.size(), 86u);
}

}  // namespace
}  // namespace dorv::auth
