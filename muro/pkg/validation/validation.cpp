/*
 * Turns stored validation rows into a verdict on a submission: success, one error carrying the
 * failures, or the first technical error met. Each entry point reads its rows, scans them all into
 * structs, then runs them in sequence order, appending to one result vector that is wrapped at the
 * end. Two sessions are in play for a page: the one read back from storage decides what the user
 * could see, while the current one supplies the submitted values. The current session must
 * therefore not be committed before the page is validated, or the stored reading would already
 * contain the new values.
 */
#include "muro/pkg/validation/validation.h"

#include <cassert>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/validation/statements.h"

namespace muro::validation {
namespace {

// Passed with the validation's id to the scheme check; skip candidates pass the kind their query
// returns instead.
constexpr const char* kComponentKind = "VALIDATION";

// One row of the page validations.
struct PageValidation {
  std::string id;
  validator::Validator validator;
  std::optional<std::string> element;  // the column, else the item, a message belongs to
  condition::Condition condition;
  // Used only for plain page validations; it is not handed on to the data grid.
  int32_t source_id = 0;
  std::optional<std::string> region_id;  // set for validations of a grid region
  std::optional<std::string> condition_scope;
  std::optional<int64_t> auth_id;
  bool always_exec = false;  // runs even when the submit skips validations
};

// Columns are read by position, so this must change together with kPageValidations: id 0,
// validator 1-6, element 7, condition 8-12, then source, region, scope, scheme and always_execute
// at 13-17.
common::Result<PageValidation> ScanPageValidation(const common::pg::Row& row) {
  PageValidation v;
  ASSIGN_OR_RETURN(v.id, common::pg::ScanText(row, 0));
  ASSIGN_OR_RETURN(v.validator, validator::ScanValidator(row, 1));
  v.element = row.Get(7);
  ASSIGN_OR_RETURN(v.condition, condition::ScanCondition(row, 8));
  ASSIGN_OR_RETURN(v.source_id, common::pg::ScanInt32(row, 13));
  v.region_id = row.Get(14);
  v.condition_scope = row.Get(15);
  ASSIGN_OR_RETURN(v.auth_id, common::pg::ScanOptInt64(row, 16));
  ASSIGN_OR_RETURN(v.always_exec, common::pg::ScanBool(row, 17));
  return v;
}

// Follows kGridValidations by position. That query has no data source column, so everything after
// the condition sits one place earlier than in the page scan: the region is 13 here and 14 there.
// The region is read as mandatory text because the query selects on it.
common::Result<GridValidation> ScanGridValidation(const common::pg::Row& row) {
  GridValidation g;
  ASSIGN_OR_RETURN(g.id, common::pg::ScanText(row, 0));
  ASSIGN_OR_RETURN(g.validator, validator::ScanValidator(row, 1));
  g.column_id = row.Get(7);
  ASSIGN_OR_RETURN(g.condition, condition::ScanCondition(row, 8));
  ASSIGN_OR_RETURN(g.region_id, common::pg::ScanText(row, 13));
  g.condition_scope = row.Get(14);
  ASSIGN_OR_RETURN(g.auth_id, common::pg::ScanOptInt64(row, 15));
  return g;
}

// The session as it is stored, before this request's values: what the page
// was shown with. Read on first use, once.
class StoredSession {
 public:
  // Keeps references only, so the scope, the current session and the executor must outlive this
  // object.
  StoredSession(const RequestScope& rq, const session::Session& current, common::pg::Executor& xdb)
      : rq_(rq), current_(current), xdb_(xdb) {}

  // The returned pointer stays owned by this object and is valid only while it lives. The skip
  // test and the required-item test share one instance, so both judge visibility by the same
  // reading.
  common::Result<session::Session*> Get() {
    if (loaded_ == nullptr) {
      ASSIGN_OR_RETURN(loaded_, session::GetSession(rq_, current_.cookie_value, xdb_));
    }
    return loaded_.get();
  }

