#include "dorv/init/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/testing/status_matchers.h"

namespace dorv::config {
namespace {

class ParseConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dorvconfigXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::remove(Path().c_str());
    rmdir(dir_.c_str());
  }
  std::string Path() const { return dir_ + "/config.json"; }
  void Write(const std::string& text) {
    std::FILE* f = std::fopen(Path().c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string dir_;
};

// The runtime's config.json may be used as it is: its Oracle URL options
// mean nothing to the builder, whatever their form.
TEST_F(ParseConfigTest, ReadsTheRuntimesFileAndIgnoresItsUrlOptions) {
  Write(R"({"app":{"port":"8081"},
            "git":{"login":"dev","password":"pw","privateKey":"-----BEGIN-----","privateKeyPassword":"pp"},
            "DORV":{"host":"h","port":5432,"dbName":"repo","login":"u","minCons":1,"maxCons":4,
                    "runtimeOptions":{"sslmode":"disable"}},
            "datasources":[{"name":"ora","dbType":"oracle","port":1521,"connOptions":"not an object"},
                           {"name":"pg","dbType":"postgresql","connOptions":{"TIMEOUT":"5"}}]})");
  auto conf = ParseConfig(Path());
  ASSERT_OK(conf);
  EXPECT_EQ(conf->app.port, "8081");
  EXPECT_EQ(conf->git.login, "dev");
  EXPECT_EQ(conf->git.private_key, "-----BEGIN-----");
  EXPECT_EQ(conf->git.private_key_password, "pp");
  EXPECT_EQ(conf->dorv.db_name, "repo");
  EXPECT_EQ(conf->dorv.run_time.at("sslmode"), "disable");
  ASSERT_EQ(conf->datasources.size(), 2u);
  EXPECT_EQ(conf->datasources[0].db_type, "oracle");
  EXPECT_EQ(conf->datasources[1].name, "pg");
}

}  // namespace
}  // namespace dorv::config
