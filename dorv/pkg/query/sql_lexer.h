// The builder's SQL lexer: finds the Oracle bind names (":name") of
// developers' code without being misled by quoted texts, quoted identifiers,
// escape strings and comments (those states are shared with the runtime,
// common/sql/lexer.h).
//
// A bind is ":" followed by a letter of any script, a digit or "_"; its name
// runs over letters, digits, "_", "#" and "$". ":=" and a lone ":" are text.
// "$" is ordinary text: no dollar quotes and no "$n" parameters here. Names
// are kept as written and compared exactly: "P1" and "p1" are two names.
//
// A lexer views its text (which must outlive it) and belongs to one thread.
//
//   SqlLexer lx("begin :B := :A || :B; end;");
//   lx.Parse();
//   lx.BindNames();  // {"B", "A"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/sql/lexer.h"

namespace dorv::query {

class SqlLexer : public common::sql::Lexer {
 public:
  explicit SqlLexer(std::string_view src);

  // The distinct bind names of the parts, in order of first appearance.
  std::vector<std::string> BindNames() const;

 private:
  static State RawState(Lexer& lx);
  static State ArgState(Lexer& lx);
};

// The distinct bind names of `code`, in order of first appearance.
std::vector<std::string> BindNames(std::string_view code);

}  // namespace dorv::query
