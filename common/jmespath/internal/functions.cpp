/*
 * Implements the built-in functions of the expression language and the table that ties each name
 * to its parameter types, argument count and code. FindFunction looks up a name, CheckArity tests
 * the number of arguments, and CallFunction checks their types against the table before running
 * the implementation. The implementations dereference their arguments unchecked, so both checks
 * must come first. They may move values out of the arguments, which are dropped after the call,
 * and they run expression arguments themselves, once per element.
 */
#include "common/jmespath/internal/functions.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <system_error>
#include <utility>

#include "common/json/writer.h"
#include "common/strings/strings.h"

namespace common::jmespath::internal {

using json::Value;

namespace {

// The types an argument may have, as bits.
enum : unsigned {
  // A parameter accepts any of the bits joined in its mask. KindBit yields the first six; the
  // remaining ones need a look at the argument itself, which Matches does.
  kNull = 1u << 0,
  kBoolean = 1u << 1,
  kNumber = 1u << 2,
  kString = 1u << 3,
  kArray = 1u << 4,
  kObject = 1u << 5,
  kExpression = 1u << 6,        // an expression reference, &expr
  kArrayOfNumbers = 1u << 7,    // an array whose elements are all numbers
  kArrayOfStrings = 1u << 8,    // an array whose elements are all strings
  // Expression references are left out, so passing &expr to type() or not_null() is an
  // invalid-type error.
  kAny = kNull | kBoolean | kNumber | kString | kArray | kObject,
};

unsigned KindBit(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return kNull;
    case Value::Kind::kBool: return kBoolean;
    case Value::Kind::kNumber: return kNumber;
    case Value::Kind::kString: return kString;
    case Value::Kind::kArray: return kArray;
    case Value::Kind::kObject: return kObject;
  }
  return kNull;
}

// These words are also what type() returns, so changing one changes the results of expressions and
// not only error texts.
std::string_view TypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return "boolean";
    case Value::Kind::kNumber: return "number";
    case Value::Kind::kString: return "string";
    case Value::Kind::kArray: return "array";
    case Value::Kind::kObject: return "object";
  }
  return "null";
}

std::string TypeWords(unsigned types) {
  // Tested first so that the full set reads "any" instead of six names. A partial set is joined in
  // the order of the list below: the first parameter of contains reads "string|array".
  if (types == kAny) return "any";
  static constexpr std::pair<unsigned, std::string_view> kWords[] = {
      {kNull, "null"},       {kBoolean, "boolean"},    {kNumber, "number"},
      {kString, "string"},   {kArray, "array"},        {kObject, "object"},
      {kExpression, "expression"}, {kArrayOfNumbers, "array[number]"}, {kArrayOfStrings, "array[string]"},
  };
  std::string out;
  for (const auto& [bit, word] : kWords) {
    if ((types & bit) == 0) continue;
    if (!out.empty()) out += '|';
    out += word;
  }
  return out;
}

bool AllOfKind(const Value::Array& array, Value::Kind kind) {
  // An empty array passes for either kind, so functions taking typed arrays must cope with it: sum
  // gives 0, avg, max and min give null, and join gives an empty string.
  return std::all_of(array.begin(), array.end(), [&](const Value& e) { return e.kind() == kind; });
}

bool Matches(const Arg& arg, unsigned types) {
  // An expression argument carries a default null in `value`, so it must be settled here or it
  // would be accepted wherever null is.
  if (arg.expression != nullptr) return (types & kExpression) != 0;
  const Value& v = arg.value.get();
  if ((types & KindBit(v)) != 0) return true;
  const Value::Array* array = v.GetArray();
  if (array == nullptr) return false;
  return ((types & kArrayOfNumbers) != 0 && AllOfKind(*array, Value::Kind::kNumber)) ||
         ((types & kArrayOfStrings) != 0 && AllOfKind(*array, Value::Kind::kString));
}

