// CSV text in memory: records of fields joined by one separator character,
// each record ended by a line feed.
//
// Quoting: a field is enclosed in double quotes when it contains the
// separator, a double quote, a carriage return or a line feed, when it
// begins with a white-space character (Unicode's White_Space: tab, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and the other ASCII blanks), or when it is exactly `\.` (the end
// mark of PostgreSQL's COPY). Inside quotes a double quote is doubled and
// line breaks stay as they are. The empty field is never quoted.
//
// The separator is one Unicode code point; a double quote, CR, LF, NUL, a
// surrogate, U+FFFD or anything above U+10FFFF cannot separate fields.
//
// Thread-safety: a Writer belongs to its caller.
//
//   ASSIGN_OR_RETURN(char32_t sep, csv::FirstCodePoint(setting));
//   ASSIGN_OR_RETURN(csv::Writer w, csv::Writer::New(sep));
//   w.Write({"Name", "Salary"});
//   std::string text = std::move(w).Text();
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::csv {

class Writer {
 public:
  // A writer with `separator`; "invalid CSV separator U+XXXX" when it
  // cannot separate fields.
  static Result<Writer> New(char32_t separator = U',');

  // Appends one record.
  void Write(const std::vector<std::string>& fields);

  const std::string& text() const& { return text_; }
  std::string Text() && { return std::move(text_); }
  // Forgets the text written so far (a caller that sends it part by part);
  // the records that follow start a new text.
  void Clear() { text_.clear(); }

 private:
  explicit Writer(std::string separator) : separator_(std::move(separator)) {}
  bool NeedsQuotes(std::string_view field) const;

  std::string separator_;  // UTF-8
  std::string text_;
};

// Whether `c` is a white-space character (Unicode's White_Space property).
bool IsSpace(char32_t c);

// The first code point of the UTF-8 text `s`: "empty text" for an empty
// one, "invalid UTF-8" when it does not begin with a well-formed character.
Result<char32_t> FirstCodePoint(std::string_view s);

}  // namespace common::csv
