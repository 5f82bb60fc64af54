// Records in JSON: a record lists its fields once, and that one list drives
// both the writer and the reader.
//
//   struct DBSettings {
//     std::string name;
//     int port = 0;
//     std::map<std::string, std::string> runtime_options;
//     std::optional<std::string> comment;
//
//     static constexpr auto kJsonFields = std::tuple{
//         json::Field("name", &DBSettings::name),
//         json::Field("port", &DBSettings::port),
//         json::Field("runtimeOptions", &DBSettings::runtime_options),
//         json::Field("comment", &DBSettings::comment, json::kOmitEmpty),
//     };
//   };
//
//   DBSettings db;
//   RETURN_IF_ERROR(json::Decode(R"({"NAME":"main","port":5432,"x":1})", db));
//   ASSIGN_OR_RETURN(std::string text, json::Encode(db));
//   // text == R"({"name":"main","port":5432,"runtimeOptions":{}})"
//   json::Decode(R"({"port":"5432"})", db);
//   // fails: "json: cannot unmarshal string into field DBSettings.port of type int"
//
// Field types: bool, integers, float, double, std::string, std::optional<T>,
// std::vector<T>, std::map / std::unordered_map from std::string to T, other
// records, Value (any JSON value), RawJson (a JSON document kept as text),
// Written (a JSON value written ahead, write only), and
// any type with its own `void WriteJson(json::Writer&) const` and/or
// `common::Status ReadJson(const json::Value&)`. Write only: std::string_view,
// std::unique_ptr<T> and std::shared_ptr<T> (null when empty; for polymorphic
// members), Encodable (a payload of any writable type).
// `json::Embed(&R::base)` in the list puts the fields of the record member
// `base` at the level of R, as Go does with an embedded struct. The record's
// name in error texts is its C++ type name without namespaces. Keys must be
// unique within a record (checked at compile time).
//
// Writing: fields in the order of the list; map keys in byte order; absent
// optionals and empty pointers as null; a field flagged kOmitEmpty is left
// out when empty (false, 0, "", empty list or map, absent optional, empty
// pointer, null Value, empty RawJson, empty Encodable; records are never
// empty); a field flagged kNullIfEmpty is written as null when empty (Go's
// nil list). A RawJson is copied verbatim and must hold valid JSON (an empty
// one is null). Strings and numbers as writer.h says.
//
// Reading (as Go's encoding/json): a key goes to the field whose key equals it
// exactly, else to the first field whose key equals it without regard to
// ASCII letter case; when an object has several keys for one field, the exact
// one wins. Unknown keys are ignored and missing keys leave fields as they
// are. A JSON null leaves a field as it is, except that it empties an
// optional, a list or a map and makes a Value null. A JSON type that does not
// fit the field (a string for a number, a number for a string, a fraction or
// an out-of-range number for an integer) is an error:
//   "json: cannot unmarshal <string|number N|bool|array|object> into field
//    <Record>.<key> of type <type>"
// (at the top level "... into value of type <type>"), with Go's type words:
// int (32-bit), int64, uint, float64, string, bool, []T, map[string]T, the
// record's name. A list is read anew; a record, a map or a present optional
// is read into (fields and keys not in the JSON stay). A RawJson field
// receives the value's compact text with sorted keys, not the input's bytes.
//
// Thread-safety: the functions keep no state; concurrent calls on distinct
// outputs are safe.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/json/value.h"
#include "common/json/writer.h"

namespace common::json {

// A JSON document kept as text, such as a settings column of the repository.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// A JSON value written ahead of the document that holds it, for a part too
// large to keep as values until the document is written (the rows of a
// query, written as they are read): copied into the document as it stands
// (Writer::Splice). An empty text is null. A failure of its writing (a NaN)
// fails the document's writer.
struct Written {
  std::string text;
  Status status;
};

// Field flags.
inline constexpr unsigned kOmitEmpty = 1u << 0;    // left out when empty
inline constexpr unsigned kNullIfEmpty = 1u << 1;  // written as null when empty

template <class R, class M>
struct FieldDef {
  using Type = M;
  std::string_view key;
  M R::*member;
  unsigned flags;
  constexpr const M& Get(const R& r) const { return r.*member; }
  constexpr M& Get(R& r) const { return r.*member; }
};

template <class R, class S>
struct EmbedDef {
  S R::*member;
};

// One field of a record: its JSON key, the member, flags.
template <class R, class M>
constexpr FieldDef<R, M> Field(std::string_view key, M R::*member, unsigned flags = 0) {
  return {key, member, flags};
}

// The fields of the record member `member` written and read at the level of
// the record holding it.
template <class R, class S>
constexpr EmbedDef<R, S> Embed(S R::*member) {
  return {member};
}

template <class T>
void Write(Writer& w, const T& v);

// A value of any writable type behind one type (an envelope's payload). It is
// shared, not copied, when the Encodable is copied. Default: holds nothing,
// which is written as null and is empty for kOmitEmpty; holding a null Value
// is not empty (Go's typed nil in an interface).
class Encodable {
 public:
  Encodable() = default;
  template <class T>
    requires(!std::same_as<std::decay_t<T>, Encodable>)
  explicit Encodable(T value)
      : value_(std::make_shared<const T>(std::move(value))), write_(&WriteErased<T>) {}

