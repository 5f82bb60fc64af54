/*
 * Turns URL parameters into paging numbers, sort texts and filters. ParseQuery hands each
 * parameter to the matching parser of QueryOptions, which goes through ReadNumber or through
 * NewFilter and LookupMethod, and the first failure ends the reading. Filter names are compared
 * with the allowed list only after every parameter has been read.
 */
#include "dorv/pkg/rqp/rqp.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/core.h>

#include "common/strings/strings.h"

namespace dorv::rqp {
namespace {

using common::Err;
using common::Error;

constexpr std::array<std::string_view, 14> kMethods = {
    "EQ", "NE", "GT", "LT", "GTE", "LTE", "LIKE", "ILIKE", "NLIKE", "NILIKE", "IS", "NOT", "IN", "NIN",
};

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // Some character is not blank at this point, so the search from the end finds one too and the
  // length is at least 1.
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// Exactly one value, an optional sign and decimal digits within 64 bits.
common::Result<int64_t> ReadNumber(const std::vector<std::string>& values) {
  if (values.size() != 1 || values[0].empty()) return Err(BadFormat());
  std::string_view text = values[0];
  const bool negative = text.front() == '-';
  // The plus sign has to go because from_chars accepts only a minus.
  if (negative || text.front() == '+') text.remove_prefix(1);
  // Refuses a second sign: "+-5" becomes "-5" here, which from_chars alone would read as -5.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Err(BadFormat());
  }
  // Read with the sign so that the most negative number still fits.
  if (negative) text = std::string_view(values[0]);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Overflow is reported through ec, so 9223372036854775808 ends as a bad format.
  if (ec != std::errc() || end != text.data() + text.size()) return Err(BadFormat());
  return n;
}

}  // namespace

// Each of these errors is built on the first call and is the same object afterwards, so a returned
// reference stays valid.
const Error& BadFormat() {
  static const Error e = Error::Sentinel("bad format");
  return e;
}
const Error& EmptyValue() {
  static const Error e = Error::Sentinel("empty value");
  return e;
}
const Error& UnknownMethod() {
  static const Error e = Error::Sentinel("unknown method");
  return e;
}
const Error& NotInScope() {
  static const Error e = Error::Sentinel("not in scope");
  return e;
}
const Error& FilterNotFound() {
  static const Error e = Error::Sentinel("filter not found");
  return e;
}

std::string_view LookupMethod(std::string_view name) {
  auto it = std::find(kMethods.begin(), kMethods.end(), name);
  // The view points into kMethods, not into name, so it outlives the temporary upper-case text
  // that NewFilter passes.
  return it == kMethods.end() ? std::string_view() : *it;
}

common::Status QueryOptions::ParseOffset(const std::vector<std::string>& values) {
  ASSIGN_OR_RETURN(int64_t n, ReadNumber(values));
  if (n < 0) return Err(Error::Join(NotInScope(), Error::New(fmt::format("{}", n))));
  offset = n;
  return common::Ok();
}

common::Status QueryOptions::ParseLimit(const std::vector<std::string>& values) {
  ASSIGN_OR_RETURN(int64_t n, ReadNumber(values));
  if (n <= 0) return Err(Error::Join(NotInScope(), Error::New(fmt::format("{}", n))));
  limit = n;
  return common::Ok();
}

common::Status QueryOptions::ParseFilter(std::string_view name, std::string_view value) {
  const std::string_view v = Trim(value);
  // Only the whole value must not be blank: "ne:" passes and compares with the empty text.
  if (v.empty()) return Err(Error::Join(EmptyValue(), Error::New(std::string(name))));
  auto f = NewFilter(name, v);
  if (!f) return Err(Error::Join(f.error(), Error::New(std::string(name))));
  filters.push_back(std::move(*f));
  return common::Ok();
}

common::Result<Filter> NewFilter(std::string_view name, std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return Filter{std::string(name), "EQ", std::string(value)};
  // Blanks next to the colon are kept: "eq :a" looks up "EQ " and is refused, while "eq: a"
  // compares with " a".
  const std::string_view method = LookupMethod(common::strings::AsciiUpper(value.substr(0, colon)));
  if (method.empty()) return Err(Error::Join(UnknownMethod(), Error::New(fmt::format("{}={}", name, value))));
  return Filter{std::string(name), std::string(method), std::string(value.substr(colon + 1))};
}

common::Result<QueryOptions> ParseQuery(const common::http::Values& query, const std::vector<std::string>& allowed) {
  QueryOptions opts;
  for (const std::string& name : query.Keys()) {
    if (name == "offset") {
      // Passes all values so that ReadNumber can refuse a repeated parameter; sort fields and
      // filters take just one value through Get.
      RETURN_IF_ERROR(opts.ParseOffset(query.GetAll(name)));
    } else if (name == "limit") {
      RETURN_IF_ERROR(opts.ParseLimit(query.GetAll(name)));
    } else if (name == "sortBy") {
      opts.sort_by = query.Get(name);
    } else if (name == "sortOrder") {
      opts.sort_order = query.Get(name);
    } else {
      RETURN_IF_ERROR(opts.ParseFilter(name, query.Get(name)));
    }
  }
  // Because this runs last, "folder=y&offset=x" reports the bad offset even when folder is not
  // allowed.
  for (const Filter& f : opts.filters) {
    if (std::find(allowed.begin(), allowed.end(), f.name) == allowed.end()) {
      return Err(Error::Join(FilterNotFound(), Error::New("Filter: " + f.name)));
    }
  }
  return opts;
}

}  // namespace dorv::rqp
