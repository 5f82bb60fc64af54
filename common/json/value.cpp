#include "common/json/value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strings/strings.h"

namespace common::json {

using Nl = nlohmann::json;

Value::Kind Value::kind() const {
  switch (rep_.index()) {
    case 0: return Kind::kNull;
    case 1: return Kind::kBool;
    case 2:
    case 3: return Kind::kNumber;
    case 4: return Kind::kString;
    case 5: return Kind::kArray;
    default: return Kind::kObject;
  }
}

std::optional<double> Value::GetNumber() const {
  if (const auto* i = std::get_if<int64_t>(&rep_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&rep_)) return *d;
  return std::nullopt;
}

std::optional<int64_t> Value::GetInt() const {
  if (const auto* i = std::get_if<int64_t>(&rep_)) return *i;
  if (const auto* d = std::get_if<double>(&rep_)) {
    // 2^63 is exact as a double; every integral double below it fits.
    if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0) {
      return static_cast<int64_t>(*d);
    }
  }
  return std::nullopt;
}

const Value* Value::Find(std::string_view key) const {
  const Object* object = GetObject();
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::kNumber && b.kind() == Value::Kind::kNumber) {
    const auto* ai = std::get_if<int64_t>(&a.rep_);
    const auto* bi = std::get_if<int64_t>(&b.rep_);
    if (ai != nullptr && bi != nullptr) return *ai == *bi;
    return *a.GetNumber() == *b.GetNumber();
  }
  return a.rep_ == b.rep_;
}

