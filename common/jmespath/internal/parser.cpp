/*
 * Turns the text of a JMESPath expression into a tree of nodes in two passes. The lexer first
 * reads the whole text into tokens, so a lexical error is reported before any grammar error, and
 * ends the list with an end token that the parser's lookahead relies on. The parser then works by
 * binding power: Nud reads what can start an expression, and Led extends it while the next token
 * binds tightly enough. Names and literals are moved out of the tokens as they are consumed, so
 * there is no backtracking. Both the recursion and the depth of the tree are bounded by kMaxDepth.
 */
#include "common/jmespath/internal/parser.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/jmespath/internal/functions.h"
#include "common/json/value.h"

namespace common::jmespath::internal {

using json::Value;

namespace {

enum class Tok : uint8_t {
  kEof,
  kIdentifier,
  kQuotedIdentifier,
  kLiteral,  // `json` and 'raw string'
  // A bare integer, accepted only as an index or a slice part; as a value, a number has to be
  // written as a literal between backticks.
  kNumber,
  kDot,
  kStar,
  kFlatten,  // []
  kFilter,   // [?
  // A '[' not directly followed by ']' or '?'. With a space, as in "[ ]", the brackets become two
  // tokens and do not flatten.
  kLbracket,
  kRbracket,
  kLbrace,
  kRbrace,
  kLparen,
  kRparen,
  kComma,
  kColon,
  kPipe,
  kOr,
  kAnd,
  kNot,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kCurrent,
  kExpref,
};

// The offset and length locate the token in the source for error texts, and stay usable after the
// name or value has been moved out. The end token keeps length 0.
struct Token {
  Tok type = Tok::kEof;
  size_t offset = 0;
  size_t length = 0;
  std::string name;  // kIdentifier, kQuotedIdentifier
  Value value;       // kLiteral
  int64_t number = 0;
};

// How strongly a token binds the expression on its left; tokens below
// kProjectionStop end the right side of a projection.
int BindingPower(Tok t) {
  switch (t) {
    case Tok::kPipe: return 1;
    case Tok::kOr: return 2;
    case Tok::kAnd: return 3;
    // All comparators share one power, so they group from the left: "a == b == c" is "(a == b) ==
    // c".
    case Tok::kEq:
    case Tok::kNe:
    case Tok::kLt:
    case Tok::kLe:
    case Tok::kGt:
    case Tok::kGe: return 5;
    case Tok::kFlatten: return 9;
    case Tok::kStar: return 20;
    case Tok::kFilter: return 21;
    case Tok::kDot: return 40;
    case Tok::kNot: return 45;
    case Tok::kLbrace: return 50;
    case Tok::kLbracket: return 55;
    case Tok::kLparen: return 60;
    // Power 0 ends an expression, because even the loosest call, Expression(0), continues only for
    // a greater power. This is how ',', ')', ']' and the end token stop the loop.
    default: return 0;
  }
}
// Flatten, at 9, is below this limit. In "a[*].b[]" the projection therefore ends after b, and the
// flatten takes the whole projection as its operand instead of being applied to each element.
constexpr int kProjectionStop = 10;

Error SyntaxError(std::string detail) { return NewError(ErrorKind::kSyntax, std::move(detail)); }

std::string Printable(char c) {
  // Without the cast, a byte from 0x80 up could be negative where char is signed. Such bytes are
  // shown in hex, so a piece of a multi-byte character does not end up in the error text.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", static_cast<unsigned>(u));
}

bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Each handler starts with pos_ on the first character of its token and, on success, leaves it
// just past the last one.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Result<std::vector<Token>> Run() {
    std::vector<Token> tokens;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (IsSpace(c)) {
        ++pos_;
        continue;
      }
      // At the end of the text this is a NUL, which matches no second character below, so a final
      // '|' or '<' becomes the one-character token.
      const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
      Token t;
      t.offset = pos_;
      switch (c) {
        case '.': t.type = Tok::kDot; break;
        case '*': t.type = Tok::kStar; break;
        case ']': t.type = Tok::kRbracket; break;
        case '{': t.type = Tok::kLbrace; break;
        case '}': t.type = Tok::kRbrace; break;
        case '(': t.type = Tok::kLparen; break;
        case ')': t.type = Tok::kRparen; break;
        case ',': t.type = Tok::kComma; break;
        case ':': t.type = Tok::kColon; break;
        case '@': t.type = Tok::kCurrent; break;
        case '[': t.type = next == ']' ? Tok::kFlatten : next == '?' ? Tok::kFilter : Tok::kLbracket; break;
        case '|': t.type = next == '|' ? Tok::kOr : Tok::kPipe; break;
        case '&': t.type = next == '&' ? Tok::kAnd : Tok::kExpref; break;
        case '!': t.type = next == '=' ? Tok::kNe : Tok::kNot; break;
        case '<': t.type = next == '=' ? Tok::kLe : Tok::kLt; break;
        case '>': t.type = next == '=' ? Tok::kGe : Tok::kGt; break;
        case '=':
          if (next != '=') return Err(SyntaxError(fmt::format("'=' at offset {} is not '=='", pos_)));
          t.type = Tok::kEq;
          break;
        case '"': RETURN_IF_ERROR(QuotedIdentifier(t)); break;
        case '\'': RETURN_IF_ERROR(RawString(t)); break;
        case '`': RETURN_IF_ERROR(JsonLiteral(t)); break;
        default:
          if (IsIdentifierStart(c)) {
            Identifier(t);
          } else if (IsDigit(c) || (c == '-' && IsDigit(next))) {
            RETURN_IF_ERROR(Number(t));
          } else {
            return Err(SyntaxError(fmt::format("unexpected character {} at offset {}", Printable(c), pos_)));
          }
      }
      // Length 0 means that no handler ran: those call Finish after consuming at least one
      // character, which also moved pos_. For punctuation both the length and pos_ are still to be
      // set.
      if (t.length == 0) {  // a punctuation token: one or two characters
        const bool two = t.type == Tok::kFlatten || t.type == Tok::kFilter || t.type == Tok::kOr ||
                         t.type == Tok::kAnd || t.type == Tok::kNe || t.type == Tok::kLe || t.type == Tok::kGe ||
                         t.type == Tok::kEq;
        t.length = two ? 2 : 1;
        pos_ += t.length;
      }
      tokens.push_back(std::move(t));
    }
    Token eof;
    eof.offset = text_.size();
    tokens.push_back(std::move(eof));
    return tokens;
  }

 private:
  // The text between `delimiter`s starting at pos_, where a backslash takes
  // the next character with it; pos_ moves past the closing delimiter.
  Result<std::string_view> Delimited(char delimiter, std::string_view what) {
    const size_t start = pos_;
    size_t i = pos_ + 1;
    while (i < text_.size() && text_[i] != delimiter) i += text_[i] == '\\' ? 2 : 1;
    // A backslash as the last character makes i jump to one past the size, hence >= and not ==.
    if (i >= text_.size()) return Err(SyntaxError(fmt::format("unterminated {} at offset {}", what, start)));
    pos_ = i + 1;
    return text_.substr(start + 1, i - start - 1);
  }

  // Call this after pos_ has moved past the token; before that the length would be 0 and Run would
  // take the token for punctuation.
  void Finish(Token& t) const { t.length = pos_ - t.offset; }

  Status QuotedIdentifier(Token& t) {
    ASSIGN_OR_RETURN(std::string_view body, Delimited('"', "quoted identifier"));
    // The identifier is a JSON string, escapes included.
    Result<Value> v = json::Parse(text_.substr(t.offset, body.size() + 2));
    if (!v || v->GetString() == nullptr) {
      return Err(SyntaxError(fmt::format("invalid quoted identifier at offset {}", t.offset)));
    }
    t.type = Tok::kQuotedIdentifier;
    t.name = std::move(*v->GetString());
    Finish(t);
    return Ok();
  }

  // 'text': only \' is an escape; any other backslash stays as it is.
  Status RawString(Token& t) {
    ASSIGN_OR_RETURN(std::string_view body, Delimited('\'', "raw string"));
    std::string s;
    s.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
      // Delimited steps over a backslash pair as a unit, so in 'a\\' the second backslash does not
      // escape the closing quote. Here neither backslash precedes a quote within the body, and
      // both are kept.
      if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
      s += body[i];
    }
    t.type = Tok::kLiteral;
    t.value = Value(std::move(s));
    Finish(t);
    return Ok();
  }

  // `json`, where \` stands for a backtick. For compatibility with older
  // expressions, text that is not JSON and does not start like JSON is read
  // as the content of a JSON string (`foo` is "foo").
  Status JsonLiteral(Token& t) {
    ASSIGN_OR_RETURN(std::string_view body, Delimited('`', "literal"));
    std::string json;
    json.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '`') ++i;
      json += body[i];
    }
    // Parsing comes first, so text such as true or 12 becomes a boolean or a number; the reading
    // as a string is tried only when this fails.
    Result<Value> v = json::Parse(json);
    if (!v) {
      const size_t first = json.find_first_not_of(" \t\n\r");
      const char c = first == std::string::npos ? '\0' : json[first];
      // Text that starts like an array, object, string or number but does not parse, such as
      // "[1,", is reported as an error and not turned into a string.
      const bool looks_like_json = c == '[' || c == '{' || c == '"' || c == '-' || IsDigit(c);
      if (!looks_like_json) {
        std::string quoted;
        quoted.reserve(json.size() + 2);
        quoted += '"';
        // Leading whitespace is dropped, trailing whitespace is kept. The text still has to form a
        // valid JSON string, so a bare double quote inside it is an error.
        if (first != std::string::npos) quoted.append(json, first);
        quoted += '"';
        v = json::Parse(quoted);
      }
      if (!v) return Err(SyntaxError(fmt::format("invalid JSON literal at offset {}", t.offset)));
    }
    t.type = Tok::kLiteral;
    t.value = std::move(*v);
    Finish(t);
    return Ok();
  }

  void Identifier(Token& t) {
    size_t i = pos_;
    while (i < text_.size() && IsIdentifierChar(text_[i])) ++i;
    t.type = Tok::kIdentifier;
    t.name = std::string(text_.substr(pos_, i - pos_));
    pos_ = i;
    Finish(t);
  }

  // Run calls this on a digit, or on a '-' with a digit after it, so there is at least one digit
  // to read.
  Status Number(Token& t) {
    const bool negative = text_[pos_] == '-';
    size_t i = pos_ + (negative ? 1 : 0);
    int64_t n = 0;
    for (; i < text_.size() && IsDigit(text_[i]); ++i) {
      const int digit = text_[i] - '0';
      // For "12", n goes 0, -1, -12 and is negated to 12 at the end. 9223372036854775808 gets
      // through this loop but fails at the negation, while the same digits after a '-' fit.
      if (__builtin_mul_overflow(n, 10, &n) || __builtin_sub_overflow(n, digit, &n)) {
        return Err(SyntaxError(fmt::format("number out of range at offset {}", pos_)));
      }
    }
    // Accumulated as a negative number so that the most negative one fits.
    if (!negative && __builtin_mul_overflow(n, -1, &n)) {
      return Err(SyntaxError(fmt::format("number out of range at offset {}", pos_)));
    }
    t.type = Tok::kNumber;
    t.number = n;
    pos_ = i;
    Finish(t);
    return Ok();
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Nodes are built on the heap so that the parser's frames, one set per
// level of nesting, stay small.
NodePtr MakeNode(NodeType type, std::vector<NodePtr> children = {}) {
  auto n = std::make_unique<Node>();
  n->type = type;
  // The depth is one more than that of the deepest child. It has to be computed before the
  // children are moved away, and no child may be null.
  for (const NodePtr& c : children) n->depth = std::max(n->depth, c->depth + 1);
  n->children = std::move(children);
  return n;
}

// Child 0 is the left operand or the source of a projection, child 1 the right operand or what is
// applied to each element. The children are moved in one by one because an initializer list would
// copy them.
NodePtr Pair(NodeType type, NodePtr a, NodePtr b) {
  std::vector<NodePtr> children;
  children.reserve(2);
  children.push_back(std::move(a));
  children.push_back(std::move(b));
  return MakeNode(type, std::move(children));
}

NodePtr Single(NodeType type, NodePtr child) {
  std::vector<NodePtr> children;
  children.push_back(std::move(child));
  return MakeNode(type, std::move(children));
}

NodePtr Current() { return MakeNode(NodeType::kCurrent); }

class Parser {
 public:
  // The tokens must end with the end token, as Lexer::Run leaves them: Peek and Next index the
  // list without checking for an empty one.
  Parser(std::string_view text, std::vector<Token> tokens) : text_(text), tokens_(std::move(tokens)) {}

  Result<NodePtr> Run() {
    ASSIGN_OR_RETURN(NodePtr root, Expression(0));
    // Expression stops at any token that cannot continue it. In "a b" that is the second
    // identifier, which has power 0, and this check turns it into an error.
    if (Peek().type != Tok::kEof) return Err(Unexpected(Peek()));
    return root;
  }

 private:
  // Looking past the end gives the end token, so callers can look two tokens ahead without a
  // bounds check.
  const Token& Peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  Tok PeekType(size_t ahead = 0) const { return Peek(ahead).type; }
  // The current token, and moves past it (never past the end).
  Token& Next() {
    // The list is not resized while parsing, so this reference stays valid through nested calls
    // that read further tokens. It is mutable so that callers can move the name or value out.
    Token& t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }

  Error Unexpected(const Token& t) const {
    if (t.type == Tok::kEof) return SyntaxError("unexpected end of expression");
    // Quotes the source and not the token's name, which may be moved out already; long tokens are
    // cut to 40 bytes.
    std::string_view source = text_.substr(t.offset, std::min<size_t>(t.length, 40));
    return SyntaxError(fmt::format("unexpected '{}' at offset {}", source, t.offset));
  }

  Status Match(Tok type) {
    if (PeekType() != type) return Err(Unexpected(Peek()));
    Next();
    return Ok();
  }

  Error TooDeep() const { return SyntaxError(fmt::format("expression nested deeper than {} levels", kMaxDepth)); }

  // Counts recursion to protect the stack against input such as a long run of '('. The body is a
  // separate method so that its early error returns still pass through the decrement.
  Result<NodePtr> Expression(int binding_power) {
    if (nesting_ >= kMaxDepth) return Err(TooDeep());
    ++nesting_;
    Result<NodePtr> result = ExpressionBody(binding_power);
    --nesting_;
    return result;
  }

  Result<NodePtr> ExpressionBody(int binding_power) {
    ASSIGN_OR_RETURN(NodePtr left, Nud());
    // The strict comparison groups equal operators from the left. In "a || b || c" the right side
    // is read with power 2, stops at the second "||", and gives "(a || b) || c"; in "a || b && c"
    // the "&&", at 3, is taken into the right side.
    while (binding_power < BindingPower(PeekType())) {
      // A chain such as "a.b.c" deepens the tree on its left without deeper recursion, so nesting_
      // does not catch it.
      if (left->depth >= kMaxDepth) return Err(TooDeep());
      ASSIGN_OR_RETURN(left, Led(std::move(left)));
    }
    // Nud or the last Led may have added levels after the check in the loop; a flatten adds two at
    // once. With this check, no tree returned by Expression is deeper than kMaxDepth.
    if (left->depth > kMaxDepth) return Err(TooDeep());
    return left;
  }

  Result<NodePtr> Nud() {
    Token& t = Next();
    switch (t.type) {
      case Tok::kLiteral: {
        NodePtr n = MakeNode(NodeType::kLiteral);
        n->literal = std::move(t.value);
        return n;
      }
      case Tok::kIdentifier: return Field(t);
      case Tok::kQuotedIdentifier:
        // Checked here because the field node does not record the quotes, so Call could not tell
        // "foo"(x) from foo(x).
        if (PeekType() == Tok::kLparen) {
          return Err(SyntaxError(fmt::format("a function name cannot be quoted (offset {})", t.offset)));
        }
        return Field(t);
      case Tok::kStar: {
        ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kStar)));
        return Pair(NodeType::kObjectProjection, Current(), std::move(right));
      }
      case Tok::kFilter: return Filter(Current());
      case Tok::kLbrace: return MultiSelectHash();
      case Tok::kLparen: {
        ASSIGN_OR_RETURN(NodePtr inner, Expression(0));
        RETURN_IF_ERROR(Match(Tok::kRparen));
        // Parentheses leave no node, but they end a projection: in "(a[*]).b" the field b is
        // looked up in the projection's result as a whole, in "a[*].b" in each element.
        return inner;
      }
      case Tok::kFlatten: {
        ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kFlatten)));
        return Pair(NodeType::kProjection, Single(NodeType::kFlatten, Current()), std::move(right));
      }
      case Tok::kNot: {
        // At power 45 the operand stops before any comparator, so "!a == b" compares the negated a
        // with b.
        ASSIGN_OR_RETURN(NodePtr operand, Expression(BindingPower(Tok::kNot)));
        return Single(NodeType::kNot, std::move(operand));
      }
      case Tok::kLbracket:
        // Neither a number nor a colon can start an expression, so this cannot be confused with a
        // multi-select list.
        if (PeekType() == Tok::kNumber || PeekType() == Tok::kColon) {
          ASSIGN_OR_RETURN(NodePtr index, IndexOrSlice());
          // An index selects one element and is complete here; a slice yields several, so it
          // starts a projection.
          if (index->type != NodeType::kSlice) return index;
          ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kStar)));
          return Pair(NodeType::kProjection, std::move(index), std::move(right));
        }
        // The closing bracket has to follow at once. Otherwise, as in "[*, a]", the star is the
        // first element of a multi-select list.
        if (PeekType() == Tok::kStar && PeekType(1) == Tok::kRbracket) {
          Next();
          Next();
          ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kStar)));
          return Pair(NodeType::kProjection, Current(), std::move(right));
        }
        return MultiSelectList();
      case Tok::kCurrent: return Current();
      case Tok::kExpref: {
        // Power 0 takes in everything up to a token such as ',' or ')', so in "sort_by(people,
        // &a.b)" the reference covers "a.b".
        ASSIGN_OR_RETURN(NodePtr expression, Expression(0));
        return Single(NodeType::kExpressionRef, std::move(expression));
      }
      default: return Err(Unexpected(t));
    }
  }

  Result<NodePtr> Led(NodePtr left) {
    Token& t = Next();
    switch (t.type) {
      case Tok::kDot:
        if (PeekType() == Tok::kStar) {
          Next();
          ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kDot)));
          return Pair(NodeType::kObjectProjection, std::move(left), std::move(right));
        } else {
          ASSIGN_OR_RETURN(NodePtr right, DotRhs(BindingPower(Tok::kDot)));
          return Pair(NodeType::kSubexpression, std::move(left), std::move(right));
        }
      case Tok::kPipe: return Binary(NodeType::kPipe, std::move(left), Tok::kPipe);
      case Tok::kOr: return Binary(NodeType::kOr, std::move(left), Tok::kOr);
      case Tok::kAnd: return Binary(NodeType::kAnd, std::move(left), Tok::kAnd);
      case Tok::kEq: return Compare(Comparator::kEq, std::move(left), t.type);
      case Tok::kNe: return Compare(Comparator::kNe, std::move(left), t.type);
      case Tok::kLt: return Compare(Comparator::kLt, std::move(left), t.type);
      case Tok::kLe: return Compare(Comparator::kLe, std::move(left), t.type);
      case Tok::kGt: return Compare(Comparator::kGt, std::move(left), t.type);
      case Tok::kGe: return Compare(Comparator::kGe, std::move(left), t.type);
      case Tok::kLparen: return Call(std::move(left), t);
      case Tok::kFilter: return Filter(std::move(left));
      case Tok::kFlatten: {
        ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kFlatten)));
        return Pair(NodeType::kProjection, Single(NodeType::kFlatten, std::move(left)), std::move(right));
      }
      case Tok::kLbracket: {
        if (PeekType() == Tok::kNumber || PeekType() == Tok::kColon) {
          ASSIGN_OR_RETURN(NodePtr index, IndexOrSlice());
          const bool slice = index->type == NodeType::kSlice;
          NodePtr selected = Pair(NodeType::kSubexpression, std::move(left), std::move(index));
          if (!slice) return selected;
          ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kStar)));
          return Pair(NodeType::kProjection, std::move(selected), std::move(right));
        }
        // After a left side, a bracket holds a number, a slice or a star. "a[b]" is an error; a
        // multi-select needs the dot, "a.[b]".
        RETURN_IF_ERROR(Match(Tok::kStar));
        RETURN_IF_ERROR(Match(Tok::kRbracket));
        ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kStar)));
        return Pair(NodeType::kProjection, std::move(left), std::move(right));
      }
      default: return Err(Unexpected(t));
    }
  }

  static NodePtr Field(Token& t) {
    NodePtr n = MakeNode(NodeType::kField);
    n->name = std::move(t.name);
    return n;
  }

  Result<NodePtr> Binary(NodeType type, NodePtr left, Tok op) {
    // Passing the operator's own power is what makes it group from the left; see the loop in
    // ExpressionBody.
    ASSIGN_OR_RETURN(NodePtr right, Expression(BindingPower(op)));
    return Pair(type, std::move(left), std::move(right));
  }

  Result<NodePtr> Compare(Comparator op, NodePtr left, Tok token) {
    ASSIGN_OR_RETURN(NodePtr n, Binary(NodeType::kComparator, std::move(left), token));
    n->op = op;
    return n;
  }

  // name(args...) once `name` and '(' are read.
  Result<NodePtr> Call(NodePtr name, const Token& paren) {
    // '(' binds tightest, so in "a.foo(x)" the name passed in is foo alone, and the call becomes
    // the right side of the subexpression.
    if (name->type != NodeType::kField) {
      return Err(SyntaxError(fmt::format("'(' at offset {} does not follow a function name", paren.offset)));
    }
    std::vector<NodePtr> args;
    if (PeekType() == Tok::kRparen) {
      Next();
    } else {
      while (true) {
        // A comma has power 0 and so ends each argument. After a comma another argument is
        // required: "f(a,)" fails on the ')'.
        ASSIGN_OR_RETURN(NodePtr arg, Expression(0));
        args.push_back(std::move(arg));
        if (PeekType() != Tok::kComma) break;
        Next();
      }
      RETURN_IF_ERROR(Match(Tok::kRparen));
    }
    // Looked up after the arguments are read, so an error inside them is reported before an
    // unknown name or a wrong count.
    const Function* f = FindFunction(name->name);
    if (f == nullptr) return Err(NewError(ErrorKind::kUnknownFunction, fmt::format("{}()", name->name)));
    RETURN_IF_ERROR(CheckArity(*f, args.size()));
    NodePtr n = MakeNode(NodeType::kFunction, std::move(args));
    n->function = f;
    return n;
  }

  // [?condition] once "[?" is read, over `left`.
  Result<NodePtr> Filter(NodePtr left) {
    ASSIGN_OR_RETURN(NodePtr condition, Expression(0));
    RETURN_IF_ERROR(Match(Tok::kRbracket));
    ASSIGN_OR_RETURN(NodePtr right, ProjectionRhs(BindingPower(Tok::kFilter)));
    std::vector<NodePtr> children;
    children.reserve(3);
    // The condition is read before the right side but stored last, so that children 0 and 1 mean
    // the same as in the other projections.
    children.push_back(std::move(left));
    children.push_back(std::move(right));
    children.push_back(std::move(condition));
    return MakeNode(NodeType::kFilterProjection, std::move(children));
  }

  // What a projection applies to each element: the tokens up to one that
  // binds less than a projection.
  Result<NodePtr> ProjectionRhs(int binding_power) {
    const Tok t = PeekType();
    // Nothing more belongs to the projection, so each element is passed on as it is.
    if (BindingPower(t) < kProjectionStop) return Current();
    // The bracket is left unread, since Nud has to see it: in "a[*][0]" it becomes an index
    // applied to each element.
    if (t == Tok::kLbracket || t == Tok::kFilter) return Expression(binding_power);
    if (t == Tok::kDot) {
      Next();
      return DotRhs(binding_power);
    }
    return Err(Unexpected(Peek()));
  }

  // What may follow a '.': an identifier, '*', a multi-select or a call.
  Result<NodePtr> DotRhs(int binding_power) {
    switch (PeekType()) {
      case Tok::kIdentifier:
      case Tok::kQuotedIdentifier:
      case Tok::kStar: return Expression(binding_power);
      // The bracket is skipped and the list read directly, so "a.[0]" is an error and not an
      // index.
      case Tok::kLbracket: Next(); return MultiSelectList();
      case Tok::kLbrace: Next(); return MultiSelectHash();
      default: return Err(Unexpected(Peek()));
    }
  }

  // [n] or [start:stop:step] once '[' is read.
  Result<NodePtr> IndexOrSlice() {
    // The callers have checked that a number or a colon comes first. With no colon in the first
    // two tokens it is a number, and Match rejects anything but ']' after it.
    if (PeekType() != Tok::kColon && PeekType(1) != Tok::kColon) {
      NodePtr n = MakeNode(NodeType::kIndex);
      n->index = Next().number;
      RETURN_IF_ERROR(Match(Tok::kRbracket));
      return n;
    }
    NodePtr n = MakeNode(NodeType::kSlice);
    std::array<std::optional<int64_t>*, 3> parts = {&n->start, &n->stop, &n->step};
    size_t part = 0;
    // A colon moves on to the next part and a number fills the current one. "[1:5]" sets start and
    // stop, "[::2]" only the step. A third colon, a second number for the same part or the end of
    // the text is an error, so the loop terminates.
    while (PeekType() != Tok::kRbracket) {
      if (PeekType() == Tok::kColon && part < 2) {
        ++part;
        Next();
      } else if (PeekType() == Tok::kNumber && !parts[part]->has_value()) {
        *parts[part] = Next().number;
      } else {
        return Err(Unexpected(Peek()));
      }
    }
    Next();
    return n;
  }

  // [a, b, ...] once '[' is read.
  Result<NodePtr> MultiSelectList() {
    std::vector<NodePtr> elements;
    while (true) {
      // An element is read before looking for ']', so the list has at least one and a trailing
      // comma is an error.
      ASSIGN_OR_RETURN(NodePtr e, Expression(0));
      elements.push_back(std::move(e));
      if (PeekType() != Tok::kComma) break;
      Next();
    }
    RETURN_IF_ERROR(Match(Tok::kRbracket));
    return MakeNode(NodeType::kMultiSelectList, std::move(elements));
  }

  // {key: value, ...} once '{' is read.
  Result<NodePtr> MultiSelectHash() {
    std::vector<NodePtr> values;
    std::vector<std::string> keys;
    while (true) {
      if (PeekType() != Tok::kIdentifier && PeekType() != Tok::kQuotedIdentifier) return Err(Unexpected(Peek()));
      // keys[i] belongs to child i, so both lists have to grow together. Repeated keys are not
      // rejected here.
      keys.push_back(std::move(Next().name));
      RETURN_IF_ERROR(Match(Tok::kColon));
      ASSIGN_OR_RETURN(NodePtr v, Expression(0));
      values.push_back(std::move(v));
      if (PeekType() != Tok::kComma) break;
      Next();
    }
    RETURN_IF_ERROR(Match(Tok::kRbrace));
    NodePtr n = MakeNode(NodeType::kMultiSelectHash, std::move(values));
    n->keys = std::move(keys);
    return n;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  // Returns to its old value when an Expression call ends, with or without an error, so it
  // measures the current nesting and not the total number of calls.
  uint32_t nesting_ = 0;  // Expression calls in progress
};

}  // namespace

// The parser keeps a view of the text for its error messages, so the text has to stay alive during
// this call; names and keys in the tree are strings of their own.
Result<NodePtr> Parse(std::string_view text) {
  ASSIGN_OR_RETURN(std::vector<Token> tokens, Lexer(text).Run());
  return Parser(text, std::move(tokens)).Run();
}

}  // namespace common::jmespath::internal
