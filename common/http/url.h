// URL helpers: query and form value lists, percent escaping and unescaping,
// and the cleaning of request paths.
//
// Thread-safety: free functions are pure; a Values object is used by one
// thread at a time (const reads from several threads are fine).
//
//   Values q = ParseQuery("page=12&x=a+b&x=%2F");
//   q.Get("page");      // "12"
//   q.GetAll("x");      // {"a b", "/"}
//   QueryEscape("a b&c");   // "a+b%26c"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace common::http {

// Name/value pairs of a query or a form, in arrival order. Keys are compared
// exactly (case matters).
class Values {
 public:
  using Pair = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Pair>::const_iterator;

  // The first value of the key, or empty text when it is absent.
  std::string Get(std::string_view key) const;
  // Every value of the key in arrival order.
  std::vector<std::string> GetAll(std::string_view key) const;
  bool Has(std::string_view key) const;
  // Distinct keys in the order of their first appearance.
  std::vector<std::string> Keys() const;

  void Add(std::string key, std::string value);
  // Replaces every value of the key by one value.
  void Set(std::string key, std::string value);
  void Del(std::string_view key);

  // "k=v&k2=v2" with keys sorted (stable: a key's values keep their order)
  // and both sides query-escaped.
  std::string Encode() const;

  const_iterator begin() const { return pairs_.begin(); }
  const_iterator end() const { return pairs_.end(); }
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<Pair> pairs_;
};

// Parses an application/x-www-form-urlencoded text (a URL's raw query or a
// form body): pairs separated by "&", key and value separated by the first
// "=", "+" read as a blank, %XX decoded. Empty pairs are skipped; a pair with
// a bad escape is left out.
Values ParseQuery(std::string_view text);
// As ParseQuery, but a bad escape fails the whole parse with
// `invalid URL escape "%zz"`.
Result<Values> ParseQueryStrict(std::string_view text);

// Escapes text for a query key or value: unreserved characters stay, a blank
// becomes "+", everything else %XX.
std::string QueryEscape(std::string_view text);
// Reverses QueryEscape ("+" is a blank).
Result<std::string> QueryUnescape(std::string_view text);

// Escapes text for one path segment: "/", "?", ";" and "," are escaped too.
std::string PathSegmentEscape(std::string_view text);
// Escapes a whole path: "/" stays, "?" and non-URL characters are escaped.
std::string PathEscape(std::string_view path);
// Decodes %XX in a path ("+" stays "+").
Result<std::string> PathUnescape(std::string_view text);

// The canonical form of a request path: leading "/", no empty, "." or ".."
// segments, a trailing "/" kept (except that "/" stays "/"). "" gives "/".
std::string CleanPath(std::string_view path);

}  // namespace common::http
