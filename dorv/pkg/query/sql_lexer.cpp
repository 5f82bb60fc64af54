#include "dorv/pkg/query/sql_lexer.h"

#include <algorithm>

namespace dorv::query {
namespace {

using common::sql::IsDigit;
using common::sql::IsLetter;
using Kind = common::sql::Lexer::Part::Kind;

bool StartsName(char32_t r) { return IsLetter(r) || IsDigit(r) || r == U'_'; }

bool InName(char32_t r) { return StartsName(r) || r == U'#' || r == U'$'; }

}  // namespace

SqlLexer::SqlLexer(std::string_view src) : Lexer(src, State{RawState}) {}

std::vector<std::string> SqlLexer::BindNames() const {
  std::vector<std::string> names;
  for (const Part& p : parts()) {
    if (p.kind != Kind::kArg) continue;
    if (std::find(names.begin(), names.end(), p.text) == names.end()) names.emplace_back(p.text);
  }
  return names;
}

SqlLexer::State SqlLexer::RawState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (State s = lx.OpenQuoteOrComment(r)) return s;
    if (r == U':' && StartsName(lx.Peek())) {
      // The ":" belongs to neither part; an empty text before it is dropped.
      if (lx.pos() - 1 > lx.start()) lx.AddPart(Kind::kText, lx.pos() - 1);
      lx.set_start(lx.pos());
      return State{ArgState};
    }
  }
}

SqlLexer::State SqlLexer::ArgState(Lexer& lx) {
  for (;;) {
    // The end of the scan is no name character: the name ends before it and
    // the raw state meets the end again and finishes.
    if (InName(lx.Next())) continue;
    lx.Backup();
    if (lx.pos() > lx.start()) lx.AddPart(Kind::kArg, lx.pos());
    lx.set_start(lx.pos());
    return State{RawState};
  }
}

std::vector<std::string> BindNames(std::string_view code) {
  SqlLexer lx(code);
  lx.Parse();
  return lx.BindNames();
}

}  // namespace dorv::query
