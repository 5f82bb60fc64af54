/*
 * Turns values into compact JSON text appended straight to the caller's string. The value methods
 * call Separate for any comma that is due and then append their text; one flag, comma_, carries
 * that state from call to call. Strings and keys go through AppendQuoted, floating-point numbers
 * through AppendDouble, and Write walks a Value tree by calling the other methods. A failure does
 * not stop the output: Fail keeps the first error and a null stands in for the bad value. Callers
 * must pair and order Begin, Key and End calls themselves.
 */
#include "common/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <variant>

#include "common/json/value.h"
#include "common/strings/strings.h"

namespace common::json {
namespace {

// kPlain has to stay zero: the table starts zero-filled, and bytes that no loop below touches
// count as plain.
enum ByteClass : uint8_t { kPlain, kEscape, kMultiByte };

constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = kEscape;
  for (unsigned char b : {'"', '\\', '<', '>', '&'}) table[b] = kEscape;
  for (int b = 0x80; b < 0x100; ++b) table[b] = kMultiByte;
  return table;
}();

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t plain_from = 0;  // s[plain_from, i) is waiting to be copied
  size_t i = 0;
  // Captures by reference, so it copies the run as it stands at the call. It must run before i
  // moves past the byte being replaced.
  auto flush = [&] { out.append(s.data() + plain_from, i - plain_from); };
  while (i < s.size()) {
    // The unsigned cast keeps bytes from 0x80 up from becoming negative table indexes.
    const auto b = static_cast<unsigned char>(s[i]);
    const uint8_t cls = kByteClass[b];
    if (cls == kPlain) {
      ++i;
      continue;
    }
    if (cls == kMultiByte) {
      const strings::Utf8Char decoded = strings::DecodeUtf8(s, i);
      // U+2028 and U+2029 end lines in JavaScript source.
      const bool line_separator = decoded.code_point == U'\u2028' || decoded.code_point == U'\u2029';
      // Valid text just extends the pending run, so long non-ASCII strings are still copied in one
      // append.
      if (decoded.valid && !line_separator) {
        i += decoded.length;
        continue;
      }
      flush();
      if (line_separator) {
        out.append(decoded.code_point == U'\u2028' ? "\\u2028" : "\\u2029");
        // Both separators take three bytes in UTF-8.
        i += 3;
      } else {
        out.append("\\ufffd");
        ++i;
      }
      plain_from = i;
      continue;
    }
    flush();
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:  // other control characters and < > &
        out.append("\\u00");
        strings::AppendHex(out, b);
    }
    ++i;
    plain_from = i;
  }
  flush();
  out.push_back('"');
}

void Writer::Null() {
  Separate();
  out_->append("null");
}

void Writer::Bool(bool v) {
  Separate();
  out_->append(v ? "true" : "false");
}

void Writer::Int(int64_t v) {
  Separate();
  // The longest result is 20 characters, INT64_MIN with its sign, so to_chars cannot run out of
  // room and ec is not looked at.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, end);
}

void Writer::Uint(uint64_t v) {
  Separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, end);
}

void Writer::Double(double v) { AppendDouble(v, false); }

void Writer::Float(float v) { AppendDouble(v, true); }

void Writer::AppendDouble(double v, bool single) {
  Separate();
  if (!std::isfinite(v)) {
    Fail(Error::New(fmt::format("json: unsupported value: {}", std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"))));
    // Separate has already run, so the text is appended directly; calling Null() here would add a
    // second comma.
    out_->append("null");
    return;
  }
  // Go's rule: exponent form for very small and very large magnitudes, judged
  // in the value's own precision.
  const double abs = std::fabs(v);
  bool exponent;
  if (single) {
    const float f = static_cast<float>(abs);
    // Zero is excluded because it lies below 1e-6 and would otherwise come out as 0e+00.
    exponent = abs != 0 && (f < 1e-6f || f >= 1e21f);
  } else {
    exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  }
  // Shortest round-trip digits first; in plain form they are then padded
  // with zeros, as Go does (to_chars' own plain form would print the exact
  // digits of a large double: 12345678901234567168, not 12345678901234567000).
  char buf[64];
  auto [end, ec] = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                          : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  size_t n = end - buf;
  if (exponent) {
    // "1e-07" becomes "1e-7".
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out_->append(buf, n);
    return;
  }
  const std::string_view text(buf, n);
  const size_t e = text.find('e');
  int exp10 = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + n, exp10);
  char digits[32];  // at most 17 significant digits
  size_t count = 0;
  size_t i = 0;
  if (text[0] == '-') {
    out_->push_back('-');
    i = 1;
  }
  for (; i < e; ++i) {
    if (text[i] != '.') digits[count++] = text[i];
  }
  // For 0.5 the text is 5e-01: exp10 is -1, no zeros follow "0.", and the digit 5 ends it. For
  // 1e-06, five zeros come first.
  if (exp10 < 0) {
    out_->append("0.");
    out_->append(static_cast<size_t>(-exp10 - 1), '0');
    out_->append(digits, count);
  } else if (static_cast<size_t>(exp10) + 1 >= count) {
    out_->append(digits, count);
    // For 100 the text is 1e+02: one digit, then 2 + 1 - 1 = 2 zeros.
    out_->append(exp10 + 1 - count, '0');
  } else {
    // For 2.5 the digits are "25" and exp10 is 0, so one digit goes before the point and one
    // after.
    out_->append(digits, exp10 + 1);
    out_->push_back('.');
    out_->append(digits + exp10 + 1, count - exp10 - 1);
  }
}

void Writer::String(std::string_view v) {
  Separate();
  AppendQuoted(*out_, v);
}

void Writer::Raw(std::string_view json) {
  // Validation comes before Separate because the failure path ends in Null(), which places its own
  // comma.
  if (Status valid = Validate(json); !valid) {
    Fail(Error::Wrap("json: invalid raw JSON value", valid.error()));
    Null();
    return;
  }
  Separate();
  out_->append(json);
}

void Writer::Splice(std::string_view json) {
  Separate();
  // When room is short this asks for a quarter extra: 1000 bytes of json reserve 1250 beyond the
  // current size.
  Reserve(json.size());
  out_->append(json);
}

void Writer::Write(const Value& v) {
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          Null();
        } else if constexpr (std::is_same_v<T, bool>) {
          Bool(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          Int(x);
        } else if constexpr (std::is_same_v<T, double>) {
          Double(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          String(x);
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          BeginArray();
          for (const Value& element : x) Write(element);
          EndArray();
        } else {
          BeginObject();
          for (const auto& [key, member] : x) {
            Key(key);
            Write(member);
          }
          EndObject();
        }
      },
      v.rep_);
}

void Writer::BeginObject() {
  Separate();
  out_->push_back('{');
  comma_ = false;
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(*out_, key);
  out_->push_back(':');
  // The value after the colon must not get a comma; its own Separate call sets the flag again for
  // the next key.
  comma_ = false;
}

void Writer::EndObject() {
  out_->push_back('}');
  // The closed object is itself a value in its parent, so the parent's next item needs a comma.
  // That is why one flag serves any depth without a stack.
  comma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_->push_back('[');
  comma_ = false;
}

void Writer::EndArray() {
  out_->push_back(']');
  comma_ = true;
}

void Writer::Fail(Error error) {
  if (status_) status_ = std::unexpected<Error>(std::move(error));
}

}  // namespace common::json