// What an argument that did not match is, for the error text.
std::string Describe(const Arg& arg, unsigned types) {
  if (arg.expression != nullptr) return "expression";
  const Value& v = arg.value.get();
  const Value::Array* array = v.GetArray();
  // The position of a bad element is worth reporting only if a typed array was wanted; otherwise
  // the plain type name says enough.
  if (array == nullptr || (types & (kArrayOfNumbers | kArrayOfStrings)) == 0) return std::string(TypeName(v));
  // The elements must all be of one allowed kind: the first element's when
  // allowed, else the first allowed kind.
  Value::Kind want = (types & kArrayOfNumbers) != 0 ? Value::Kind::kNumber : Value::Kind::kString;
  if (!array->empty()) {
    const Value::Kind first = array->front().kind();
    // For max(["a", 1]) the first element makes string the wanted kind, and the text becomes
    // "array with number at index 1". For max([true]) the wanted kind stays number, and the
    // boolean at index 0 is named.
    if ((first == Value::Kind::kNumber && (types & kArrayOfNumbers) != 0) ||
        (first == Value::Kind::kString && (types & kArrayOfStrings) != 0)) {
      want = first;
    }
  }
  for (size_t i = 0; i < array->size(); ++i) {
    if ((*array)[i].kind() != want) return fmt::format("array with {} at index {}", TypeName((*array)[i]), i);
  }
  return "array";
}

// Orders two values that are both numbers or both strings (strings by their
// bytes, which is the order of their code points).
int CompareKeys(const Value& a, const Value& b) {
  // Only a's kind is tested, so both must be known to agree beforehand: the parameter types see to
  // it for sort, max and min, and SortKeys does for sort_by, max_by and min_by.
  if (const std::string* as = a.GetString()) return as->compare(*b.GetString());
  return CompareNumbers(a, b);
}

// Numbers or strings, all alike: what sort, max and min accept.
bool Comparable(const Value& v) {
  return v.kind() == Value::Kind::kNumber || v.kind() == Value::Kind::kString;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code points:
// é, stored as C3 A9, counts once. Malformed text is not detected.
size_t CodePoints(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// JSON text as JSON.stringify writes it: compact, strings escaped only where
// JSON requires it.
void AppendJson(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: out += "null"; return;
    case Value::Kind::kBool: out += *v.GetBool() ? "true" : "false"; return;
    case Value::Kind::kNumber: {
      // JSON has no notation for infinity or NaN, so these become null, as in JSON.stringify.
      if (!std::isfinite(*v.GetNumber())) {
        out += "null";
        return;
      }
      json::Writer w(out);
      w.Write(v);
      return;
    }
    case Value::Kind::kString: {
      out += '"';
      for (const char c : *v.GetString()) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (static_cast<unsigned char>(c) < 0x20) {
              out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            } else {
              out += c;
            }
        }
      }
      out += '"';
      return;
    }
    case Value::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.GetArray()) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : *v.GetObject()) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key in a Value sends it through the string case, so keys get the same
        // quotes and escapes as string values.
        AppendJson(out, Value(key));
        out += ':';
        AppendJson(out, member);
      }
      out += '}';
      return;
    }
  }
}

// The white space JSON allows around a value.
constexpr std::string_view kJsonSpace = " \t\n\r";

// A JSON number (surrounding whitespace allowed), or null. Integers within
// 64 bits stay exact.
Value ParseNumber(std::string_view s) {
  // The JSON grammar is checked by hand before from_chars converts anything, because from_chars
  // alone would take texts that JSON forbids, such as 01, inf or nan.
  s = strings::Trim(s, kJsonSpace);
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  const size_t int_start = i;
  const size_t int_digits = digits();
  // Refuses a lone minus sign and leading zeros: 007 has three integer digits beginning with 0,
  // while 0 and 0.5 have just one and pass.
  if (int_digits == 0 || (int_digits > 1 && s[int_start] == '0')) return Value();
  bool integral = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return Value();
    integral = false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return Value();
    integral = false;
  }
  // Leftover text such as the "abc" of 12abc makes the whole string no number, rather than giving
  // 12.
  if (i != s.size()) return Value();
  const char* const end = s.data() + s.size();
  if (integral) {
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), end, n);
    // An integer too large for 64 bits, such as 99999999999999999999, falls through to the double
    // conversion and loses exactness instead of becoming null.
    if (ec == std::errc() && ptr == end) return Value(n);
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), end, d);
  // 1e999 passes the grammar but lies outside the range of a double, so the result is null.
  if (ec != std::errc() || ptr != end || !std::isfinite(d)) return Value();
  return Value(d);
}

