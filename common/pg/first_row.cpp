/*
 * Decides by a light scan of the text, without a parser, whether a query can run as a cursor, and
 * fetches the first row of such a query. QueryFirstRow does not repeat the check, so callers ask
 * CursorQuery first.
 */
#include "common/pg/first_row.h"

#include <cctype>
#include <string>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/statements.h"
#include "common/pg/tx.h"
#include "common/strings/strings.h"

namespace common::pg {
namespace {

// `sql` past its leading blanks, comments ("--" to the end of the line,
// "/* */", which nest) and opening parentheses.
std::string_view SkipToFirstWord(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '(' || std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      // Unclosed comments run to the end of the text. A step of 2 follows a match of two bytes, so
      // i never passes the end and the substr calls stay in range.
      int depth = 0;
      do {
        if (sql.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (sql.substr(i, 2) == "*/") {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < sql.size());
    } else {
      break;
    }
  }
  return sql.substr(i);
}

bool IsWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether `sql` holds one of the words of a data-modifying statement
// anywhere, in a string or a comment too.
bool NamesAModification(std::string_view sql) {
  for (size_t i = 0; i < sql.size();) {
    if (!IsWordByte(sql[i])) {
      ++i;
      continue;
    }
    // Whole words are compared, so names such as "updated_at" or "insert_log" do not count.
    size_t end = i;
    while (end < sql.size() && IsWordByte(sql[end])) ++end;
    const std::string word = strings::AsciiLower(sql.substr(i, end - i));
    if (word == "insert" || word == "update" || word == "delete" || word == "merge") return true;
    i = end;
  }
  return false;
}

}  // namespace

bool CursorQuery(std::string_view sql) {
  std::string_view rest = SkipToFirstWord(sql);
  size_t n = 0;
  while (n < rest.size() && IsWordByte(rest[n])) ++n;
  const std::string word = strings::AsciiLower(rest.substr(0, n));
  // Searches from the WITH onwards, so an "update" in a comment before it does not matter.
  if (word == "with") return !NamesAModification(rest);
  return word == "select" || word == "values" || word == "table";
}

Result<QueryResult> QueryFirstRow(Tx& tx, const Context& ctx, std::string_view sql,
                                  const std::vector<Param>& params) {
  std::string declare(kFirstRowDeclare);
  declare += sql;
  Batch batch;
  // The parameters belong to the declare, which holds the query; fetch and close take none.
  batch.Queue(std::move(declare), params);
  batch.Queue(std::string(kFirstRowFetch));
  batch.Queue(std::string(kFirstRowClose));
  ASSIGN_OR_RETURN(std::vector<QueryResult> results, tx.SendBatch(ctx, batch));
  // Results come in queue order: declare 0, fetch 1, close 2.
  return std::move(results[1]);
}

}  // namespace common::pg
