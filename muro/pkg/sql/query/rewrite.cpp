/*
 * Lexes the text, then joins the parts back together in order, writing "$" and the ordinal where a
 * placeholder name stood.
 */
#include "muro/pkg/sql/query/rewrite.h"

#include <iterator>

#include <fmt/format.h>

#include "muro/pkg/sql/query/sql_lexer.h"

namespace muro::query {

std::string RewriteQuery(std::string_view text, int start, std::string_view dialect) {
  SqlLexer lx(text, dialect, start);
  lx.Parse();
  std::string out;
  out.reserve(text.size());
  for (const SqlLexer::Part& p : lx.parts()) {
    if (p.kind == SqlLexer::Part::Kind::kArg) {
      // at() finds each name, because the lexer enters it in the map right after adding its part.
      fmt::format_to(std::back_inserter(out), "${}", lx.ordinal_map().at(p.text));
    } else {
      out += p.text;
    }
  }
  return out;
}

}  // namespace muro::query
