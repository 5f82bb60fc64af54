// REST-call processes: page processes that call an outside HTTP endpoint.
//
// Each row of page.get_rest_calls becomes one process::Process. Its Perform
// builds the URL, query parameters, headers and body from the row and the
// session values, sends the request, and maps an answer with status 200
// into session values: directly ("VALUES": JMESPath expressions over the
// JSON answer) or through developers' SQL that receives parts of the answer
// as bind values ("SQL").
//
// Session values put into the URL are percent-encoded for their place: in
// the path as one path segment, in the query and fragment as a query value;
// a value never makes a path segment "." or "..".
//
// Thread-safety: a RestCallUnit is immutable and shared by all requests;
// the processes it makes belong to one request.
//
//   process::InstallRestCalls(runtime, std::make_shared<rest::RestCallUnit>());
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/httpclient/httpclient.h"
#include "muro/pkg/process/process.h"

namespace common::json {
class Value;
}

namespace muro::process::rest {

class RestCallUnit final : public RestCalls {
 public:
  RestCallUnit() = default;
  // `options` of the HTTP client (tests trust their own CA this way).
  explicit RestCallUnit(common::httpclient::Options options) : options_(std::move(options)) {}

  // The REST-call processes of page `page_id` at `point` for the request
  // name: page.get_rest_calls($1,$2,$3) in `xdb`. A query or scan error
  // unchanged.
  common::Result<Processes> GetRestCalls(const RequestScope& rq, std::string_view page_id,
                                         const std::optional<std::string>& request, std::string_view point,
                                         common::pg::Executor& xdb) override;

 private:
  common::httpclient::Options options_;
};

// The text of what `expression` selects in `doc`: "true"/"false", a number
// with two decimals, a string itself, "null" for nothing, an object or list
// as its compact JSON text.
common::Result<std::string> GetJmesValue(const common::json::Value& doc, std::string_view expression);

// The URL template with its substitution strings ("&NAME.") replaced by the
// session values, encoded for their place: as a path segment before the
// first "?", as a query value after it. A path segment that values make
// "." or ".." is refused (the client would remove it and the segment before
// it): "the value of NAME makes the path segment ".." of the URL".
common::Result<std::string> SubstituteUrl(std::string_view url, const session::Session& session);

}  // namespace muro::process::rest
