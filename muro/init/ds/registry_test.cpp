/*
 * Checks how a data source is registered from its repository row. Each test inserts rows through
 * the fixture, calls AddSource with the log diverted to a temporary file, and compares the
 * returned status, the log text and the entry that FindSource then gives. One test covers a full
 * row and its replacement, the other the error texts.
 */
#include "muro/init/ds/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/log/log.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"

namespace muro::ds {
namespace {

using dstest::SourceRow;

class RegistryTest : public dstest::DsTest {
 protected:
  // Runs AddSource for `name` with the log written to a file; returns the
  // status and the log's text.
  std::pair<common::Status, std::string> AddLogged(const std::string& name) {
    std::FILE* out = std::tmpfile();
    common::log::SetOutputForTest(out);
    common::Status st =
        sources_.AddSource(*repo_, std::make_shared<common::datasource::RecordingPool>(), name, "oracle");
    // The logger lets go of the file before it is read and closed, so no later message goes to a
    // closed stream.
    common::log::SetOutputForTest(nullptr);
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return {st, text};
  }
};

TEST_F(RegistryTest, AddSourceRegistersTheRow) {
  SourceRow row{"main"};
  row.init_proc = "select 1";
  row.init_input = R"({A,"B C"})";
  row.cleanup_input = "{}";
  // Array text as PostgreSQL writes it: a quoted comma does not split, \" is a plain quote, and
  // only the bare word NULL is null. The three elements are therefore x,y then q"t then null_not.
  row.cleanup_output = R"({"x,y","q\"t",null_not})";
  int id = InsertRow(row);
  auto [st, log] = AddLogged("main");
  ASSERT_OK(st);
  EXPECT_NE(log.find("Data source main with id " + std::to_string(id) + " loaded\n"), std::string::npos) << log;

  std::shared_ptr<const DataSource> ds = sources_.FindSource(id);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->id, id);
  EXPECT_EQ(ds->name, "main");
  // InsertRow stores 'postgresql' as the row's database_type, so "oracle" here shows that the type
  // comes from the argument.
  EXPECT_EQ(ds->db_type, "oracle");
  EXPECT_EQ(ds->init_proc, "select 1");
  EXPECT_EQ(ds->clean_proc, std::nullopt);
  EXPECT_EQ(ds->init_input, (std::vector<std::string>{"A", "B C"}));
  EXPECT_TRUE(ds->init_output.empty()) << "NULL is an empty list";
  EXPECT_TRUE(ds->clean_input.empty());
  EXPECT_EQ(ds->clean_output, (std::vector<std::string>{"x,y", "q\"t", "null_not"}));
  EXPECT_NE(ds->pool, nullptr);
  EXPECT_EQ(sources_.FindSource(id + 1000), nullptr);

  // Registering the same row again replaces the entry.
  Exec("update app.t_data_sources set init_proc = null where source_name = 'main'");
  ASSERT_OK(AddLogged("main").first);
  EXPECT_EQ(sources_.FindSource(id)->init_proc, std::nullopt);
}

TEST_F(RegistryTest, AddSourceFailures) {
  SourceRow holes{"holes"};
  holes.init_input = "{A,NULL}";
  InsertRow(holes);
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"absent", "Data source absent not found in config. Please define connection options and try again."},
      // A name with a percent sign is written as it is.
      {"100%", "Data source 100% not found in config. Please define connection options and try again."},
      // A NULL element names no session value.
      {"holes", "init_input: a name list holds NULL: {A,NULL}"},
  };
  for (const Case& c : cases) {
    auto [st, log] = AddLogged(c.name);
    ASSERT_ERROR_TEXT(st, c.want) << c.name;
    // The "loaded" line must not appear for a source that was not registered.
    EXPECT_EQ(log, "") << c.name;
  }
}

}  // namespace
}  // namespace muro::ds
