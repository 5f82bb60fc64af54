// Executors of developers' code: boolean function bodies (conditions,
// validators, logins), function bodies returning a text (region sources) and
// process blocks that set page items, run on a data source inside the
// request's transaction there, with session values as their inputs.
//
// One interface hides the two dialects:
// - PostgreSQL: the code is SQL with positional inputs ($1 is the first name
//   of `Options::input`: its session value when present and not empty, else
//   NULL). A boolean is the expression's value, a process is a query whose
//   result columns go to `Options::output`; texts are not supported.
// - Oracle: the code becomes part of an anonymous PL/SQL block; its binds,
//   found by the Oracle bind scan, are bound by name to the session values of
//   the same names (the empty text when there is none) and replace
//   `Options::input`.
//
// Database errors are returned unchanged; nothing is rolled back here, the
// transaction belongs to the request.
//
// Thread-safety: an executor is made per call on the request's thread and
// keeps references to the transaction and the options, which must outlive
// it. The Oracle executor rewrites `Options::input`, so one Options must not
// serve two executions at once.
//
//   exec::Options opt{.code = "$1 = 'x'", .input = {"P1_A"}};
//   auto executor = exec::GetExecutor(*tx, opt);
//   ASSIGN_OR_RETURN(bool ok, executor->ExecuteBool(rq, session.Values()));
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace muro {
struct RequestScope;
namespace ds {
class Tx;
}
}  // namespace muro

namespace muro::exec {

// Item name to text: normally the request's session values. Only read.
using Values = std::map<std::string, std::string>;

// The code to run.
struct Options {
  std::string code;  // the developer's code
  // Item names whose session values are the inputs, in order. The Oracle
  // executor replaces the list with the binds of the code while it runs.
  std::vector<std::string> input;
  // Item names that receive the result columns of the PostgreSQL
  // ExecuteProcess, by position; the Oracle executor does not read it.
  std::vector<std::string> output;
};

class ProcessExecutor {
 public:
  virtual ~ProcessExecutor() = default;

  // The code's truth value. PostgreSQL: the code is a boolean expression,
  // run as "SELECT (code)"; a NULL result is an error. Oracle: the code is
  // the body of a function returning BOOLEAN; true only when it returns
  // true (false and NULL give false).
  virtual common::Result<bool> ExecuteBool(const RequestScope& rq, const Values& values) = 0;

  // Runs a process and returns the new values of items. PostgreSQL: the
  // code is a query; the j-th name of `output` gets the text form of the
  // j-th column of the last row (nothing without rows, an empty map without
  // output names); fewer columns than output names, or no result set at
  // all, give "Query returned N arguments, while expecting M". Oracle: the
  // code is the inside of "begin ... end;", every bind is IN OUT and the map
  // holds every bind's value after the block.
  virtual common::Result<std::map<std::string, std::string>> ExecuteProcess(const RequestScope& rq,
                                                                           const Values& values) = 0;

  // Oracle: the code is the body of a function returning a text; the result
  // is that text, the empty text for NULL. PostgreSQL: always the error
  // "Not supported for postgresql database".
  virtual common::Result<std::string> ExecuteString(const RequestScope& rq, const Values& values) = 0;

  // The current input names of the options (for Oracle, after an operation,
  // the binds of the code in order of first appearance).
  virtual std::vector<std::string> GetInput() const = 0;
};

// The executor for the transaction's database type: "oracle" gives the
// Oracle executor, any other type (the registry holds only "postgresql"
// besides) the PostgreSQL one. Both `tx` and `options` are kept by
// reference.
std::unique_ptr<ProcessExecutor> GetExecutor(ds::Tx& tx, Options& options);

}  // namespace muro::exec