  bool empty() const { return value_ == nullptr; }
  void WriteTo(Writer& w) const {
    if (value_ == nullptr) {
      w.Null();
    } else {
      write_(w, value_.get());
    }
  }

 private:
  template <class T>
  static void WriteErased(Writer& w, const void* p) {
    Write(w, *static_cast<const T*>(p));
  }

  std::shared_ptr<const void> value_;
  void (*write_)(Writer&, const void*) = nullptr;
};

namespace internal {

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
concept Record = requires { T::kJsonFields; };
template <class T>
concept CustomWrite = requires(const T& v, Writer& w) { v.WriteJson(w); };
template <class T>
concept CustomRead = requires(T& v, const Value& j) {
  { v.ReadJson(j) } -> std::same_as<Status>;
};
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsPointer : std::false_type {};
template <class T, class D>
struct IsPointer<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsPointer<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class V, class C, class A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {
  static constexpr bool kByteOrder =
      std::is_same_v<C, std::less<std::string>> || std::is_same_v<C, std::less<>>;
};
template <class V, class H, class E, class A>
struct IsMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {
  static constexpr bool kByteOrder = false;
};

// "T = ns::Name; ..." out of GCC's signature text, without namespaces.
template <class T>
constexpr std::string_view PrettyName() {
  return __PRETTY_FUNCTION__;
}
constexpr std::string_view ShortTypeName(std::string_view pretty) {
  const size_t start = pretty.find("T = ") + 4;
  std::string_view name = pretty.substr(start, pretty.find_first_of(";]", start) - start);
  int depth = 0;
  size_t cut = 0;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') cut = i + 2;
  }
  return name.substr(cut);
}
template <class T>
inline constexpr std::string_view kRecordName = ShortTypeName(PrettyName<T>());

// A field of an embedded record, reached through the member holding it.
template <class R, class S, class Leaf>
struct EmbeddedLeaf {
  using Type = typename Leaf::Type;
  std::string_view key;
  unsigned flags;
  S R::*member;
  Leaf leaf;
  constexpr const Type& Get(const R& r) const { return leaf.Get(r.*member); }
  constexpr Type& Get(R& r) const { return leaf.Get(r.*member); }
};

template <class R, class M>
constexpr auto Flatten(const FieldDef<R, M>& field) {
  return std::make_tuple(field);
}
template <class R, class S>
constexpr auto Flatten(const EmbedDef<R, S>& embed);

// The fields of a record with embedded records expanded, in order.
template <class T>
inline constexpr auto kLeaves =
    std::apply([](const auto&... entry) { return std::tuple_cat(Flatten(entry)...); }, T::kJsonFields);

template <class R, class S>
constexpr auto Flatten(const EmbedDef<R, S>& embed) {
  return std::apply(
      [&](const auto&... leaf) {
        return std::make_tuple(EmbeddedLeaf<R, S, std::decay_t<decltype(leaf)>>{
            leaf.key, leaf.flags, embed.member, leaf}...);
      },
      kLeaves<S>);
}

template <class T>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::decay_t<decltype(kLeaves<T>)>>;

template <class T>
inline constexpr auto kKeys = std::apply(
    [](const auto&... leaf) { return std::array<std::string_view, sizeof...(leaf)>{leaf.key...}; },
    kLeaves<T>);

template <size_t N>
constexpr bool UniqueKeys(const std::array<std::string_view, N>& keys) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

// Go's names of types, for error texts.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T>) {
    std::string name = std::is_signed_v<T> ? "int" : "uint";
    if constexpr (sizeof(T) != 4) name += std::to_string(sizeof(T) * 8);
    return name;
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Value>) {
    return "any";
  } else if constexpr (IsOptional<T>::value) {
    return TypeName<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else {
    return std::string(kRecordName<T>);
  }
}

// Where a value being read sits: the record and key of its field; both empty
// for the top-level value (also for the elements of a top-level list).
struct Where {
  std::string_view record;
  std::string_view key;
};
using TypeNameFn = std::string (*)();

