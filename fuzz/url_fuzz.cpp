// The URL helpers: query parsing (lenient and strict), escaping and
// unescaping, and path cleaning.
//
// Properties: the strict parse, when it succeeds, agrees with the lenient
// one; each escape is undone by its unescape; CleanPath gives a path that
// starts with "/" and that CleanPath leaves as it is.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/http/url.h"
#include "fuzz/check.h"

using namespace common::http;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text = fuzz::Text(data, size);

  Values lenient = ParseQuery(text);
  auto strict = ParseQueryStrict(text);
  if (strict.has_value()) {
    FUZZ_CHECK(strict->size() == lenient.size());
    auto a = strict->begin();
    for (auto b = lenient.begin(); b != lenient.end(); ++a, ++b) FUZZ_CHECK(*a == *b);
  }
  for (const Values::Pair& pair : lenient) FUZZ_CHECK(lenient.Has(pair.first));
  (void)lenient.Encode();

  auto query = QueryUnescape(QueryEscape(text));
  FUZZ_CHECK(query.has_value() && *query == text);
  auto path = PathUnescape(PathEscape(text));
  FUZZ_CHECK(path.has_value() && *path == text);
  auto segment = PathUnescape(PathSegmentEscape(text));
  FUZZ_CHECK(segment.has_value() && *segment == text);
  (void)QueryUnescape(text);
  (void)PathUnescape(text);

  std::string clean = CleanPath(text);
  FUZZ_CHECK(!clean.empty() && clean[0] == '/');
  FUZZ_CHECK(CleanPath(clean) == clean);
  return 0;
}