 private:
  const RequestScope& rq_;
  const session::Session& current_;
  common::pg::Executor& xdb_;
  std::unique_ptr<session::Session> loaded_;
};

// Requires a non-null rq.txs; the assert checks this only in builds without NDEBUG. Callers hold
// the returned shared_ptr while they use the transaction.
common::Result<std::shared_ptr<ds::Tx>> TxOf(const RequestScope& rq, int source_id, session::Session& session) {
  // Every handler that validates installs the transaction map.
  assert(rq.txs != nullptr);
  return ds::GetTx(rq, source_id, session);
}

// A button or item that may skip the validations, and what decides
// whether the session sees it.
struct SkipCandidate {
  std::string kind;  // "BUTTON" or "ITEM": the component kind of its scheme
  std::string id;
  std::optional<int64_t> auth_id;
  int32_t source_id = 0;
  condition::Condition condition;
};

// Whether the submit skips validations: a button or item of the page named
// by `request` that skips them and that the session, as the page was shown
// to it, sees (its scheme allows it and its display condition holds).
common::Result<bool> CheckSkipValidation(const RequestScope& rq, std::string_view page_id,
                                         const std::optional<std::string>& request, session::Session& session,
                                         StoredSession& stored, common::pg::Executor& xdb) {
  // A NULL name equals no static_id or item name in SQL, so the query could return nothing.
  if (!request) return false;
  // A page may have a button and an item of the same name, and the union keeps both; one visible
  // candidate is enough to skip.
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kSkipCandidates, {std::string(page_id), *request}));
  std::vector<SkipCandidate> candidates;
  candidates.reserve(rows.RowCount());
  for (const common::pg::Row& row : rows) {
    SkipCandidate c;
    ASSIGN_OR_RETURN(c.kind, common::pg::ScanText(row, 0));
    ASSIGN_OR_RETURN(c.id, common::pg::ScanText(row, 1));
    ASSIGN_OR_RETURN(c.auth_id, common::pg::ScanOptInt64(row, 2));
    ASSIGN_OR_RETURN(c.source_id, common::pg::ScanInt32(row, 3));
    ASSIGN_OR_RETURN(c.condition, condition::ScanCondition(row, 4));
    candidates.push_back(std::move(c));
  }
  for (const SkipCandidate& c : candidates) {
    ASSIGN_OR_RETURN(session::Session * shown_to, stored.Get());
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, c.auth_id, authriz::Component{c.id, c.kind}, *shown_to, xdb));
    // A refused candidate does not settle the question, as a later one of the same name may still
    // be visible.
    if (!answer.authorized) continue;
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, TxOf(rq, c.source_id, session));
    // Visibility reads the stored values, not the submitted ones. If a button's condition is that
    // P_SHOW is not null and P_SHOW arrives only with this submit, the condition is false and
    // nothing is skipped.
    ASSIGN_OR_RETURN(bool shown, c.condition.Check(rq, shown_to->Values(), *tx));
    if (shown) return true;
  }
  return false;
}

// The required items of the page that the session, as the page was shown
// to it, sees and that the submit left empty.
common::Result<std::vector<ValidationResult>> ValidateRequiredItems(const RequestScope& rq, session::Session& session,
                                                                    std::string_view page_id, StoredSession& stored,
                                                                    common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(session::Session * shown_to, stored.Get());
  // The item list is built for the stored session, while the emptiness test below reads the
  // current one. Swapping them would let a submit hide its own required items.
  ASSIGN_OR_RETURN(std::vector<item::Item> items, item::GetPageItems(rq, page_id, *shown_to, xdb));
  std::vector<ValidationResult> missing;
  for (const item::Item& it : items) {
    // A null required flag counts as false. Hidden items are passed over even when required, since
    // the user cannot fill them in.
    if (!it.required.value_or(false) || it.type == "HIDDEN") continue;
    std::string name = it.GetName();
    if (!session.Get(name).empty()) continue;
    const std::string label = it.label.value_or("");
    // Without a label the message falls back to the item name, so P_CODE with a null label gives
    // "P_CODE - заполните поле". The text must be built before name is moved into the result.
    std::string message = fmt::format("{} - заполните поле", label.empty() ? name : label);
    missing.push_back(ValidationResult{
        .name = std::move(name), .message = std::move(message), .column_id = "", .record_id = "", .region_id = ""});
  }
  return missing;
}

// Runs one grid validation through the data grid and appends its failing
// rows to `results`.
common::Status RunGridValidation(const RequestScope& rq, const GridValidation& validation, session::Session& session,
                                 common::pg::Executor& xdb, std::vector<ValidationResult>& results) {
  // Without a runtime, a plugin table or a grid function the validation counts as having found
  // nothing.
  const Plugins* plugins = rq.runtime == nullptr ? nullptr : rq.runtime->grid_validation.get();
  if (plugins == nullptr || !plugins->grid) return common::Ok();
  ASSIGN_OR_RETURN(std::vector<GridValidationError> failed, plugins->grid(rq, validation, session, xdb));
  // The scheme and condition travel inside the validation and are not checked here. Of the result,
  // name stays empty, and the grid's column_name becomes column_id.
  for (GridValidationError& e : failed) {
    results.push_back(ValidationResult{.name = "",
                                       .message = std::move(e.error_message),
                                       .column_id = std::move(e.column_name),
                                       .record_id = std::move(e.record_id),
                                       .region_id = std::move(e.region_id)});
  }
  return common::Ok();
}

// Runs one page validation: passed over when its scheme refuses the session
// or its condition is false.
common::Status RunPageValidation(const RequestScope& rq, const PageValidation& v, session::Session& session,
                                 common::pg::Executor& xdb, std::vector<ValidationResult>& results) {
  ASSIGN_OR_RETURN(authriz::Answer answer,
                   authriz::IsAuthorized(rq, v.auth_id, authriz::Component{v.id, kComponentKind}, session, xdb));
  // A refusal ends here, before a data-source transaction is requested or the condition is
  // evaluated.
  if (!answer.authorized) return common::Ok();
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, TxOf(rq, v.source_id, session));
  // Condition and validator read this one set of values, so both judge the same state.
  const validator::Values values = session.Values();
  ASSIGN_OR_RETURN(bool applies, v.condition.Check(rq, values, *tx));
  if (!applies) return common::Ok();
  // An error here means the validator could not decide and ends the call; a negative verdict is
  // r.passed being false and only adds a result.
  ASSIGN_OR_RETURN(validator::ValidateResult r, v.validator.Validate(rq, values, *tx));
  if (!r.passed) {
    results.push_back(ValidationResult{.name = v.element.value_or(""),
                                       .message = std::move(r.message),
                                       .column_id = "",
                                       .record_id = "",
                                       .region_id = ""});
  }
  return common::Ok();
}

