// The runtime's SQL lexer: finds the placeholders of developers' code without
// being misled by quoted texts, quoted identifiers, comments and dollar-quoted
// bodies (those states are shared with the builder, common/sql/lexer.h).
//
// In the dialect "postgresql" a placeholder is "$" followed by a digit; its
// name runs over letters, digits, "_", "$" and "#" ($1abc is named 1abc), and
// "$" followed by a letter, "_" or "$" may open a dollar-quoted body. In the
// dialect "oracle" a bind is ":" followed by a letter, digit or "_", named
// the same way (":=" is no bind; in "::x" the second colon starts x). Any
// other dialect finds no placeholders. Names are kept as written and compared
// exactly: "1" and "01", "P1" and "p1" are different names.
//
// Each distinct name gets an ordinal on its first appearance: the initial
// count plus the number of names met before it plus one.
//
// A lexer is made for one text, parsed once and then read; it views the text
// (which must outlive it) and belongs to one thread.
//
//   SqlLexer lx = SqlLexer::NewArgParser("select :B, :A, :B from dual", "oracle");
//   lx.Parse();
//   lx.GetArgs();  // {"B", "A"}
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/sql/lexer.h"

namespace muro::query {

class SqlLexer : public common::sql::Lexer {
 public:
  // A lexer over `src` in `dial` ("postgresql" or "oracle") whose ordinals
  // start after `initial_count`.
  SqlLexer(std::string_view src, std::string_view dial, int initial_count);

  // A lexer with an empty ordinal map and ordinals starting at 1.
  static SqlLexer NewArgParser(std::string_view src, std::string_view dial) {
    return SqlLexer(src, dial, 0);
  }

  // The distinct placeholder names of the parts, in order of first
  // appearance. Views into the scanned text.
  std::vector<std::string_view> GetArgs() const;

  // The ordinal of each distinct placeholder name.
  const std::unordered_map<std::string_view, int>& ordinal_map() const { return ordinal_map_; }
  int initial_count() const { return initial_count_; }

 private:
  enum class Dialect { kPostgres, kOracle, kOther };

  static State RawState(Lexer& lx);
  static State ArgState(Lexer& lx);

  Dialect dial_;
  std::unordered_map<std::string_view, int> ordinal_map_;
  int initial_count_;
};

}  // namespace muro::query
