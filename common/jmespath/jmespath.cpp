/*
 * Joins the parser and the evaluator behind the public calls, and gives errors their kind.
 * NewError wraps one fixed error per kind and KindOf looks for that same error in the chain of
 * causes, so both depend on KindSentinel. Compile puts the parsed tree under shared ownership, and
 * a search evaluates that tree against a document.
 */
#include "common/jmespath/jmespath.h"

#include <memory>
#include <string>
#include <utility>

#include "common/jmespath/internal/ast.h"
#include "common/jmespath/internal/eval.h"
#include "common/jmespath/internal/parser.h"

namespace common::jmespath {

namespace {

// KindOf tries only the kinds listed here, so a new kind needs an entry here as well as a case in
// both switches.
constexpr ErrorKind kKinds[] = {ErrorKind::kSyntax, ErrorKind::kUnknownFunction, ErrorKind::kInvalidArity,
                                ErrorKind::kInvalidType, ErrorKind::kInvalidValue};

// The cause every error of the kind wraps; its text ends the error's text.
const Error& KindSentinel(ErrorKind kind) {
  // Built on first use and kept until the program ends, so the returned references stay valid.
  static const Error kSyntax = Error::Sentinel("syntax error");
  static const Error kUnknownFunction = Error::Sentinel("unknown function");
  static const Error kInvalidArity = Error::Sentinel("invalid arity");
  static const Error kInvalidType = Error::Sentinel("invalid type");
  static const Error kInvalidValue = Error::Sentinel("invalid value");
  switch (kind) {
    case ErrorKind::kSyntax: return kSyntax;
    case ErrorKind::kUnknownFunction: return kUnknownFunction;
    case ErrorKind::kInvalidArity: return kInvalidArity;
    case ErrorKind::kInvalidType: return kInvalidType;
    case ErrorKind::kInvalidValue: return kInvalidValue;
  }
  return kSyntax;
}

}  // namespace

namespace internal {

Error NewError(ErrorKind kind, std::string detail) {
  // The detail "slice step cannot be 0" of kind kInvalidValue becomes "jmespath: slice step cannot
  // be 0: invalid value".
  return Error::Wrap("jmespath: " + detail, KindSentinel(kind));
}

}  // namespace internal

std::optional<ErrorKind> KindOf(const Error& error) {
  for (ErrorKind kind : kKinds) {
    if (error.Is(KindSentinel(kind))) return kind;
  }
  return std::nullopt;
}

std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kSyntax: return "syntax";
    case ErrorKind::kUnknownFunction: return "unknown-function";
    case ErrorKind::kInvalidArity: return "invalid-arity";
    case ErrorKind::kInvalidType: return "invalid-type";
    case ErrorKind::kInvalidValue: return "invalid-value";
  }
  // Reached only by a number outside the enum.
  return "";
}

Result<Expression> Compile(std::string_view text) {
  ASSIGN_OR_RETURN(internal::NodePtr root, internal::Parse(text));
  return Expression(std::shared_ptr<const internal::Node>(std::move(root)));
}

Result<json::Value> Expression::Search(const json::Value& data) const {
  ASSIGN_OR_RETURN(internal::Ref result, internal::Evaluate(*root_, data));
  return std::move(result).Take();
}

Result<json::Value> Search(std::string_view expression, const json::Value& data) {
  ASSIGN_OR_RETURN(Expression compiled, Compile(expression));
  // The compiled tree is dropped on return, so the result must not refer to it.
  return compiled.Search(data);
}

}  // namespace common::jmespath
