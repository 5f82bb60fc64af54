// The JMESPath compiler and evaluator.
//
// Input: the expression, a line feed, the JSON document to search (a fixed
// document when that is missing or no JSON).
//
// Properties: an expression compiles or fails with a known kind of error,
// and so does a search; a result can be written as JSON.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/jmespath/jmespath.h"
#include "common/json/value.h"
#include "common/json/writer.h"
#include "fuzz/check.h"

namespace json = common::json;
namespace jmespath = common::jmespath;

namespace {

const json::Value& DefaultDocument() {
  static const json::Value* doc = [] {
    auto v = json::Parse(R"({"foo": {"bar": [1, 2.5, "x", null, true, {"baz": [[0, -1], []]}]},
                             "people": [{"name": "a", "age": 30}, {"name": "b", "age": 7}],
                             "s": "text", "n": -3, "e": {}})");
    FUZZ_CHECK(v.has_value());
    return new json::Value(std::move(*v));
  }();
  return *doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto [expression, document] = fuzz::SplitLine(fuzz::Text(data, size));
  auto given = json::Parse(document);
  const json::Value& doc = given.has_value() ? *given : DefaultDocument();

  auto compiled = jmespath::Compile(expression);
  if (!compiled.has_value()) {
    FUZZ_CHECK(jmespath::KindOf(compiled.error()).has_value());
    return 0;
  }
  auto result = compiled->Search(doc);
  if (!result.has_value()) {
    FUZZ_CHECK(jmespath::KindOf(result.error()).has_value());
    return 0;
  }
  std::string text;
  json::Writer(text).Write(*result);
  FUZZ_CHECK(!text.empty());
  return 0;
}
