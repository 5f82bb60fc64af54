/*
 * Writes and reads the text forms of arrays and hstore maps, and writes those of rows. The writers
 * put each non-null value through AppendQuoted, which leaves an unquoted NULL or an empty field
 * free to mean null. The readers move one Scanner from left to right, taking punctuation with Take
 * and values with ReadToken, whose quoted flag keeps the text NULL apart from a null. Input must
 * be used up to its end; otherwise the reader returns an error quoting the whole text.
 */
#include "common/pg/literal.h"

#include <cctype>
#include <strings.h>

#include "common/strings/strings.h"

namespace common::pg {
namespace {

// `"` + text with `"` and `\` escaped by a backslash + `"`: the quoting that
// array, hstore and record input all accept.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The length is tested first, as a view has no terminator and strncasecmp may read four
// characters.
bool IsNullWord(std::string_view s) { return s.size() == 4 && strncasecmp(s.data(), "NULL", 4) == 0; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void SkipBlanks() {
    while (i_ < s_.size() && strings::IsWhitespace(s_[i_])) ++i_;
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
  bool Take(char c) {
    // Peek also gives '\0' at the end, so AtEnd tells a real zero byte from no input.
    if (Peek() != c || AtEnd()) return false;
    ++i_;
    return true;
  }
  bool Take(std::string_view word) {
    if (s_.substr(i_).starts_with(word)) {
      i_ += word.size();
      return true;
    }
    return false;
  }
  void SkipPast(char c) {
    while (!AtEnd() && s_[i_] != c) ++i_;
    if (!AtEnd()) ++i_;
  }

  struct Token {
    std::string text;
    bool quoted = false;  // quoted or containing an escape: never the NULL word
  };

  // A double-quoted token, or an unquoted one ending before a blank or any
  // of `stops`; backslashes escape the next character in both. Unquoted
  // tokens lose trailing blanks. False for a missing or unterminated token.
  bool ReadToken(std::string_view stops, Token& tok) {
    tok = Token{};
    if (Take('"')) {
      tok.quoted = true;
      while (!AtEnd()) {
        char c = s_[i_++];
        if (c == '"') return true;
        if (c == '\\') {
          if (AtEnd()) return false;
          c = s_[i_++];
        }
        tok.text += c;
      }
      return false;
    }
    size_t keep = 0;  // length without trailing unescaped blanks
    while (!AtEnd() && stops.find(s_[i_]) == std::string_view::npos) {
      char c = s_[i_++];
      if (c == '"') return false;  // quotes only around a whole element
      if (c == '\\') {
        if (AtEnd()) return false;
        tok.text += s_[i_++];
        tok.quoted = true;
        keep = tok.text.size();
        continue;
      }
      // With a space among the stops, tabs and newlines end the token too and are left unread;
      // ParseArray passes no space, so `a b` stays whole.
      if (strings::IsWhitespace(c) && stops.find(' ') != std::string_view::npos) {
        --i_;
        break;
      }
      tok.text += c;
      if (!strings::IsWhitespace(c)) keep = tok.text.size();
    }
    tok.text.resize(keep);
    return !tok.text.empty() || tok.quoted;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::string ArrayLiteral(const NullableTexts& elements) {
  std::string out = "{";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ',';
    if (elements[i]) {
      AppendQuoted(out, *elements[i]);
    } else {
      out += "NULL";
    }
  }
  out += '}';
  return out;
}

Result<NullableTexts> ParseArray(std::string_view text) {
  auto malformed = [&] { return Errf("malformed array literal: \"{}\"", text); };
  Scanner sc(text);
  NullableTexts out;
  sc.SkipBlanks();
  // `[0:1]={x,y}` is read from the brace on; the bounds do not affect the result.
  if (sc.Peek() == '[') {
    sc.SkipPast('=');
    sc.SkipBlanks();
  }
  if (!sc.Take('{')) return malformed();
  sc.SkipBlanks();
  // `{}` is settled here, because inside the loop an empty unquoted element is malformed.
  if (!sc.Take('}')) {
    for (;;) {
      sc.SkipBlanks();
      // Tested before ReadToken, which would take the brace as plain text; a quoted brace starts
      // with `"` and passes.
      if (sc.Peek() == '{') return Errf("multi-dimensional arrays are not supported: \"{}\"", text);
      Scanner::Token tok;
      // Blanks inside an unquoted element belong to it.
      if (!sc.ReadToken(",}", tok)) return malformed();
      if (!tok.quoted && IsNullWord(tok.text)) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::move(tok.text));
      }
      sc.SkipBlanks();
      if (sc.Take(',')) continue;
      if (sc.Take('}')) break;
      return malformed();
    }
  }
  sc.SkipBlanks();
  if (!sc.AtEnd()) return malformed();
  return out;
}

std::string HstoreLiteral(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Every pair writes at least `""=>""`, so empty output means this is the first pair.
    if (!out.empty()) out += ", ";
    AppendQuoted(out, key);
    out += "=>";
    AppendQuoted(out, value);
  }
  return out;
}

Result<std::map<std::string, std::optional<std::string>>> ParseHstore(std::string_view text) {
  auto malformed = [&] { return Errf("malformed hstore literal: \"{}\"", text); };
  Scanner sc(text);
  std::map<std::string, std::optional<std::string>> out;
  sc.SkipBlanks();
  while (!sc.AtEnd()) {
    Scanner::Token key, value;
    if (!sc.ReadToken(" =,", key)) return malformed();
    sc.SkipBlanks();
    if (!sc.Take("=>")) return malformed();
    sc.SkipBlanks();
    // `=` is no stop here, so `a=>b=c` gives the value `b=c`.
    if (!sc.ReadToken(" ,", value)) return malformed();
    std::optional<std::string> v;
    if (value.quoted || !IsNullWord(value.text)) v = std::move(value.text);
    // emplace leaves an existing key alone: `a=>1,a=>2` keeps 1.
    out.emplace(std::move(key.text), std::move(v));
    sc.SkipBlanks();
    if (sc.AtEnd()) break;
    if (!sc.Take(',')) return malformed();
    sc.SkipBlanks();
  }
  return out;
}

std::string RowLiteral(const NullableTexts& fields) {
  std::string out = "(";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    // A null writes nothing and an empty text writes `""`, so a null followed by an empty text
    // gives `(,"")`.
    if (fields[i]) AppendQuoted(out, *fields[i]);
  }
  out += ')';
  return out;
}

}  // namespace common::pg