// "json: cannot unmarshal <what> into ..." where <what> is the JSON type of v.
Error TypeError(const Value& v, const Where& where, TypeNameFn type);
Status ReadBool(const Value& v, bool& out, const Where& where);
Status ReadString(const Value& v, std::string& out, const Where& where);
Status ReadSigned(const Value& v, int64_t min, int64_t max, int64_t& out, const Where& where,
                  TypeNameFn type);
Status ReadUnsigned(const Value& v, uint64_t max, uint64_t& out, const Where& where, TypeNameFn type);
Status ReadDouble(const Value& v, double& out, const Where& where);
Status ReadFloat(const Value& v, float& out, const Where& where);
// The compact JSON text of v.
std::string CompactText(const Value& v);
// For each of the n keys, the member of `object` that the key's field reads
// (null for none); `exact[i]` tells that the member's key is exactly keys[i].
void MatchKeys(const Value::Object& object, const std::string_view* keys, size_t n, const Value** chosen,
               bool* exact);

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return v.text.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else if constexpr (std::is_same_v<T, Encodable>) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value || IsPointer<T>::value) {
    return !v;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else {
    static_assert(kAlwaysFalse<T>, "kOmitEmpty/kNullIfEmpty need a type that can be empty; records never are");
    return false;
  }
}

template <class T, size_t I>
void WriteField(Writer& w, const T& record) {
  constexpr const auto& leaf = std::get<I>(kLeaves<T>);
  const auto& value = leaf.Get(record);
  if constexpr ((leaf.flags & (kOmitEmpty | kNullIfEmpty)) != 0) {
    const bool empty = IsEmpty(value);
    if constexpr ((leaf.flags & kOmitEmpty) != 0) {
      if (empty) return;
    }
    w.Key(leaf.key);
    if (empty && (leaf.flags & kNullIfEmpty) != 0) {
      w.Null();
    } else {
      Write(w, value);
    }
  } else {
    w.Key(leaf.key);
    Write(w, value);
  }
}

template <class T, size_t... I>
void WriteRecord(Writer& w, const T& record, std::index_sequence<I...>) {
  static_assert(UniqueKeys(kKeys<T>), "two fields of the record have the same JSON key");
  w.BeginObject();
  (WriteField<T, I>(w, record), ...);
  w.EndObject();
}

template <class T>
Status Read(const Value& v, T& out, const Where& where);

template <class T, size_t I>
Status ReadField(const Value& v, T& record) {
  constexpr const auto& leaf = std::get<I>(kLeaves<T>);
  return Read(v, leaf.Get(record), Where{kRecordName<T>, leaf.key});
}

template <class T, size_t... I>
Status ReadFields(const Value* const* chosen, T& record, std::index_sequence<I...>) {
  Status status;
  // Fields in declaration order; the first error stops the reading.
  (void)((chosen[I] == nullptr || (status = ReadField<T, I>(*chosen[I], record)).has_value()) && ...);
  return status;
}

template <class T>
Status ReadRecord(const Value& v, T& record, const Where& where) {
  static_assert(UniqueKeys(kKeys<T>), "two fields of the record have the same JSON key");
  if (v.is_null()) return Ok();
  const Value::Object* object = v.GetObject();
  if (object == nullptr) return Err(TypeError(v, where, &TypeName<T>));
  constexpr size_t n = kFieldCount<T>;
  std::array<const Value*, n> chosen{};
  std::array<bool, n> exact{};
  MatchKeys(*object, kKeys<T>.data(), n, chosen.data(), exact.data());
  return ReadFields(chosen.data(), record, std::make_index_sequence<n>{});
}

template <class T>
Status Read(const Value& v, T& out, const Where& where) {
  if constexpr (Record<T>) {
    return ReadRecord(v, out, where);
  } else if constexpr (CustomRead<T>) {
    return out.ReadJson(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return Ok();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    out.text = CompactText(v);
    return Ok();
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    if (!out) out.emplace();
    return Read(v, *out, where);
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    if (v.is_null()) return Ok();
    const Value::Array* array = v.GetArray();
    if (array == nullptr) return Err(TypeError(v, where, &TypeName<T>));
    out.resize(array->size());
    for (size_t i = 0; i < array->size(); ++i) RETURN_IF_ERROR(Read((*array)[i], out[i], where));
    return Ok();
  } else if constexpr (IsMap<T>::value) {
    if (v.is_null()) {
      out.clear();
      return Ok();
    }
    const Value::Object* object = v.GetObject();
    if (object == nullptr) return Err(TypeError(v, where, &TypeName<T>));
    for (const auto& [key, member] : *object) {
      typename T::mapped_type element{};
      RETURN_IF_ERROR(Read(member, element, where));
      out.insert_or_assign(key, std::move(element));
    }
    return Ok();
  } else {
    if (v.is_null()) return Ok();
    if constexpr (std::is_same_v<T, bool>) {
      return ReadBool(v, out, where);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return ReadString(v, out, where);
    } else if constexpr (Integer<T> && std::is_signed_v<T>) {
      int64_t n = 0;
      RETURN_IF_ERROR(ReadSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), n, where,
                                 &TypeName<T>));
      out = static_cast<T>(n);
      return Ok();
    } else if constexpr (Integer<T>) {
      uint64_t n = 0;
      RETURN_IF_ERROR(ReadUnsigned(v, std::numeric_limits<T>::max(), n, where, &TypeName<T>));
      out = static_cast<T>(n);
      return Ok();
    } else if constexpr (std::is_same_v<T, double>) {
      return ReadDouble(v, out, where);
    } else if constexpr (std::is_same_v<T, float>) {
      return ReadFloat(v, out, where);
    } else {
      static_assert(kAlwaysFalse<T>, "this type cannot be read from JSON");
      return Ok();
    }
  }
}

}  // namespace internal

