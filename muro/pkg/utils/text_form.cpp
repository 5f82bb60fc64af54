#include "muro/pkg/utils/text_form.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/strings/strings.h"

namespace muro::utils {
namespace {

constexpr std::string_view kUnrecognized = "Unrecognized type";

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An out-of-range decimal still names a value (from_chars leaves its output
// alone then): the signed infinity it overflows to, or the signed zero it
// underflows to. It underflows when its exponent is negative, or, without an
// exponent, when no digit before the point is above zero.
template <typename F>
F OutOfRange(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  bool tiny;
  if (size_t e = s.find_first_of("eE"); e != std::string_view::npos) {
    tiny = e + 1 < s.size() && s[e + 1] == '-';
  } else {
    std::string_view whole = s.substr(0, s.find('.'));
    tiny = whole.find_first_of("123456789") == std::string_view::npos;
  }
  F magnitude = tiny ? F(0) : std::numeric_limits<F>::infinity();
  return negative ? -magnitude : magnitude;
}

// The nearest double of a decimal text; from_chars is locale-independent and
// correctly rounded. It reads "inf"/"infinity"/"nan" in any case but no
// leading "+".
bool ParseDouble(std::string_view s, double& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
    out = OutOfRange<double>(s);
    return true;
  }
  return ec == std::errc() && end == s.data() + s.size();
}

bool ParseFloat(std::string_view s, float& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
    out = OutOfRange<float>(s);
    return true;
  }
  return ec == std::errc() && end == s.data() + s.size();
}

// A number text the database sent; a text that is not one (which the
// database never sends for these types) is returned unchanged.
std::string NumberText(std::string_view text, Kind kind) {
  if (kind == Kind::kFloat32) {
    float f;
    if (!ParseFloat(text, f)) return std::string(text);
    return FormatFloat(static_cast<double>(f));
  }
  double d;
  if (!ParseDouble(text, d)) return std::string(text);
  return FormatFloat(d);
}

std::string BoolText(std::string_view text) {
  bool v =
      common::strings::EqualsIgnoreCase(text, "t") || common::strings::EqualsIgnoreCase(text, "true") || text == "1";
  return v ? "true" : "false";
}

// Reads `n` digits at s[i].
bool ReadDigits(std::string_view s, size_t i, size_t n, int& out) {
  if (s.size() < i + n) return false;
  out = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (!IsDigit(s[k])) return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

std::string TimeText(std::string_view text) {
  // ISO form: a year of four or more digits, "-", month, "-", day, then the
  // end of the text or the time of day.
  size_t i = 0;
  long long year = 0;
  while (i < text.size() && IsDigit(text[i]) && i < 9) {
    year = year * 10 + (text[i] - '0');
    ++i;
  }
  int month = 0, day = 0;
  if (i < 4 || i >= text.size() || text[i] != '-' || !ReadDigits(text, i + 1, 2, month) ||
      text.size() < i + 6 || text[i + 3] != '-' || !ReadDigits(text, i + 4, 2, day)) {
    return std::string(text);
  }
  size_t rest = i + 6;
  if (rest < text.size() && text[rest] != ' ' && text[rest] != 'T') return std::string(text);
  if (text.ends_with(" BC")) year = 1 - year;
  std::string out = {static_cast<char>('0' + day / 10), static_cast<char>('0' + day % 10), '.',
                     static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '.'};
  // Four digits at least, the sign in front of the padding (year -43 is
  // "-0043").
  if (year < 0) {
    out.push_back('-');
    year = -year;
  }
  std::string digits = std::to_string(year);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out += digits;
  return out;
}

std::string JsonText(std::string_view text) {
  auto doc = common::json::Parse(text);
  if (!doc) return "";
  const common::json::Value& v = *doc;
  switch (v.kind()) {
    case common::json::Value::Kind::kNull:
      return "";
    case common::json::Value::Kind::kBool:
      return *v.GetBool() ? "true" : "false";
    case common::json::Value::Kind::kNumber:
      return FormatFloat(*v.GetNumber());
    case common::json::Value::Kind::kString:
      return *v.GetString();
    case common::json::Value::Kind::kArray:
      return std::string(kUnrecognized);
    case common::json::Value::Kind::kObject:
      break;
  }
  std::string out;
  common::json::Writer w(out);
  w.Write(v);
  if (!w.status()) return "";
  return out;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

Kind KindOf(std::string_view t) {
  if (IsOneOf(t, {"INT2", "INT4", "INT8", "OID", "XID", "CID"})) return Kind::kInteger;
  if (IsOneOf(t, {"FLOAT4", "BINARY_FLOAT"})) return Kind::kFloat32;
  if (IsOneOf(t, {"FLOAT8", "NUMERIC", "NUMBER", "FLOAT", "BINARY_DOUBLE"})) return Kind::kFloat64;
  if (IsOneOf(t, {"BOOL", "BOOLEAN"})) return Kind::kBool;
  if (t == "DATE" || t.starts_with("TIMESTAMP")) return Kind::kTime;
  if (t == "BYTEA") return Kind::kBytes;
  if (IsOneOf(t, {"JSON", "JSONB"})) return Kind::kJson;
  if (t.starts_with("_") || t.ends_with("RANGE") ||
      IsOneOf(t, {"INTERVAL", "TIME", "TIMETZ", "INET", "CIDR", "BIT", "VARBIT", "POINT", "LINE", "LSEG",
                  "BOX", "PATH", "POLYGON", "CIRCLE", "TID"})) {
    return Kind::kUnrecognized;
  }
  return Kind::kText;
}

std::string ToString(const Text& text, std::string_view type_name) {
  if (!text) return "";
  switch (KindOf(type_name)) {
    case Kind::kInteger:
    case Kind::kText:
      return *text;
    case Kind::kFloat32:
      return NumberText(*text, Kind::kFloat32);
    case Kind::kFloat64:
      return NumberText(*text, Kind::kFloat64);
    case Kind::kBool:
      return BoolText(*text);
    case Kind::kTime:
      return TimeText(*text);
    case Kind::kBytes:
      return DecodeBytea(*text);
    case Kind::kJson:
      return JsonText(*text);
    case Kind::kUnrecognized:
      break;
  }
  return std::string(kUnrecognized);
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The largest double has 309 integer digits.
  std::array<char, 330> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 2);
  return std::string(buf.data(), end);
}

std::string DecodeBytea(std::string_view text) {
  if (text.starts_with("\\x")) {
    std::optional<std::string> bytes = common::strings::HexDecode(text.substr(2));
    return bytes ? *std::move(bytes) : std::string(text);
  }
  // The escape form: "\\" is a backslash, "\ooo" an octal byte, every other
  // byte stands for itself.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) && IsOctal(text[i + 3])) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      return std::string(text);
    }
  }
  return out;
}

std::string EncodeUUID(std::span<const uint8_t, 16> b) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    common::strings::AppendHex(out, b[i]);
  }
  return out;
}

}  // namespace muro::utils
