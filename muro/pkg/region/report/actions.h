// The changes a user makes to an interactive report (action REPORT_ACTION)
// and the removal of a shown condition (action DELETE_TA), plugged into the
// server's actions at start-up:
//
//   action::InstallReportActions(runtime, std::make_shared<report::Actions>());
//
// Every change goes to the session's own working copy of the template the
// user works on (made on the first change), which then becomes the
// session's current report; only SetTemplate turns a working copy into a
// template, or deletes or resets one. Before anything else, the template
// named by the browser must be one that the template list offers this user
// (a default, a public or the user's own private template of the region);
// otherwise "Template ID is not a template of this report for this user".
//
// Values from the browser are checked before anything is written: a sort
// order is empty, ASC or DESC (any case); an offset is an integer of 0 or
// more; a condition's kind is FILTER, SEARCH, QUICK_SEARCH or HIGHLIGHT and
// its first value a text, a number or null; every value goes in as a bind.
// Repository errors come back unchanged; the request then rolls back.
//
// Thread-safety: no state; safe for concurrent requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/action/action.h"

namespace muro::region::report {

class Actions final : public action::ReportActions {
 public:
  common::Status SetSort(const RequestScope& rq, std::string_view template_id, session::Session& session,
                         common::pg::Executor& xdb, std::string_view region_id,
                         const action::ReportCondition& c) override;
  common::Status Paginate(const RequestScope& rq, std::string_view template_id, session::Session& session,
                          common::pg::Executor& xdb, std::string_view region_id,
                          const action::ReportCondition& c) override;
  common::Status SetColumns(const RequestScope& rq, std::string_view template_id,
                            const std::vector<std::string>& columns, session::Session& session,
                            std::string_view region_id, common::pg::Executor& xdb) override;
  // "I" adds, "U" rewrites, "D" deletes a condition of the working copy;
  // anything else fails with "Unsuported operation". Offsets go back to the
  // first row unless the condition is a highlight.
  common::Status SetCondition(const RequestScope& rq, std::string_view template_id, session::Session& session,
                              common::pg::Executor& xdb, std::string_view region_id,
                              const action::ReportCondition& c) override;
  // "D" deletes the template, "I" saves the working copy over it (same
  // name and kind, never over a default) or as a new template, "R" throws
  // the working copy away; another operation does nothing. The messages:
  // "Saving public template is prohibited", "You don't have permission to
  // save public template", "You don't have permission to edit templates".
  common::Status SetTemplate(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                             std::string_view region_id, std::string_view template_id, std::string_view name,
                             bool is_public, std::string_view operation) override;
  common::Status ChangeTemplate(const RequestScope& rq, std::string_view template_id, session::Session& session,
                                common::pg::Executor& xdb, std::string_view region_id) override;
  // Removes the condition `uid` (its own id or the id of the template
  // condition it was copied from) from this session's working copy of the
  // current template, made when there is none.
  common::Status DeleteCondition(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                 std::string_view region_id, std::string_view uid) override;
};

}  // namespace muro::region::report