// Writes v through w (also for WriteJson implementations:
// `void WriteJson(json::Writer& w) const { json::Write(w, *this); }` in a
// record derived from a polymorphic base).
template <class T>
void Write(Writer& w, const T& v) {
  using namespace internal;
  if constexpr (Record<T>) {
    WriteRecord(w, v, std::make_index_sequence<kFieldCount<T>>{});
  } else if constexpr (CustomWrite<T>) {
    v.WriteJson(w);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (Integer<T>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.Float(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if (v.text.empty()) {
      w.Null();
    } else {
      w.Raw(v.text);
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    w.Write(v);
  } else if constexpr (std::is_same_v<T, Written>) {
    if (!v.status) w.Fail(v.status.error());
    if (v.text.empty()) {
      w.Null();
    } else {
      w.Splice(v.text);
    }
  } else if constexpr (std::is_same_v<T, Encodable>) {
    v.WriteTo(w);
  } else if constexpr (IsOptional<T>::value || IsPointer<T>::value) {
    if (v) {
      Write(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& element : v) Write(w, element);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    if constexpr (IsMap<T>::kByteOrder) {
      for (const auto& [key, element] : v) {
        w.Key(key);
        Write(w, element);
      }
    } else {
      std::vector<const typename T::value_type*> entries;
      entries.reserve(v.size());
      for (const auto& entry : v) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      for (const auto* entry : entries) {
        w.Key(entry->first);
        Write(w, entry->second);
      }
    }
    w.EndObject();
  } else {
    static_assert(kAlwaysFalse<T>, "this type has no JSON form");
  }
}

// A JSON list written into one text element by element as they come, so
// that the elements need not be kept: the list of a Written.
//
//   json::ListWriter list;
//   for (...) list.Add(Item{...});
//   tiles.items = std::move(list).Finish();
class ListWriter {
 public:
  template <class T>
  void Add(const T& element) {
    text_.push_back(count_ == 0 ? '[' : ',');
    Writer w(text_);
    Write(w, element);
    if (!w.status() && status_) status_ = w.status();
    ++count_;
  }
  size_t size() const { return count_; }

  // The list; with no element `[]`, or null with kNullIfEmpty (Go's nil
  // list).
  Written Finish(unsigned flags = 0) && {
    if (count_ > 0) {
      text_.push_back(']');
    } else {
      text_ = (flags & kNullIfEmpty) != 0 ? "null" : "[]";
    }
    return Written{std::move(text_), std::move(status_)};
  }

 private:
  std::string text_;
  size_t count_ = 0;
  Status status_;
};

// Appends the JSON text of v to out; on failure out holds an unfinished text.
template <class T>
Status EncodeTo(std::string& out, const T& v) {
  Writer w(out);
  Write(w, v);
  return w.status();
}

// The JSON text of v.
template <class T>
Result<std::string> Encode(const T& v) {
  std::string out;
  RETURN_IF_ERROR(EncodeTo(out, v));
  return out;
}

// Reads a parsed value into out (see Reading above).
template <class T>
Status DecodeValue(const Value& v, T& out) {
  return internal::Read(v, out, internal::Where{});
}

// Parses text and reads it into out. The value is read where the parse put
// it: a Value moved out of the result into a local, read inline, is one that
// g++ 12's optimised build takes for a possibly uninitialised list.
template <class T>
Status Decode(std::string_view text, T& out) {
  Result<Value> v = Parse(text);
  if (!v) return Err(std::move(v).error());
  return DecodeValue(*v, out);
}

// Decode over ParseBounded, for text that anyone may send.
template <class T>
Status DecodeBounded(std::string_view text, T& out) {
  Result<Value> v = ParseBounded(text);
  if (!v) return Err(std::move(v).error());
  return DecodeValue(*v, out);
}

}  // namespace common::json