namespace {

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
int EscapedUnit(std::string_view text, size_t i) {
  if (i > text.size() || text.size() - i < 6 || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = strings::HexValue(text[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Where the replaced text grew: a byte of invalid UTF-8 became the three of
// U+FFFD at `at` of the replaced text.
struct Widening {
  size_t at;
  size_t extra;  // bytes more than the input had there
};

// The text Parse reads in place of the input, and where it is longer.
struct Replaced {
  std::string text;
  std::vector<Widening> widened;  // in order
};

// The offset in the input of `offset` in the replaced text: a fault within
// a replacement stands at the byte it replaced.
size_t InputOffset(size_t offset, const std::vector<Widening>& widened) {
  size_t shift = 0;
  for (const Widening& w : widened) {
    if (offset <= w.at) break;
    if (offset < w.at + 1 + w.extra) return w.at - shift;
    shift += w.extra;
  }
  return offset - shift;
}

// nlohmann rejects invalid UTF-8 and unpaired surrogate escapes inside
// strings, which Go's decoder (and so this system's clients) read as U+FFFD.
// Returns the text with those replaced, or nullopt when nothing needs it
// (the usual case, which costs one scan and no copy).
std::optional<Replaced> ReplaceBadStringContent(std::string_view text) {
  Replaced replaced;
  std::string& out = replaced.text;
  bool changed = false;
  size_t copied = 0;  // text[0, copied) is already in out
  auto replace = [&](size_t at, size_t length, std::string_view with) {
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text.substr(copied, at - copied));
    if (with.size() > length) replaced.widened.push_back({out.size(), with.size() - length});
    out.append(with);
    copied = at + length;
  };
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      const int unit = EscapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = EscapedUnit(text, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += 2;  // any escape; a malformed one is the parser's to report
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const strings::Utf8Char decoded = strings::DecodeUtf8(text, i);
      if (!decoded.valid) replace(i, 1, "\xEF\xBF\xBD");
      i += decoded.length;
    } else {
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return replaced;
}

// nlohmann's texts look like "[json.exception.parse_error.101] parse error at
// line 1, column 6: syntax error while parsing value - invalid literal; last
// read: '...'"; keep what was wrong, the offset is given separately.
std::string_view Reason(std::string_view what) {
  if (what.starts_with('[')) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (size_t colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  if (what.starts_with("syntax error while parsing ")) {
    if (size_t dash = what.find(" - "); dash != std::string_view::npos) what.remove_prefix(dash + 3);
  }
  return what;
}

// What follows "; expected " in nlohmann's texts: the names of its tokens.
constexpr std::string_view kTokenNames[] = {
    "<uninitialized>", "true literal", "false literal", "null literal", "string literal", "number literal",
    "'['",             "'{'",          "']'",           "'}'",          "':'",            "','",
    "<parse error>",   "end of input", "'[', '{', or a literal",         "unknown token",
};

// The messages of nlohmann's lexer for a token it cannot read, each a
// constant text; the control characters' own are checked by their shape
// (ControlCharacterMessage).
constexpr std::string_view kLexerMessages[] = {
    "invalid literal",
    "invalid string: missing closing quote",
    "invalid string: '\\u' must be followed by 4 hex digits",
    "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
    "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF",
    "invalid string: forbidden character after backslash",
    "invalid string: ill-formed UTF-8 byte",
    "invalid number; expected digit after '-'",
    "invalid number; expected digit after '.'",
    "invalid number; expected '+', '-', or digit after exponent",
    "invalid number; expected digit after exponent sign",
    "invalid BOM; must be 0xEF 0xBB 0xBF if given",
};

template <size_t N>
bool OneOf(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// "invalid string: control character U+000A (LF) must be escaped to \u000A
// or \n": the code of a control character (U+0000 to U+001F), its short
// name in capitals and its escapes.
bool ControlCharacterMessage(std::string_view m) {
  constexpr std::string_view kHead = "invalid string: control character U+00";
  constexpr std::string_view kEscaped = " must be escaped to \\u00";
  if (!m.starts_with(kHead)) return false;
  m.remove_prefix(kHead.size());
  if (m.size() < 2 || (m[0] != '0' && m[0] != '1') || strings::HexValue(m[1]) < 0) return false;
  const std::string_view code = m.substr(0, 2);
  m.remove_prefix(2);
  if (!m.starts_with(" (")) return false;
  m.remove_prefix(2);
  size_t letters = 0;
  while (letters < m.size() && m[letters] >= 'A' && m[letters] <= 'Z') ++letters;
  if (letters < 2 || letters > 3 || m.substr(letters, 1) != ")") return false;
  m.remove_prefix(letters + 1);
  if (!m.starts_with(kEscaped) || m.substr(kEscaped.size(), 2) != code) return false;
  m.remove_prefix(kEscaped.size() + 2);
  return m.empty() ||
         (m.size() == 6 && m.starts_with(" or \\") && std::string_view("bfnrt").find(m[5]) != std::string_view::npos);
}

// What was wrong, in words of this list only, whatever nlohmann's text
// holds beside them: it quotes the bytes it last read ("; last read:
// '...'", which may hold anything, quotes and such words included) and the
// number of a "number overflow parsing '...'". The kinds: "unexpected
// <token>", a message of the lexer, "number overflow"; then, when the
// parser names it, "; expected <token>".
std::string ReasonWithoutInput(std::string_view reason) {
  constexpr std::string_view kLastRead = "; last read: '";
  constexpr std::string_view kExpected = "; expected ";
  constexpr std::string_view kUnexpected = "unexpected ";
  std::string out;
  std::string_view rest;  // "; expected <token>" after the kind, when the parser names one
  if (size_t at = reason.find(kLastRead); at != std::string_view::npos) {
    const std::string_view message = reason.substr(0, at);
    out = OneOf(message, kLexerMessages) || ControlCharacterMessage(message) ? std::string(message) : "invalid token";
    // The quoted bytes end at the last quote before "; expected".
    if (size_t tail = reason.rfind("'" + std::string(kExpected));
        tail != std::string_view::npos && tail >= at + kLastRead.size()) {
      rest = reason.substr(tail + 1);
    }
  } else if (reason.starts_with(kUnexpected)) {
    const size_t end = reason.find(kExpected);
    const std::string_view token =
        reason.substr(kUnexpected.size(), end == std::string_view::npos ? end : end - kUnexpected.size());
    out = OneOf(token, kTokenNames) ? fmt::format("{}{}", kUnexpected, token) : "unexpected token";
    if (end != std::string_view::npos) rest = reason.substr(end);
  } else if (reason.starts_with("number overflow")) {
    out = "number overflow";
  } else {
    out = "invalid document";
  }
  if (rest.starts_with(kExpected) && OneOf(rest.substr(kExpected.size()), kTokenNames)) out += rest;
  return out;
}

// The error names where and what, never the bytes read: a request body or
// a configuration file holds passwords, and the error goes into answers and
// logs.
Error SyntaxError(size_t offset, const char* what) {
  std::string reason = ReasonWithoutInput(Reason(what));
  std::string text = fmt::format("json: syntax error at offset {}: {}", offset, reason);
  return Error::WithPayload(std::move(text), std::make_shared<SyntaxErrorInfo>(offset, std::move(reason)));
}

// What the parser throws instead of reporting it (nlohmann's own errors
// without the input they may quote; a failed allocation as it is).
Error ThrownError(const std::exception& e) {
  if (dynamic_cast<const Nl::exception*>(&e) != nullptr) {
    return Error::New(fmt::format("json: {}", ReasonWithoutInput(Reason(e.what()))));
  }
  return Error::New(fmt::format("json: {}", e.what()));
}

// What one member of an object takes beside its value: the key and the
// tree node's links and colour.
constexpr size_t kMemberOverhead = sizeof(std::string) + 4 * sizeof(void*);

// Bytes held on the heap for text of `size` bytes in a string of
// `capacity` (nothing within the string's own buffer).
size_t HeapText(size_t size, size_t capacity) { return size < sizeof(std::string) / 2 ? 0 : capacity + 1; }

// A string or list whose buffer grew by doubling gives the slack back, so
// that a document's tree holds what it says and not up to twice that.
template <class Buffer>
void GiveBackSlack(Buffer& b) {
  if (b.capacity() - b.size() > b.size() / 4 && b.capacity() * sizeof(*b.data()) > 4096) b.shrink_to_fit();
}

// SAX handler building a Value without an intermediate DOM. With a memory
// limit it counts what the tree takes (values, members, the heap text of
// strings and keys) and stops once that is over the limit.
class Builder {
 public:
  // `widened` (null for none) must outlive the builder.
  Builder(size_t input_size, const std::vector<Widening>* widened, size_t memory_limit)
      : input_size_(input_size), widened_(widened), memory_limit_(memory_limit) {}

  bool null() { return Add(Value()) != nullptr; }
  bool boolean(bool b) { return Add(Value(b)) != nullptr; }
  bool number_integer(Nl::number_integer_t n) { return Add(Value(n)) != nullptr; }
  bool number_unsigned(Nl::number_unsigned_t n) { return Add(Value(n)) != nullptr; }
  bool number_float(Nl::number_float_t d, const Nl::string_t&) { return Add(Value(d)) != nullptr; }
  bool string(Nl::string_t& s) {
    GiveBackSlack(s);
    if (!Take(HeapText(s.size(), s.capacity()))) return false;
    return Add(Value(std::move(s))) != nullptr;
  }
  bool binary(Nl::binary_t&) { return true; }  // not produced by JSON text
  bool start_object(std::size_t) { return Open(Value(Value::Object{})); }
  bool key(Nl::string_t& k) {
    key_ = std::move(k);
    GiveBackSlack(key_);
    return Take(HeapText(key_.size(), key_.capacity()));
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(Value(Value::Array{})); }
  bool end_array() {
    GiveBackSlack(*open_.back()->GetArray());
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // nlohmann counts the end of input as one more byte read.
    const size_t offset = std::min(position, input_size_);
    error_ = SyntaxError(widened_ != nullptr ? InputOffset(offset, *widened_) : offset, e.what());
    return false;
  }

  // Only after a failed parse.
  Error error() const { return error_ ? *error_ : Error::New("json: exceeded max depth"); }
  Value TakeRoot() { return std::move(root_); }

 private:
  // Counts `bytes` more; false (with the error) once over the limit.
  bool Take(size_t bytes) {
    used_ += bytes;
    if (used_ <= memory_limit_) return true;
    error_ = Error::New("json: document too large for its text");
    return false;
  }

  Value* Add(Value v) {
    if (!Take(sizeof(Value) + (!open_.empty() && open_.back()->GetObject() != nullptr ? kMemberOverhead : 0))) {
      return nullptr;
    }
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = open_.back();
    if (Value::Array* array = top->GetArray()) {
      array->push_back(std::move(v));
      return &array->back();
    }
    // A repeated key keeps its last value, as a Go map does.
    auto [it, inserted] = top->GetObject()->insert_or_assign(std::move(key_), std::move(v));
    return &it->second;
  }

  // Pointers on the stack stay valid: an open container is the last element
  // of its parent, and the parent gets no new element until it is closed.
  bool Open(Value container) {
    if (open_.size() >= static_cast<size_t>(kMaxDepth)) return false;
    Value* added = Add(std::move(container));
    if (added == nullptr) return false;
    open_.push_back(added);
    return true;
  }

  size_t input_size_;
  const std::vector<Widening>* widened_;
  size_t memory_limit_;
  size_t used_ = 0;
  Value root_;
  std::vector<Value*> open_;
  std::string key_;
  std::optional<Error> error_;
};

// SAX handler that only records the first error.
class Checker {
 public:
  explicit Checker(size_t input_size) : input_size_(input_size) {}
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Nl::number_integer_t) { return true; }
  bool number_unsigned(Nl::number_unsigned_t) { return true; }
  bool number_float(Nl::number_float_t, const Nl::string_t&) { return true; }
  bool string(Nl::string_t&) { return true; }
  bool binary(Nl::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Nl::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_ = SyntaxError(std::min(position, input_size_), e.what());
    return false;
  }
  const std::optional<Error>& error() const { return error_; }

 private:
  size_t input_size_;
  std::optional<Error> error_;
};

Result<Value> ParseWithin(std::string_view text, size_t memory_limit) {
  const std::optional<Replaced> replaced = ReplaceBadStringContent(text);
  const std::string_view input = replaced ? std::string_view(replaced->text) : text;
  Builder builder(input.size(), replaced ? &replaced->widened : nullptr, memory_limit);
  try {
    if (!Nl::sax_parse(input.begin(), input.end(), &builder)) return Err(builder.error());
  } catch (const std::exception& e) {
    return Err(ThrownError(e));
  }
  return builder.TakeRoot();
}

}  // namespace

Result<Value> Parse(std::string_view text) { return ParseWithin(text, SIZE_MAX); }

Result<Value> ParseBounded(std::string_view text) {
  return ParseWithin(text, kParseMemorySlack + kParseMemoryFactor * text.size());
}

// g++ 12 takes the checker's empty optional error, destroyed inline, for
// one that may be uninitialised (a false positive of the optimised build).
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Status Validate(std::string_view text) {
  Checker checker(text.size());
  try {
    if (!Nl::sax_parse(text.begin(), text.end(), &checker)) {
      return Err(checker.error() ? *checker.error() : Error::New("json: invalid document"));
    }
  } catch (const std::exception& e) {
    return Err(ThrownError(e));
  }
  return Ok();
}
#pragma GCC diagnostic pop

}  // namespace common::json