// An empty list becomes success, so callers of the entry points never get a validation error
// without failures in it.
common::Status Outcome(std::vector<ValidationResult> results) {
  if (results.empty()) return common::Ok();
  return common::Err(MakeValidationErrors(std::move(results)));
}

}  // namespace

// Empty fields keep their separating blank, so a grid failure without a name starts "{ qty x QTY".
// Values are not escaped, which makes this text for reading, not for parsing.
std::string ValidationErrors::Error() const {
  std::string out = "[";
  for (size_t i = 0; i < results.size(); ++i) {
    const ValidationResult& r = results[i];
    if (i > 0) out += ' ';
    out += fmt::format("{{{} {} {} {} {}}}", r.name, r.message, r.column_id, r.record_id, r.region_id);
  }
  return out + "]";
}

common::Error MakeValidationErrors(std::vector<ValidationResult> results) {
  auto payload = std::make_shared<const ValidationErrors>(std::move(results));
  // The text is taken first because the next line moves payload away.
  std::string text = payload->Error();
  return common::Error::WithPayload(std::move(text), std::move(payload));
}

// Looks for the payload by type, so an error whose text merely resembles the list gives null. The
// result points into the error's payload and should not be kept longer than the error.
const ValidationErrors* FindValidationErrors(const common::Error& e) { return e.Find<ValidationErrors>(); }

// A second call replaces the earlier function. Nothing is locked here, so it must not run
// alongside requests.
void InstallGridValidate(Runtime& runtime, GridValidate grid) {
  if (!runtime.grid_validation) runtime.grid_validation = std::make_shared<Plugins>();
  runtime.grid_validation->grid = std::move(grid);
}

common::Status ValidatePage(const RequestScope& rq, std::string_view page_id, session::Session& session,
                            common::pg::Executor& xdb) {
  std::optional<std::string> request;
  // An empty name is treated like a missing one and reaches the query as NULL, which selects only
  // validations without a request name.
  if (std::string name = session.Get("REQUEST"); !name.empty()) request = std::move(name);

  StoredSession stored(rq, session, xdb);
  ASSIGN_OR_RETURN(bool skip, CheckSkipValidation(rq, page_id, request, session, stored, xdb));
  if (!skip) {
    ASSIGN_OR_RETURN(std::vector<ValidationResult> missing, ValidateRequiredItems(rq, session, page_id, stored, xdb));
    // Returning here keeps the page validations from running on values that are known to be
    // incomplete.
    if (!missing.empty()) return common::Err(MakeValidationErrors(std::move(missing)));
  }

  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kPageValidations, {std::string(page_id), request}));
  std::vector<PageValidation> validations;
  validations.reserve(rows.RowCount());
  // All rows are scanned before the first validation runs, so a row that cannot be read ends the
  // call before any validator query is made.
  for (const common::pg::Row& row : rows) {
    ASSIGN_OR_RETURN(PageValidation v, ScanPageValidation(row));
    validations.push_back(std::move(v));
  }

  std::vector<ValidationResult> results;
  for (const PageValidation& v : validations) {
    // Tested before the split by region, so always_execute governs grid validations as well as
    // plain ones.
    if (skip && !v.always_exec) continue;
    if (!v.region_id) {
      RETURN_IF_ERROR(RunPageValidation(rq, v, session, xdb, results));
      continue;
    }
    // The query does not return the sequence number, hence the 0; the order comes from this loop.
    const GridValidation grid{.id = v.id,
                              .region_id = *v.region_id,
                              .column_id = v.element,
                              .validator = v.validator,
                              .condition = v.condition,
                              .sequence = 0,
                              .condition_scope = v.condition_scope,
                              .auth_id = v.auth_id};
    RETURN_IF_ERROR(RunGridValidation(rq, grid, session, xdb, results));
  }
  return Outcome(std::move(results));
}

common::Status ValidateGrid(const RequestScope& rq, std::string_view region_id, session::Session& session,
                            common::pg::Executor& xdb) {
  // Selects by region alone: neither the request name nor always_execute narrows the list.
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kGridValidations, {std::string(region_id)}));
  std::vector<GridValidation> validations;
  validations.reserve(rows.RowCount());
  for (const common::pg::Row& row : rows) {
    ASSIGN_OR_RETURN(GridValidation g, ScanGridValidation(row));
    validations.push_back(std::move(g));
  }
  std::vector<ValidationResult> results;
  for (const GridValidation& g : validations) {
    RETURN_IF_ERROR(RunGridValidation(rq, g, session, xdb, results));
  }
  return Outcome(std::move(results));
}

}  // namespace muro::validation
