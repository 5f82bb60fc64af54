// Runs every case of the JMESPath compliance suite (testdata/*.json, MIT,
// see testdata/LICENSE): each file is a list of {given, cases}, each case an
// expression with either its result or the kind of error it must raise.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/jmespath/jmespath.h"
#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/testing/status_matchers.h"

namespace common::jmespath {
namespace {

struct ComplianceCase {
  std::string name;  // file stem and index of the case within the file
  std::string expression;
  // Shared by the cases of one group: every test process loads the whole
  // suite, and a copy per case made that load the most of its run time.
  std::shared_ptr<const json::Value> given;
  std::optional<json::Value> result;
  std::string error;        // the expected error kind, when no result
  std::string load_error;   // the file could not be read as a suite
};

using json::internal::CompactText;

// How a case appears in test listings and failures: its expression, not the
// bytes of the record.
void PrintTo(const ComplianceCase& c, std::ostream* os) { *os << c.name << ": " << c.expression; }

std::vector<ComplianceCase> LoadFile(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  auto failed = [&](std::string why) {
    ComplianceCase c;
    c.name = stem + "_load";
    c.load_error = path.string() + ": " + why;
    return std::vector<ComplianceCase>{c};
  };
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return failed("cannot read");
  Result<json::Value> suite = json::Parse(text.str());
  if (!suite) return failed(suite.error().text());
  if (suite->GetArray() == nullptr) return failed("not a list of groups");
  std::vector<ComplianceCase> out;
  for (const json::Value& group : *suite->GetArray()) {
    const json::Value* given = group.Find("given");
    const json::Value* cases = group.Find("cases");
    if (given == nullptr || cases == nullptr || cases->GetArray() == nullptr) return failed("group without given/cases");
    auto shared_given = std::make_shared<const json::Value>(*given);
    for (const json::Value& test : *cases->GetArray()) {
      ComplianceCase c;
      c.name = stem + "_" + std::to_string(out.size());
      c.given = shared_given;
      const json::Value* expression = test.Find("expression");
      if (expression == nullptr || expression->GetString() == nullptr) return failed("case without expression");
      c.expression = *expression->GetString();
      if (const json::Value* result = test.Find("result")) c.result = *result;
      if (const json::Value* error = test.Find("error"); error != nullptr && error->GetString() != nullptr) {
        c.error = *error->GetString();
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

std::vector<ComplianceCase> LoadSuite() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(JMESPATH_TESTDATA, ec)) {
    const std::filesystem::path& p = entry.path();
    if (p.extension() == ".json" && p.filename() != "schema.json") files.push_back(p);
  }
  std::vector<ComplianceCase> all;
  if (ec || files.empty()) {
    ComplianceCase c;
    c.name = "suite_load";
    c.load_error = std::string("no suite files in ") + JMESPATH_TESTDATA;
    all.push_back(c);
    return all;
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::vector<ComplianceCase> cases = LoadFile(file);
    all.insert(all.end(), cases.begin(), cases.end());
  }
  return all;
}

class ComplianceTest : public ::testing::TestWithParam<ComplianceCase> {};

TEST_P(ComplianceTest, Case) {
  const ComplianceCase& c = GetParam();
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  SCOPED_TRACE("expression: " + c.expression);

  Result<json::Value> got = Search(c.expression, *c.given);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.has_value()) << "expected a " << c.error << " error, got " << CompactText(*got);
    const std::optional<ErrorKind> kind = KindOf(got.error());
    ASSERT_TRUE(kind.has_value()) << got.error().text();
    EXPECT_EQ(KindName(*kind), c.error) << got.error().text();
    return;
  }
  ASSERT_OK(got);
  // Cases kept only for benchmarks name no result: they must just run.
  if (c.result) {
    EXPECT_EQ(*got, *c.result) << "got " << CompactText(*got) << ", want " << CompactText(*c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, ComplianceTest, ::testing::ValuesIn(LoadSuite()),
                         [](const ::testing::TestParamInfo<ComplianceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace common::jmespath
