// A streaming JSON writer that appends compact JSON text to one std::string.
//
// It writes JSON as this system's clients know it from Go's encoding/json:
//   - strings: `"` `\` as \" \\, line feed, carriage return and tab as \n \r
//     \t, other control characters as \u00XX, "<" ">" "&" as \u003c \u003e
//     \u0026, U+2028 and U+2029 as \u2028 \u2029, each byte of invalid UTF-8
//     as \ufffd; everything else as it is;
//   - integers in decimal; doubles in the shortest form that reads back to the
//     same double, in exponent form below 1e-6 and from 1e21 on (1e+21, 1e-7),
//     otherwise plain (100, 0.5, no trailing ".0"); NaN and infinities are
//     errors ("json: unsupported value: NaN");
//   - raw documents (Raw) verbatim, after checking that they are valid JSON.
// Commas and colons are placed by the writer. The first failure is kept in
// status(); writing goes on, but the text is then not to be used.
//
// Records, lists and maps are written with json::Write/json::Encode (json.h),
// which drive this class.
//
// Thread-safety: one Writer per thread; it writes into the caller's string,
// which must outlive it.
//
//   std::string out;
//   json::Writer w(out);
//   w.BeginObject();
//   w.Key("code");
//   w.Int(200);
//   w.EndObject();           // out == R"({"code":200})"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace common::json {

class Value;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(&out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  // A float32 keeps its own shortest form (0.1f gives 0.1, not 0.10000000149011612).
  void Float(float v);
  void String(std::string_view v);
  // A complete JSON document copied as it is; invalid JSON fails the writer.
  void Raw(std::string_view json);
  // A JSON value that a Writer of this process wrote (json::Written), copied
  // as it is without a second check: a part of a large document written
  // ahead of it.
  void Splice(std::string_view json);
  // Room for about `bytes` more, taken at once by a writer that knows how
  // much it is about to write, and for a quarter of that more for what
  // follows, so that the text does not grow (and copy itself whole) again
  // while and after it writes a large part; room not written to costs no
  // memory.
  void Reserve(size_t bytes) {
    if (out_->capacity() - out_->size() < bytes) out_->reserve(out_->size() + bytes + bytes / 4);
  }
  // Objects with their keys in byte order (as Value keeps them).
  void Write(const Value& v);

  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

  // Records an error of a custom writer; the first error is kept.
  void Fail(Error error);
  const Status& status() const { return status_; }

 private:
  // Writes the comma that precedes a value or key where one is due.
  void Separate() {
    if (comma_) out_->push_back(',');
    comma_ = true;
  }
  void AppendDouble(double v, bool single);

  std::string* out_;
  bool comma_ = false;  // a value was written at this level: the next needs ','
  Status status_;
};

// Appends `s` as a quoted JSON string literal with the escapes above.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace common::json
