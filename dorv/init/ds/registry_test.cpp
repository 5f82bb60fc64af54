#include "dorv/init/ds/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"

namespace dorv::ds {
namespace {

// A data source that only tells which one it is.
class NamedDB : public db::DB {
 public:
  explicit NamedDB(std::string name) : name_(std::move(name)) {}
  common::Status CheckState(const common::Context&) override { return common::Err(name_); }
  common::Result<std::string> ExecBlockString(const common::Context&, std::string_view) override { return name_; }
  common::Status ParseAuthFunc(const common::Context&, std::string_view) override { return common::Ok(); }
  common::Status ParseBlock(const common::Context&, std::string_view) override { return common::Ok(); }
  common::Status ParseBlockBool(const common::Context&, std::string_view) override { return common::Ok(); }
  common::Status ParseFuncString(const common::Context&, std::string_view) override { return common::Ok(); }
  common::Result<std::vector<db::Column>> ParseSql(const common::Context&, std::string_view) override {
    return std::vector<db::Column>{};
  }
  common::Status ParseSqlBool(const common::Context&, std::string_view) override { return common::Ok(); }

 private:
  std::string name_;
};

class SourcesTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("insert into app.t_data_sources (source_name, database_type) values ('demo', 'postgresql')");
    demo_id_ = std::stoll(Query("select id from app.t_data_sources where source_name = 'demo'").value(0, 0));
    auto pool = common::pg::Pool::Open(common::Context::Background(),
                                       common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    repository_ = std::move(*pool);
  }

  // What AddSource writes to the log.
  std::string LogOf(std::string_view name, const std::string& marker, std::string_view type, common::Status* st) {
    std::FILE* out = std::tmpfile();
    common::log::SetOutputForTest(out);
    *st = sources_.AddSource(*repository_, std::make_shared<NamedDB>(marker), name, type);
    common::log::SetOutputForTest(nullptr);
    std::string text;
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
    std::fclose(out);
    return text.size() > 20 ? text.substr(20) : text;
  }

  // The marker of the data source under `id`, or "absent".
  std::string Registered(int64_t id) {
    auto pool = sources_.Find(id);
    if (!pool) return "absent";
    return pool->type() + " " + pool->CheckState(common::Context::Background()).error().text();
  }

  int64_t demo_id_ = 0;
  std::unique_ptr<common::pg::Pool> repository_;
  Sources sources_;
};

TEST_F(SourcesTest, RegistersUnderTheRowsIdAndTheLaterEntryWins) {
  common::Status st;
  EXPECT_EQ(LogOf("demo", "first", "postgresql", &st),
            "Data source demo with id " + std::to_string(demo_id_) + " loaded\n");
  ASSERT_OK(st);
  EXPECT_EQ(Registered(demo_id_), "postgresql first");
  // A second entry with the same name opens its own pool and replaces the
  // first under the same id.
  EXPECT_NE(LogOf("demo", "second", "oracle", &st), "");
  ASSERT_OK(st);
  EXPECT_EQ(Registered(demo_id_), "oracle second");
  EXPECT_EQ(sources_.size(), 1u);
  EXPECT_EQ(Registered(demo_id_ + 1), "absent");
}

TEST_F(SourcesTest, NameWithoutARowIsRefused) {
  struct Case {
    const char* name;
    std::string source;
  } cases[] = {
      {"unknown name", "sales"},
      // Names are compared as the repository compares them: exactly.
      {"other letter case", "Demo"},
  };
  for (const auto& c : cases) {
    common::Status st;
    EXPECT_EQ(LogOf(c.source, "x", "postgresql", &st), "") << c.name;
    EXPECT_ERROR_TEXT(st, "Data source " + c.source +
                              " not found in config. Please define connection options and try again.")
        << c.name;
  }
  EXPECT_EQ(sources_.size(), 0u);
}

}  // namespace
}  // namespace dorv::ds
