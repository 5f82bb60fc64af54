// The JSON reader: Parse, the writer's round trip, and reading the value
// into records: the runtime's configuration and a record of every field
// kind.
//
// Properties: what Parse accepts, the writer writes as text that Parse reads
// back to an equal value; a record read from a value encodes again; what it
// refuses, its error tells without quoting the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/json/json.h"
#include "common/json/value.h"
#include "common/json/writer.h"
#include "fuzz/check.h"
#include "muro/init/config/config.h"

namespace {

namespace json = common::json;

struct Inner {
  std::string name;
  std::vector<int> list;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("name", &Inner::name),
      json::Field("list", &Inner::list, json::kNullIfEmpty),
  };
};

struct Record {
  bool flag = false;
  int small = 0;
  std::int64_t big = 0;
  unsigned count = 0;
  std::uint64_t ucount = 0;
  float ratio = 0;
  double real = 0;
  std::string text;
  std::optional<std::string> maybe;
  std::vector<Inner> items;
  std::map<std::string, double> scores;
  std::unordered_map<std::string, std::optional<bool>> toggles;
  json::Value any;
  json::RawJson raw;
  Inner embedded;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("flag", &Record::flag),
      json::Field("small", &Record::small),
      json::Field("big", &Record::big),
      json::Field("count", &Record::count),
      json::Field("ucount", &Record::ucount),
      json::Field("ratio", &Record::ratio),
      json::Field("real", &Record::real),
      json::Field("text", &Record::text, json::kOmitEmpty),
      json::Field("maybe", &Record::maybe),
      json::Field("items", &Record::items),
      json::Field("scores", &Record::scores),
      json::Field("toggles", &Record::toggles),
      json::Field("any", &Record::any),
      json::Field("raw", &Record::raw),
      json::Embed(&Record::embedded),
  };
};

template <class T>
void ReadAndEncode(const json::Value& v) {
  T out;
  if (json::DecodeValue(v, out).has_value()) (void)json::Encode(out);
}

// Printable ASCII only, as the parser's own words are.
bool Printable(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value = json::Parse(fuzz::Text(data, size));
  if (!value.has_value()) {
    // A syntax error names the offset and what was wrong in the parser's
    // words, never the bytes it read.
    if (const auto* info = value.error().Find<json::SyntaxErrorInfo>()) {
      FUZZ_CHECK(info->offset <= size);
      FUZZ_CHECK(value.error().text() ==
                 "json: syntax error at offset " + std::to_string(info->offset) + ": " + info->reason);
      FUZZ_CHECK(Printable(info->reason));
      FUZZ_CHECK(info->reason.find("last read") == std::string::npos);
      FUZZ_CHECK(info->reason.find(" parsing '") == std::string::npos);
    }
    return 0;
  }

  std::string text;
  json::Writer(text).Write(*value);
  auto again = json::Parse(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *value);

  ReadAndEncode<muro::config::Conf>(*value);
  ReadAndEncode<Record>(*value);
  ReadAndEncode<std::vector<std::map<std::string, std::int64_t>>>(*value);
  return 0;
}
