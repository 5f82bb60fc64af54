// Any JSON value, and the parser of JSON text.
//
// `Value` holds a JSON document of unknown shape: the "any JSON value" fields
// of records, a request body before it is bound to a record (json.h), the
// input of expression evaluators. It behaves like a decoded JSON value in Go:
//   - an object keeps one value per key, its keys in byte order (so writing it
//     gives sorted keys); a key repeated in the text keeps its last value;
//   - a number that is an integer within 64 bits is kept exactly, any other
//     number as a double;
//   - invalid UTF-8 and unpaired UTF-16 surrogate escapes inside strings are
//     read as U+FFFD, as Go's decoder reads them, instead of failing.
//
// Thread-safety: a Value is a plain value; concurrent reads are safe.
//
//   ASSIGN_OR_RETURN(json::Value doc, json::Parse(body));
//   if (const json::Value* action = doc.Find("action")) {
//     if (const std::string* name = action->GetString()) ...
//   }
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/base/error.h"

namespace common::json {

class Writer;

class Value {
 public:
  using Array = std::vector<Value>;
  // Ordered by the bytes of the keys; std::less<> allows lookup by string_view.
  using Object = std::map<std::string, Value, std::less<>>;

  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;  // null
  explicit Value(std::nullptr_t) {}
  explicit Value(bool b) : rep_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  explicit Value(I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(int64_t)) {
      if (i > static_cast<uint64_t>(INT64_MAX)) {
        rep_ = static_cast<double>(i);
        return;
      }
    }
    rep_ = static_cast<int64_t>(i);
  }
  explicit Value(double d) : rep_(d) {}
  explicit Value(std::string s) : rep_(std::move(s)) {}
  explicit Value(std::string_view s) : rep_(std::string(s)) {}
  explicit Value(const char* s) : rep_(std::string(s)) {}
  explicit Value(Array a) : rep_(std::move(a)) {}
  explicit Value(Object o) : rep_(std::move(o)) {}

  Kind kind() const;
  bool is_null() const { return rep_.index() == 0; }

  // Each getter answers null (or nullopt) when the value is of another kind.
  const bool* GetBool() const { return std::get_if<bool>(&rep_); }
  std::optional<double> GetNumber() const;
  // The number when it is an integer within the range of int64_t (also when
  // it was written with a fraction or exponent, as 20.0 or 2e1).
  std::optional<int64_t> GetInt() const;
  const std::string* GetString() const { return std::get_if<std::string>(&rep_); }
  std::string* GetString() { return std::get_if<std::string>(&rep_); }
  const Array* GetArray() const { return std::get_if<Array>(&rep_); }
  Array* GetArray() { return std::get_if<Array>(&rep_); }
  const Object* GetObject() const { return std::get_if<Object>(&rep_); }
  Object* GetObject() { return std::get_if<Object>(&rep_); }

  // The member `key` of an object; null when absent or not an object.
  const Value* Find(std::string_view key) const;

  // Equal kinds and contents; numbers compare by their numeric value.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Writer;  // writes exact integers and doubles differently
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> rep_;
};

// Deepest nesting of arrays and objects that Parse accepts. Reading, writing
// and destroying a Value recurse once per level, so this bounds the stack a
// hostile request body can take.
inline constexpr int kMaxDepth = 1000;

// Parses one JSON document (surrounding whitespace allowed). Errors:
// "json: syntax error at offset N: <what was wrong>" and
// "json: exceeded max depth". A syntax error quotes nothing of the text (a
// request body, a configuration file: either may hold passwords), only the
// kind of fault, e.g. "invalid literal; expected end of input".
Result<Value> Parse(std::string_view text);

// Parse for text that anyone may send (a request body): fails with "json:
// document too large for its text" once the Value would take more than
// kParseMemoryFactor times the text's size (and kParseMemorySlack). Each
// value takes some 60 bytes however short its text, so that the densest
// documents ("[0,0,0,...]") would take nearly 30 times their size; records
// of names and values take well under 16.
inline constexpr std::size_t kParseMemoryFactor = 16;
inline constexpr std::size_t kParseMemorySlack = std::size_t{64} << 10;
Result<Value> ParseBounded(std::string_view text);

// Checks that `text` is exactly one well-formed JSON document in valid UTF-8,
// without the leniency of Parse; the error names the offset as Parse does.
Status Validate(std::string_view text);

// What a syntax error of Parse and Validate carries besides its text (found
// with Error::Find<SyntaxErrorInfo>()): the two parts of that text.
struct SyntaxErrorInfo final : ErrorPayload {
  SyntaxErrorInfo(size_t offset, std::string reason) : offset(offset), reason(std::move(reason)) {}
  size_t offset;       // as in the text
  std::string reason;  // e.g. "invalid literal; expected end of input"
};

}  // namespace common::json
