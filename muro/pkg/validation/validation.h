// Page and grid validations: whether the values of a page submission may be
// processed.
//
// ValidatePage runs, in this order: the test whether the submitting button
// or item skips validations, the test of the page's required items, and the
// validations of the page (page.t_page_validations) for the request name:
// plain page validations (a validator guarded by an authorization scheme and
// a condition) and validations of a data-grid region, which the data grid
// runs over the rows it received in this request. ValidateGrid runs the
// validations of one grid region (the GRID action).
//
// Every failed validation is one ValidationResult; the failures of one call
// travel together as one error that carries them as its ValidationErrors
// payload (FindValidationErrors), which callers answer with status 400 and
// the list itself. Any other error is a failure of the call (a query, a
// scheme, a condition, a validator), answered as a server error.
//
// Thread-safety: runs on the request's thread, in the request's repository
// transaction and its data-source transactions. The grid seam is set once
// at start-up, before the server serves.
//
//   common::Status st = validation::ValidatePage(rq, page_id, session, xdb);
//   if (!st) {
//     if (const validation::ValidationErrors* v = validation::FindValidationErrors(st.error())) {
//       ... answer 400 with v->results ...
//     }
//     ... answer 500 ...
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/validator/validator.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
struct Runtime;
}  // namespace muro
namespace muro::session {
class Session;
}

namespace muro::validation {

// One failed validation, as the browser receives it; every key is left out
// when its value is empty.
struct ValidationResult {
  std::string name;       // the item's name or the validation's element; empty for grid validations
  std::string message;    // the message shown
  std::string column_id;  // grid validations: the grid column
  std::string record_id;  // grid validations: the record id of the failing row
  std::string region_id;  // grid validations: the grid region

  friend bool operator==(const ValidationResult&, const ValidationResult&) = default;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &ValidationResult::name, common::json::kOmitEmpty),
      common::json::Field("title", &ValidationResult::message, common::json::kOmitEmpty),
      common::json::Field("columnID", &ValidationResult::column_id, common::json::kOmitEmpty),
      common::json::Field("recordID", &ValidationResult::record_id, common::json::kOmitEmpty),
      common::json::Field("regionID", &ValidationResult::region_id, common::json::kOmitEmpty),
  };
};

// The failed validations of one call, in order.
class ValidationErrors : public common::ErrorPayload {
 public:
  explicit ValidationErrors(std::vector<ValidationResult> failed) : results(std::move(failed)) {}

  // The plain text form of the list, the text of the error that carries it:
  // "[", the results separated by one blank, each "{", its five fields in
  // the order of the record separated by one blank, "}", then "]".
  std::string Error() const;

  std::vector<ValidationResult> results;
};

// An error whose text is the plain form of `results` and which carries them.
common::Error MakeValidationErrors(std::vector<ValidationResult> results);

// The failed validations `e` carries (also when it is wrapped), or null for
// any other error.
const ValidationErrors* FindValidationErrors(const common::Error& e);

// One validation of a grid region.
struct GridValidation {
  std::string id;
  std::string region_id;                 // the grid region, lower-case 8-4-4-4-12
  std::optional<std::string> column_id;  // the grid column a message belongs to
  validator::Validator validator;
  condition::Condition condition;
  int sequence = 0;
  std::optional<std::string> condition_scope;  // "ONCE", "EACH_ROW", anything else: no test
  std::optional<int64_t> auth_id;              // authorization scheme (component kind "VALIDATION")
};

// One failing row of a grid validation.
struct GridValidationError {
  std::string error_message;
  std::string region_id;
  std::string column_name;
  std::string record_id;

  friend bool operator==(const GridValidationError&, const GridValidationError&) = default;
};

// What the data grid does for a grid validation: runs it over the rows its
// region received in this request (none: no errors) and returns the rows
// that fail, in order; its own errors (repository, scheme, condition,
// validator) as the error.
using GridValidate = std::function<common::Result<std::vector<GridValidationError>>(
    const RequestScope& rq, const GridValidation& validation, session::Session& session, common::pg::Executor& xdb)>;

// The plugged-in units of one server (its Runtime's `grid_validation`).
struct Plugins {
  GridValidate grid;
};

// Plugs the data grid's validation into `runtime`, at start-up, making its
// table when it has none. Until it is set (and for an empty function) grid
// validations find no errors.
void InstallGridValidate(Runtime& runtime, GridValidate grid);

// Validates the submission of page `page_id` (UUID text) by `session`,
// whose values hold the submitted ones and, under REQUEST, the request
// name. Success when every validation that ran passed; the error of
// MakeValidationErrors when some failed; any other error unchanged, and the
// results gathered so far dropped.
//
// The skip test counts only a button (action "SUBMIT" or "DYNAMIC", flag
// skip_validations) or an item (js_settings key skip_validations the JSON
// value true) of this page named by the request name that the session may
// see: its authorization scheme allows it and its display condition holds
// for the session's values as stored before this request, as the page was
// shown. When the submit skips validations, only those marked
// always_execute run and the required items are not tested. The required
// items are tested first: when one of them is empty, only they are
// reported.
common::Status ValidatePage(const RequestScope& rq, std::string_view page_id, session::Session& session,
                            common::pg::Executor& xdb);

// Runs the validations of grid region `region_id` (UUID text) through the
// data grid, in sequence order, with the results and errors of
// ValidatePage. No skip test, no required items.
common::Status ValidateGrid(const RequestScope& rq, std::string_view region_id, session::Session& session,
                            common::pg::Executor& xdb);

}  // namespace muro::validation
