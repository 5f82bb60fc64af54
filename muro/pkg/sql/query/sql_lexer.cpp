/*
 * Splits a statement into text and placeholder parts with two states that hand over to each other.
 * The raw state scans until a placeholder starts; the argument state reads the name, records its
 * ordinal and returns to the raw state. Each moves the start mark after adding a part, so the next
 * part begins where it should.
 */
#include "muro/pkg/sql/query/sql_lexer.h"

#include <unordered_set>

namespace muro::query {

namespace {

using common::sql::IsDigit;
using common::sql::IsLetter;
using Kind = common::sql::Lexer::Part::Kind;

bool IsNameChar(char32_t r) {
  return IsLetter(r) || IsDigit(r) || r == U'_' || r == U'$' || r == U'#';
}

}  // namespace

SqlLexer::SqlLexer(std::string_view src, std::string_view dial, int initial_count)
    : Lexer(src, State{RawState}),
      dial_(dial == "postgresql" ? Dialect::kPostgres
            : dial == "oracle"   ? Dialect::kOracle
                                 : Dialect::kOther),
      initial_count_(initial_count) {}

// The set drops repeats while the vector keeps text order, which the unordered ordinal map does
// not hold.
std::vector<std::string_view> SqlLexer::GetArgs() const {
  std::vector<std::string_view> args;
  std::unordered_set<std::string_view> seen;
  for (const Part& p : parts()) {
    if (p.kind == Kind::kArg && seen.insert(p.text).second) args.push_back(p.text);
  }
  return args;
}

SqlLexer::State SqlLexer::RawState(Lexer& base) {
  auto& lx = static_cast<SqlLexer&>(base);
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (State s = lx.OpenQuoteOrComment(r)) return s;
    if (lx.dial_ == Dialect::kPostgres && r == U'$') {
      const char32_t n = lx.Peek();
      if (IsDigit(n)) {
        // The "$" belongs to neither part; the text before it may be empty.
        lx.AddPart(Kind::kText, lx.pos() - 1);
        lx.set_start(lx.pos());
        return State{ArgState};
      }
      if (IsLetter(n) || n == U'_' || n == U'$') {
        // When no body opens, the loop goes on from where the tag reading stopped, so "$a $1"
        // still yields the placeholder 1.
        if (State s = lx.OpenDollarQuote()) return s;
      }
    } else if (lx.dial_ == Dialect::kOracle && r == U':') {
      const char32_t n = lx.Peek();
      if (IsLetter(n) || IsDigit(n) || n == U'_') {
        // The colon is already consumed, so the text ends one before pos() and the name starts at
        // it: "x = :P1" gives "x = " and "P1".
        lx.AddPart(Kind::kText, lx.pos() - 1);
        lx.set_start(lx.pos());
        return State{ArgState};
      }
    }
  }
}

SqlLexer::State SqlLexer::ArgState(Lexer& base) {
  auto& lx = static_cast<SqlLexer&>(base);
  for (;;) {
    // The end of the scan is no name character either: the name ends before
    // it, and the raw state then meets the end again and finishes.
    if (IsNameChar(lx.Next())) continue;
    // The character that ended the name belongs to the text after it, so it is put back before the
    // part is cut.
    lx.Backup();
    lx.AddPart(Kind::kArg, lx.pos());
    const std::string_view name = lx.parts().back().text;
    // Taken from the map's size before the insert: with initial count 3 and one name known, next
    // is 5. For a repeated name try_emplace ignores it and the first number stays.
    const int next = static_cast<int>(lx.ordinal_map_.size()) + lx.initial_count_ + 1;
    lx.ordinal_map_.try_emplace(name, next);
    lx.set_start(lx.pos());
    return State{RawState};
  }
}

}  // namespace muro::query
