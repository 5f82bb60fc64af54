// Paging, sorting and filter options of a list request, read from its URL
// query.
//
// "offset" and "limit" are whole numbers; "sortBy" and "sortOrder" are taken
// as they are; every other parameter is a filter named like the parameter,
// whose value is a method, a colon and the value to compare with
// ("name=like:ord"), or the value alone for an equality test ("id=12").
// Only the first colon separates, so "eq:a:b" compares with "a:b"; a plain
// value holding a colon ("12:30") names an unknown method and is refused.
// What each method means is the caller's business.
//
// Problems of the input are the five errors below, joined (a line feed
// between the texts) with a second error naming the culprit; recognise them
// with Error::Is.
//
// Thread-safety: plain functions; the method table is constant.
//
//   ASSIGN_OR_RETURN(rqp::QueryOptions opts,
//                    rqp::ParseQuery(req.Query(), {"id", "name"}));
//   for (const rqp::Filter& f : opts.filters) ...   // {"name", "LIKE", "ord"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/http/url.h"

namespace dorv::rqp {

// A number that does not read, or a parameter given more than once.
const common::Error& BadFormat();
// A filter whose value is blank.
const common::Error& EmptyValue();
// A filter whose text before the first colon is not a method.
const common::Error& UnknownMethod();
// A negative offset or a limit below 1.
const common::Error& NotInScope();
// A filter whose name the caller does not allow.
const common::Error& FilterNotFound();

// One of "EQ", "NE", "GT", "LT", "GTE", "LTE", "LIKE", "ILIKE", "NLIKE",
// "NILIKE", "IS", "NOT", "IN", "NIN".
using Method = std::string;

// The method of that name (compared exactly, upper case), or empty text.
std::string_view LookupMethod(std::string_view name);

struct Filter {
  std::string name;
  Method method;
  std::string value;

  bool operator==(const Filter&) const = default;
};

struct QueryOptions {
  int64_t offset = 0;  // never negative
  int64_t limit = 0;   // 0 when not given, else at least 1
  std::string sort_by;
  std::string sort_order;
  std::vector<Filter> filters;  // in the order their parameters were read

  common::Status ParseOffset(const std::vector<std::string>& values);
  common::Status ParseLimit(const std::vector<std::string>& values);
  common::Status ParseFilter(std::string_view name, std::string_view value);
};

// The filter of parameter `name` with the (already trimmed) text `value`.
common::Result<Filter> NewFilter(std::string_view name, std::string_view value);

// The options of `query`; every filter must be named in `allowed` (compared
// exactly). The first failing parameter decides the error.
common::Result<QueryOptions> ParseQuery(const common::http::Values& query,
                                        const std::vector<std::string>& allowed);

}  // namespace dorv::rqp
