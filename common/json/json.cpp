/*
 * Holds the parts of record reading that need no templates. For a record, MatchKeys first picks
 * the member for each field; the templates of json.h then call the reader for the field's type.
 * Each reader checks the JSON type, then any range, and assigns its output last, so a failed read
 * leaves the output as it was. The Where and the type name passed along serve only the error
 * texts.
 */
#include "common/json/json.h"

#include <cmath>

#include "common/strings/strings.h"

namespace common::json::internal {
namespace {

// Go's words for JSON types in decoding errors; a number that does not fit
// is shown with its value ("number 1.5").
std::string JsonTypeText(const Value& v, bool with_number) {
  switch (v.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kNumber: return with_number ? "number " + CompactText(v) : "number";
    case Value::Kind::kString: return "string";
    case Value::Kind::kArray: return "array";
    case Value::Kind::kObject: return "object";
  }
  return "value";
}

// The type name comes as a function so that its string is built only when there is an error.
Error UnmarshalError(std::string what, const Where& where, TypeNameFn type) {
  if (where.record.empty()) {
    return Error::New(fmt::format("json: cannot unmarshal {} into value of type {}", what, type()));
  }
  return Error::New(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", what, where.record,
                                where.key, type()));
}

std::string Float64Name() { return "float64"; }
std::string Float32Name() { return "float32"; }
std::string BoolName() { return "bool"; }
std::string StringName() { return "string"; }

}  // namespace

// A wrong JSON type is named without its value: 5 for a string field says "number", not "number
// 5".
Error TypeError(const Value& v, const Where& where, TypeNameFn type) {
  return UnmarshalError(JsonTypeText(v, false), where, type);
}

Status ReadBool(const Value& v, bool& out, const Where& where) {
  const bool* b = v.GetBool();
  if (b == nullptr) return Err(TypeError(v, where, &BoolName));
  out = *b;
  return Ok();
}

Status ReadString(const Value& v, std::string& out, const Where& where) {
  const std::string* s = v.GetString();
  if (s == nullptr) return Err(TypeError(v, where, &StringName));
  out = *s;
  return Ok();
}

Status ReadSigned(const Value& v, int64_t min, int64_t max, int64_t& out, const Where& where,
                  TypeNameFn type) {
  if (v.kind() != Value::Kind::kNumber) return Err(TypeError(v, where, type));
  const std::optional<int64_t> n = v.GetInt();
  // For an 8-bit field the range is -128 to 127, so 200 fails as "number 200". The caller's
  // narrowing cast relies on this check.
  if (!n || *n < min || *n > max) return Err(UnmarshalError(JsonTypeText(v, true), where, type));
  out = *n;
  return Ok();
}

Status ReadUnsigned(const Value& v, uint64_t max, uint64_t& out, const Where& where, TypeNameFn type) {
  if (v.kind() != Value::Kind::kNumber) return Err(TypeError(v, where, type));
  uint64_t n;
  if (const std::optional<int64_t> i = v.GetInt()) {
    // Must come before the cast, which would turn -1 into 2^64 - 1.
    if (*i < 0) return Err(UnmarshalError(JsonTypeText(v, true), where, type));
    n = static_cast<uint64_t>(*i);
  } else {
    // Beyond int64 only a double can hold it; 2^64 is exact as a double.
    const double d = *v.GetNumber();
    // Has to precede the cast, because converting a double outside the range of uint64 is
    // undefined. The first test refuses fractions such as 1.5.
    if (std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0) {
      return Err(UnmarshalError(JsonTypeText(v, true), where, type));
    }
    n = static_cast<uint64_t>(d);
  }
  // Both branches meet here for narrower types: 70000 fits uint64 but is refused for a 16-bit
  // field.
  if (n > max) return Err(UnmarshalError(JsonTypeText(v, true), where, type));
  out = n;
  return Ok();
}

Status ReadDouble(const Value& v, double& out, const Where& where) {
  const std::optional<double> d = v.GetNumber();
  if (!d) return Err(TypeError(v, where, &Float64Name));
  out = *d;
  return Ok();
}

Status ReadFloat(const Value& v, float& out, const Where& where) {
  const std::optional<double> d = v.GetNumber();
  if (!d) return Err(TypeError(v, where, &Float32Name));
  // 1e39 is beyond the largest float and is refused before the cast. Values too small for a float
  // pass and round, so 1e-60 becomes 0.
  if (std::fabs(*d) > std::numeric_limits<float>::max()) {
    return Err(UnmarshalError(JsonTypeText(v, true), where, &Float32Name));
  }
  out = static_cast<float>(*d);
  return Ok();
}

std::string CompactText(const Value& v) {
  std::string out;
  Writer w(out);
  w.Write(v);  // a parsed Value holds only finite numbers, so this cannot fail
  return out;
}

// Writes only the entries that match, so the caller must pass both arrays with room for n entries
// and cleared.
void MatchKeys(const Value::Object& object, const std::string_view* keys, size_t n, const Value** chosen,
               bool* exact) {
  size_t exact_matches = 0;
  for (size_t i = 0; i < n; ++i) {
    auto it = object.find(keys[i]);
    if (it != object.end()) {
      chosen[i] = &it->second;
      exact[i] = true;
      ++exact_matches;
    }
  }
  // The keys of a record are unique, so each exact match is a different member. When the counts
  // agree, no member is left for the slower comparison without case.
  if (exact_matches == object.size()) return;
  // Keys in byte order: among several case variants for one field, the last
  // one in that order is read, unless an exact key was found above.
  for (const auto& [key, value] : object) {
    // The value n stands for no match.
    size_t first_fold = n;
    bool matches_exactly = false;
    for (size_t i = 0; i < n; ++i) {
      if (!strings::EqualsIgnoreCase(keys[i], key)) continue;
      if (keys[i] == key) {
        // A member that equals some field's key belongs to that field alone. With fields "a" and
        // "A", the member "A" must not also be read into "a".
        matches_exactly = true;
        break;
      }
      if (first_fold == n) first_fold = i;
    }
    // For a field "port", the members "PORT" and "Port" come in that order and the second
    // overwrites the first. If "port" is present as well, neither is taken.
    if (!matches_exactly && first_fold < n && !exact[first_fold]) chosen[first_fold] = &value;
  }
}

}  // namespace common::json::internal
