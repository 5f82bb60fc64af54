// JMESPath: the query language for JSON, evaluated over decoded JSON values.
//
// The whole language: identifiers (plain and quoted), sub-expressions,
// indexes and slices, list/slice/object/flatten/filter projections, pipes,
// multi-select lists and hashes, JSON literals in backticks and 'raw
// strings', comparisons, `&&` `||` `!`, the current node `@`, the built-in
// functions (abs ... values) with their argument type rules, and expression
// references `&expr`. A backtick literal that is not JSON and does not start
// like JSON is read as a string (`foo` is "foo"), as older expressions wrote
// them. Nesting deeper than 1000 levels is a syntax error.
//
// An expression is compiled once into a tree and may then be searched over
// any number of documents. Failures are error values, never exceptions; each
// carries one of the kinds of ErrorKind (see KindOf). Compile reports syntax
// errors and, because a call's name and argument count are fixed by the
// text, unknown functions and wrong argument counts; Search reports wrong
// argument types and a slice step of zero, which depend on the data.
//
// Objects are the json::Value objects, so `*`, keys() and values() visit
// members in byte order of their keys. Integers stay exact where the result
// is exact (sum, abs, comparisons). to_string writes compact JSON that
// escapes only what JSON requires; to_number reads a JSON number (white
// space around it allowed) and gives null for any other text.
//
// Thread-safety: an Expression is immutable; one may be searched from any
// number of threads at once, and copies share the compiled tree.
//
//   ASSIGN_OR_RETURN(jmespath::Expression names, jmespath::Compile("people[?age > `30`].name"));
//   ASSIGN_OR_RETURN(json::Value result, names.Search(doc));  // ["ann","bob"]
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/base/error.h"
#include "common/json/value.h"

namespace common::jmespath {

namespace internal {
struct Node;
}  // namespace internal

// The kinds of failure JMESPath defines. The text of an error ends with the
// kind's words, e.g. "jmespath: unexpected token ']' at offset 4: syntax error",
// "jmespath: abs() argument 1 must be number, got string: invalid type".
enum class ErrorKind {
  kSyntax,           // the text is not an expression
  kUnknownFunction,  // a call of a function that does not exist
  kInvalidArity,     // a call with too few or too many arguments
  kInvalidType,      // an argument of a type the function does not take
  kInvalidValue,     // a value out of the allowed range (a slice step of 0)
};

// The kind of a JMESPath error (anywhere in the chain of causes), or nullopt
// for any other error.
std::optional<ErrorKind> KindOf(const Error& error);

// The compliance suite's name of a kind: "syntax", "unknown-function",
// "invalid-arity", "invalid-type", "invalid-value".
std::string_view KindName(ErrorKind kind);

// A compiled expression. Copies are cheap and share the tree.
class Expression {
 public:
  // The result of the expression over `data` (null when nothing matches).
  Result<json::Value> Search(const json::Value& data) const;

 private:
  friend Result<Expression> Compile(std::string_view text);
  explicit Expression(std::shared_ptr<const internal::Node> root) : root_(std::move(root)) {}

  std::shared_ptr<const internal::Node> root_;
};

// Compiles the text of an expression.
Result<Expression> Compile(std::string_view text);

// Compiles `expression` and searches `data` with it; for one-off queries.
Result<json::Value> Search(std::string_view expression, const json::Value& data);

}  // namespace common::jmespath
