// The SQL lexers: the shared scanner (common/sql) through the runtime's
// lexer in each dialect, the placeholder renumbering and the Oracle bind
// scan built on it.
//
// Input: one byte choosing the dialect, then the SQL text.
//
// Properties: the parts are views into the text, in order, without overlap,
// and only the one character that introduces a name lies between a name and
// the part before it; every name has an ordinal, the ordinals of the
// distinct names counting up from the initial count.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/lexer.h"
#include "fuzz/check.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/sql/query/rewrite.h"
#include "muro/pkg/sql/query/sql_lexer.h"

using muro::query::SqlLexer;

namespace {

constexpr std::string_view kDialects[] = {"postgresql", "oracle", "other"};
constexpr int kInitialCount = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view dial = kDialects[data[0] % 3];
  // A copy of its own, so that ASan sees any read past the text's end.
  const std::string src(fuzz::Text(data + 1, size - 1));

  SqlLexer lx(src, dial, kInitialCount);
  lx.Parse();
  const char* begin = src.data();
  const char* end = src.data() + src.size();
  const char* at = begin;
  for (const SqlLexer::Part& p : lx.parts()) {
    const char* first = p.text.data();
    if (p.text.empty() && first == nullptr) first = at;
    FUZZ_CHECK(first >= at && first + p.text.size() <= end);
    if (p.kind == SqlLexer::Part::Kind::kArg) {
      FUZZ_CHECK(dial != "other");
      FUZZ_CHECK(!p.text.empty());
      FUZZ_CHECK(first == at + 1);
      FUZZ_CHECK(*at == (dial == "oracle" ? ':' : '$'));
      FUZZ_CHECK(lx.ordinal_map().contains(p.text));
    } else {
      FUZZ_CHECK(first == at);
    }
    at = first + p.text.size();
  }
  std::vector<std::string_view> args = lx.GetArgs();
  FUZZ_CHECK(args.size() == lx.ordinal_map().size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    FUZZ_CHECK(lx.ordinal_map().at(args[i]) == kInitialCount + static_cast<int>(i) + 1);
  }

  (void)muro::query::RewriteQuery(src, kInitialCount, dial);
  (void)muro::query::OracleBindNames(src);
  return 0;
}
