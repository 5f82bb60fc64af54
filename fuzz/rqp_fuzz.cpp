// The list-query parser over raw query strings.
//
// Properties: a parse either fails with one of the parser's five errors or
// gives options with an offset of at least 0, a limit of 0 or at least 1,
// filters whose names are allowed and whose methods are in the table.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/url.h"
#include "dorv/pkg/rqp/rqp.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::vector<std::string> allowed = {"id", "type", "name", "author", "folder", "date"};
  auto opts = dorv::rqp::ParseQuery(common::http::ParseQuery(fuzz::Text(data, size)), allowed);
  if (!opts) {
    const common::Error& e = opts.error();
    FUZZ_CHECK(e.Is(dorv::rqp::BadFormat()) || e.Is(dorv::rqp::EmptyValue()) || e.Is(dorv::rqp::UnknownMethod()) ||
               e.Is(dorv::rqp::NotInScope()) || e.Is(dorv::rqp::FilterNotFound()));
    return 0;
  }
  FUZZ_CHECK(opts->offset >= 0);
  FUZZ_CHECK(opts->limit == 0 || opts->limit >= 1);
  for (const dorv::rqp::Filter& f : opts->filters) {
    FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), f.name) != allowed.end());
    FUZZ_CHECK(dorv::rqp::LookupMethod(f.method) == f.method && !f.method.empty());
  }
  return 0;
}