// The keys `expression` gives for the elements of `array`: all numbers or
// all strings, else an invalid-type error naming `function`.
Result<std::vector<Ref>> SortKeys(std::string_view function, const Node& expression, const Value::Array& array) {
  std::vector<Ref> keys;
  keys.reserve(array.size());
  for (const Value& element : array) {
    // The key may borrow from the element, so `array` must stay alive and unchanged while the keys
    // are in use.
    ASSIGN_OR_RETURN(Ref key, Evaluate(expression, element));
    // Comparing with the first key is enough to keep all of them alike. Keys 1 and then "a" give
    // "got string after number"; a null key, as from a missing field, is refused too.
    if (!Comparable(key.get()) || (!keys.empty() && key->kind() != keys.front()->kind())) {
      return Err(NewError(ErrorKind::kInvalidType,
                          fmt::format("{}() expression must give only numbers or only strings, got {}{}", function,
                                      TypeName(key.get()), keys.empty() ? "" : fmt::format(" after {}", TypeName(keys.front().get())))));
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

using Args = std::vector<Arg>;

// These three dereference without a test and are valid only for arguments whose type CallFunction
// has matched.
const Value::Array& ArrayOf(const Arg& arg) { return *arg.value->GetArray(); }
const std::string& StringOf(const Arg& arg) { return *arg.value->GetString(); }
const Value::Object& ObjectOf(const Arg& arg) { return *arg.value->GetObject(); }

Result<Ref> Abs(Args& args) {
  const Value& v = args[0].value.get();
  // Negating INT64_MIN overflows, so that one value goes through the double path and gives
  // 9223372036854775808 as a floating-point number.
  if (std::optional<int64_t> i = v.GetInt(); i && *i != INT64_MIN) return Ref::Own(Value(*i < 0 ? -*i : *i));
  return Ref::Own(Value(std::fabs(*v.GetNumber())));
}

Result<Ref> Avg(Args& args) {
  const Value::Array& array = ArrayOf(args[0]);
  // Without this an empty array would divide zero by zero; its average is null.
  if (array.empty()) return Ref();
  double sum = 0;
  for (const Value& e : array) sum += *e.GetNumber();
  return Ref::Own(Value(sum / static_cast<double>(array.size())));
}

template <double (*Round)(double)>
Result<Ref> Rounded(Args& args) {
  const Value& v = args[0].value.get();
  // Integers are handed back untouched, since a trip through double could alter those beyond 2^53.
  if (v.GetInt()) return std::move(args[0].value);
  return Ref::Own(Value(Round(*v.GetNumber())));
}

double Ceil(double d) { return std::ceil(d); }
double Floor(double d) { return std::floor(d); }

Result<Ref> Contains(Args& args) {
  const Value& search = args[1].value.get();
  bool found = false;
  if (const std::string* subject = args[0].value->GetString()) {
    const std::string* text = search.GetString();
    // Looking for a non-string in a string is not an error, just false. An empty search string is
    // found in any string.
    found = text != nullptr && subject->find(*text) != std::string::npos;
  } else {
    // For an array the search value is compared with whole elements, so "a" is not found in
    // ["abc"].
    const Value::Array& array = ArrayOf(args[0]);
    found = std::find(array.begin(), array.end(), search) != array.end();
  }
  return Ref::Own(Value(found));
}

Result<Ref> EndsWith(Args& args) { return Ref::Own(Value(StringOf(args[0]).ends_with(StringOf(args[1])))); }

Result<Ref> StartsWith(Args& args) { return Ref::Own(Value(StringOf(args[0]).starts_with(StringOf(args[1])))); }

Result<Ref> Join(Args& args) {
  const std::string& glue = StringOf(args[0]);
  std::string out;
  bool first = true;
  for (const Value& e : ArrayOf(args[1])) {
    if (!first) out += glue;
    first = false;
    out += *e.GetString();
  }
  return Ref::Own(Value(std::move(out)));
}

// Keys and Values walk the object in the same way, so the entries of their results match by
// position for the same object.
Result<Ref> Keys(Args& args) {
  Value::Array out;
  for (const auto& [key, member] : ObjectOf(args[0])) out.emplace_back(key);
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> Values(Args& args) {
  Value::Array out;
  for (const auto& [key, member] : ObjectOf(args[0])) out.push_back(member);
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> Length(Args& args) {
  const Value& v = args[0].value.get();
  size_t n = 0;
  if (const std::string* s = v.GetString()) {
    // Length is in code points rather than bytes, so "é" has length 1.
    n = CodePoints(*s);
  } else if (const Value::Array* a = v.GetArray()) {
    n = a->size();
  } else {
    n = v.GetObject()->size();
  }
  return Ref::Own(Value(n));
}

Result<Ref> Map(Args& args) {
  const Value::Array& array = ArrayOf(args[1]);
  Value::Array out;
  out.reserve(array.size());
  for (const Value& element : array) {
    ASSIGN_OR_RETURN(Ref r, Evaluate(*args[0].expression, element));
    // Nulls are kept here, unlike in a projection, so the result has one entry for each input
    // element. Take copies a borrowed result out of the array.
    out.push_back(std::move(r).Take());
  }
  return Ref::Own(Value(std::move(out)));
}

// max and min: the first element that no other element beats.
template <int kSign>
Result<Ref> Extreme(Args& args) {
  const Value::Array& array = ArrayOf(args[0]);
  if (array.empty()) return Ref();
  const Value* best = &array.front();
  for (const Value& e : array) {
    // With kSign -1 the comparison is turned round: for [3, 1, 2], comparing 1 with 3 gives -1,
    // which becomes 1, so 1 takes over as best. Being strict, the test leaves the first of equal
    // elements in place.
    if (kSign * CompareKeys(e, *best) > 0) best = &e;
  }
  // `best` points into the argument, which is dropped after the call; PartOf copies the element if
  // the argument owns it.
  return PartOf(args[0].value, *best);
}

template <int kSign>
Result<Ref> ExtremeBy(Args& args) {
  const Value::Array& array = ArrayOf(args[0]);
  if (array.empty()) return Ref();
  // The keys are computed once, up front, so one unsuitable key fails the call even if it could
  // not have won. keys[i] belongs to array[i], which lets the winning index pick the element.
  ASSIGN_OR_RETURN(std::vector<Ref> keys, SortKeys(kSign > 0 ? "max_by" : "min_by", *args[1].expression, array));
  size_t best = 0;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (kSign * CompareKeys(keys[i].get(), keys[best].get()) > 0) best = i;
  }
  return PartOf(args[0].value, array[best]);
}

Result<Ref> Merge(Args& args) {
  // A single object needs no merging and is passed on without copying its members.
  if (args.size() == 1) return std::move(args[0].value);
  Value::Object out;
  for (const Arg& arg : args) {
    // Later arguments win: merging {"a": 1} with {"a": 2} gives {"a": 2}.
    for (const auto& [key, member] : ObjectOf(arg)) out.insert_or_assign(key, member);
  }
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> NotNull(Args& args) {
  for (Arg& arg : args) {
    // Call has evaluated all the arguments by now, so this picks a value but does not
    // short-circuit: an error in a later argument has already failed the call.
    if (!arg.value->is_null()) return std::move(arg.value);
  }
  return Ref();
}

Result<Ref> Reverse(Args& args) {
  if (const std::string* s = args[0].value->GetString()) {
    // Reversed by code points, each kept in its own byte order.
    std::string out;
    out.reserve(s->size());
    size_t end = s->size();
    while (end > 0) {
      size_t start = end - 1;
      while (start > 0 && (static_cast<unsigned char>((*s)[start]) & 0xC0) == 0x80) --start;
      // For "aé", bytes 61 C3 A9, the first round steps back from A9 to C3 and copies both bytes
      // in order; the next copies 61, giving "éa". Reversing byte by byte would break the
      // encoding.
      out.append(*s, start, end - start);
      end = start;
    }
    return Ref::Own(Value(std::move(out)));
  }
  const Value::Array& array = ArrayOf(args[0]);
  return Ref::Own(Value(Value::Array(array.rbegin(), array.rend())));
}

Result<Ref> Sort(Args& args) {
  // Works on a copy, because the argument may be borrowed from the searched document.
  Value::Array out = ArrayOf(args[0]);
  std::stable_sort(out.begin(), out.end(), [](const Value& a, const Value& b) { return CompareKeys(a, b) < 0; });
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> SortBy(Args& args) {
  const Value::Array& array = ArrayOf(args[0]);
  ASSIGN_OR_RETURN(std::vector<Ref> keys, SortKeys("sort_by", *args[1].expression, array));
  std::vector<size_t> order(array.size());
  // Positions are sorted instead of elements, so each key stays matched to its element and is
  // computed once. Keys 3, 1, 2 give the order 1, 2, 0, and the stable sort leaves elements with
  // equal keys in input order.
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return CompareKeys(keys[a].get(), keys[b].get()) < 0; });
  Value::Array out;
  out.reserve(array.size());
  for (size_t i : order) out.push_back(array[i]);
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> Sum(Args& args) {
  // Exact while every element is an integer and the total fits in 64 bits.
  int64_t exact = 0;
  bool is_exact = true;
  double sum = 0;
  for (const Value& e : ArrayOf(args[0])) {
    if (is_exact) {
      std::optional<int64_t> i = e.GetInt();
      // The total goes to a separate variable, so `exact` still holds the last good sum if the
      // addition overflows.
      if (int64_t total = 0; i && !__builtin_add_overflow(exact, *i, &total)) {
        exact = total;
        continue;
      }
      is_exact = false;
      // The switch to double happens at most once and carries over what was summed so far: for [1,
      // 2, 0.5], exact is 3, sum starts at 3.0 and ends at 3.5. The element that caused the switch
      // is added below.
      sum = static_cast<double>(exact);
    }
    sum += *e.GetNumber();
  }
  return Ref::Own(is_exact ? Value(exact) : Value(sum));
}

Result<Ref> ToArray(Args& args) {
  if (args[0].value->GetArray() != nullptr) return std::move(args[0].value);
  Value::Array out;
  // Any other value is wrapped, null included, so to_array(null) gives [null].
  out.push_back(std::move(args[0].value).Take());
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> ToString(Args& args) {
  // A string is returned as it is, without the quotes and escapes that AppendJson would add.
  if (args[0].value->GetString() != nullptr) return std::move(args[0].value);
  std::string out;
  AppendJson(out, args[0].value.get());
  return Ref::Own(Value(std::move(out)));
}

Result<Ref> ToNumber(Args& args) {
  const Value& v = args[0].value.get();
  if (v.kind() == Value::Kind::kNumber) return std::move(args[0].value);
  // Text that is not a JSON number gives null rather than an error, as do booleans, arrays,
  // objects and null.
  if (const std::string* s = v.GetString()) return Ref::Own(ParseNumber(*s));
  return Ref();
}

Result<Ref> Type(Args& args) { return Ref::Own(Value(TypeName(args[0].value.get()))); }

}  // namespace

// Completes the type that ast.h only declares, so it must stay outside the unnamed namespace.
// Nodes hold just a pointer to it.
struct Function {
  std::string_view name;
  // An entry with one parameter leaves the second mask at 0; CallFunction does not read it,
  // because it limits the index to count - 1.
  std::array<unsigned, 2> params;  // the last one repeats for a variadic function
  size_t count;                     // declared parameters; the least a variadic call takes
  bool variadic;
  Result<Ref> (*call)(Args&);
};

namespace {

// The table is constant and lasts as long as the program, so pointers into it can be kept in
// compiled trees. FindFunction scans it from the start, so the rows need no particular order, but
// a repeated name would hide the later row.
constexpr Function kFunctions[] = {
    {"abs", {kNumber}, 1, false, &Abs},
    {"avg", {kArrayOfNumbers}, 1, false, &Avg},
    {"ceil", {kNumber}, 1, false, &Rounded<Ceil>},
    {"contains", {kArray | kString, kAny}, 2, false, &Contains},
    {"ends_with", {kString, kString}, 2, false, &EndsWith},
    {"floor", {kNumber}, 1, false, &Rounded<Floor>},
    {"join", {kString, kArrayOfStrings}, 2, false, &Join},
    {"keys", {kObject}, 1, false, &Keys},
    {"length", {kString | kArray | kObject}, 1, false, &Length},
    {"map", {kExpression, kArray}, 2, false, &Map},
    {"max", {kArrayOfNumbers | kArrayOfStrings}, 1, false, &Extreme<1>},
    {"max_by", {kArray, kExpression}, 2, false, &ExtremeBy<1>},
    {"merge", {kObject}, 1, true, &Merge},
    {"min", {kArrayOfNumbers | kArrayOfStrings}, 1, false, &Extreme<-1>},
    {"min_by", {kArray, kExpression}, 2, false, &ExtremeBy<-1>},
    {"not_null", {kAny}, 1, true, &NotNull},
    {"reverse", {kString | kArray}, 1, false, &Reverse},
    {"sort", {kArrayOfNumbers | kArrayOfStrings}, 1, false, &Sort},
    {"sort_by", {kArray, kExpression}, 2, false, &SortBy},
    {"starts_with", {kString, kString}, 2, false, &StartsWith},
    {"sum", {kArrayOfNumbers}, 1, false, &Sum},
    {"to_array", {kAny}, 1, false, &ToArray},
    {"to_number", {kAny}, 1, false, &ToNumber},
    {"to_string", {kAny}, 1, false, &ToString},
    {"type", {kAny}, 1, false, &Type},
    {"values", {kObject}, 1, false, &Values},
};

}  // namespace

// Returns null for an unknown name, and callers must test for it before using the result.
const Function* FindFunction(std::string_view name) {
  for (const Function& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string_view FunctionName(const Function& f) { return f.name; }

Status CheckArity(const Function& f, size_t count) {
  // A variadic function has a minimum but no maximum: merge takes one or more objects, while
  // max_by with one argument fails with "max_by() takes 2 arguments, got 1".
  if (f.variadic ? count >= f.count : count == f.count) return Ok();
  return Err(NewError(ErrorKind::kInvalidArity,
                      fmt::format("{}() takes {}{} argument{}, got {}", f.name, f.variadic ? "at least " : "",
                                  f.count, f.count == 1 ? "" : "s", count)));
}

// The number of arguments is not checked here. It must already have passed CheckArity, since an
// implementation that reads args[1] would otherwise run past the end.
Result<Ref> CallFunction(const Function& f, std::vector<Arg>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments beyond the declared ones reuse the last mask: the third argument of merge has i =
    // 2 and count = 1, so it is checked against params[0].
    const unsigned types = f.params[std::min(i, f.count - 1)];
    if (!Matches(args[i], types)) {
      return Err(NewError(ErrorKind::kInvalidType, fmt::format("{}() argument {} must be {}, got {}", f.name, i + 1,
                                                               TypeWords(types), Describe(args[i], types))));
    }
  }
  return f.call(args);
}

}  // namespace common::jmespath::internal
