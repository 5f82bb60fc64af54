/*
 * A typical change runs in three steps: check the arguments, get the session's copy through
 * WorkingCopy, then write to that copy's id and finish with MakeCurrent. Argument checks come
 * first, so a bad value is refused before a copy is asked for. SetTemplate instead checks the
 * offered template and the region's save settings before it branches on the operation, and
 * DeleteCondition starts from the current report because it is given no template id. The first
 * failing statement ends a method, and the writes before it are left to the caller's transaction,
 * since none is opened here.
 */
#include "muro/pkg/region/report/actions.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/core.h>

#include "common/json/value.h"
#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "common/pg/scan.h"
#include "common/strings/strings.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/region/report/settings.h"
#include "muro/pkg/region/report/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::report {
namespace {

using JValue = common::json::Value;
using common::pg::Param;

// Ids are bound as decimal text; a session without an id binds SQL NULL, not an empty text.
Param SessionId(const session::Session& s) { return s.id ? Param(std::to_string(*s.id)) : std::nullopt; }
// A missing user becomes an empty text here but SQL NULL in UserOrNull. The sort, offset and
// column updates bind this form and the template saves bind the other, so the two are not
// interchangeable.
std::string UserName(const session::Session& s) { return s.user_name.value_or(""); }
Param UserOrNull(const session::Session& s) { return s.user_name ? Param(*s.user_name) : std::nullopt; }

// The template `template_id` when it is one the template list offers the
// session's user for this region.
common::Result<Template> OfferedTemplate(const RequestScope& rq, std::string_view template_id,
                                         const session::Session& session, common::pg::Executor& xdb,
                                         std::string_view region_id) {
  // A missing id, a malformed id and a template of someone else all end in this one message, so
  // the answer does not tell them apart.
  auto refused = [&] {
    return common::Errf("Template {} is not a template of this report for this user", template_id);
  };
  auto t = GetTemplate(rq, template_id, xdb);
  if (!t) {
    if (t.error().Is(common::pg::NoRows())) return refused();
    // A text that is no uuid is no template either.
    if (t.error().text().find("invalid input syntax for type uuid") != std::string::npos) return refused();
    // Other failures, such as a lost connection, stay repository errors and are not reported as a
    // refusal.
    return common::Err(t.error());
  }
  // The region must match and the row must not be a session's copy; then being a default, being
  // public or belonging to the user is enough. Unset flags count as false, so a template with
  // neither flag is public. A private non-default template of ANN is refused to BOB, and also to a
  // session without a user name.
  const bool offered = t->region_id == region_id && !t->session_id &&
                       (t->is_default.value_or(false) || !t->is_private.value_or(false) ||
                        (t->app_user && session.user_name && *t->app_user == *session.user_name));
  if (!offered) return refused();
  return *std::move(t);
}

// Runs as the last write of a change, so a failed update leaves before the session is pointed at
// the copy.
common::Status MakeCurrent(const RequestScope& rq, const session::Session& session, common::pg::Executor& xdb,
                           std::string_view region_id, const Template& w) {
  RETURN_IF_ERROR(xdb.Exec(rq.ctx, kSetCurrentReport, {SessionId(session), std::string(region_id), w.id}));
  return common::Ok();
}

// The session's working copy of an offered template.
common::Result<Template> WorkingCopy(const RequestScope& rq, std::string_view template_id,
                                     const session::Session& session, common::pg::Executor& xdb,
                                     std::string_view region_id) {
  // Only the outcome of the check is used and the template is dropped. It must come before
  // GetDerivedTemplate, which may make a copy, so that a refused id never gets one.
  RETURN_IF_ERROR(OfferedTemplate(rq, template_id, session, xdb, region_id));
  return GetDerivedTemplate(rq, template_id, session, xdb, region_id);
}

// Case is ignored for the test only: "Desc" passes and SetSort then binds it as typed.
bool KnownOrder(std::string_view order) {
  const std::string lower = common::strings::AsciiLower(order);
  return lower.empty() || lower == "asc" || lower == "desc";
}

// An integer of 0 or more: a JSON integer or a text of decimal digits.
std::optional<int64_t> Offset(const JValue& v) {
  std::optional<int64_t> n = v.GetInt();
  if (const std::string* s = v.GetString()) {
    int64_t parsed = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), parsed);
    // The whole text must be consumed: "20" gives 20, while "20px" stops after two characters and
    // is refused. An empty text and one too large for 64 bits fail as well. "-1" does parse, and
    // is left to the range check below.
    if (!s->empty() && ec == std::errc() && end == s->data() + s->size()) n = parsed;
  }
  // 2147483647 is the largest offset accepted; 2147483648 fits the 64-bit variable but is refused.
  if (!n || *n < 0 || *n > INT32_MAX) return std::nullopt;
  return n;
}

// A condition's first value as stored: a text as it is, an integral number
// in decimal digits, another number as JSON writes it, null as null.
common::Result<Param> StoredValue(const JValue& v) {
  if (v.is_null()) return Param();
  if (const std::string* s = v.GetString()) return Param(*s);
  // Tried before the general number test, so 5 is stored as "5" and only a number that GetInt
  // declines, such as 2.5, reaches the JSON encoder.
  if (std::optional<int64_t> n = v.GetInt()) return Param(std::to_string(*n));
  if (v.GetNumber()) return Param(common::json::Encode(v).value_or(""));
  // Booleans, arrays and objects end here.
  return common::Err("Condition value must be a text, a number or null");
}

// The match is exact, so "filter" is refused. BuildCondition turns these same four kinds into SQL,
// so a kind added here needs a branch there too.
bool KnownKind(std::string_view kind) {
  return kind == "FILTER" || kind == "SEARCH" || kind == "QUICK_SEARCH" || kind == "HIGHLIGHT";
}

Param Opt(const std::optional<std::string>& s) { return s ? Param(*s) : std::nullopt; }
Param OptInt(const std::optional<int32_t>& n) { return n ? Param(std::to_string(*n)) : std::nullopt; }
// An unset flag stays NULL and is not turned into "false", as with the two helpers above, which
// also keep absent apart from a value.
Param OptBool(const std::optional<bool>& b) { return b ? Param(*b ? "true" : "false") : std::nullopt; }

}  // namespace

// Writes nothing to the template: the session is pointed at its own copy, so later changes have a
// row they may alter.
common::Status Actions::ChangeTemplate(const RequestScope& rq, std::string_view template_id,
                                       session::Session& session, common::pg::Executor& xdb,
                                       std::string_view region_id) {
  ASSIGN_OR_RETURN(Template w, WorkingCopy(rq, template_id, session, xdb, region_id));
  return MakeCurrent(rq, session, xdb, region_id, w);
}

common::Status Actions::SetSort(const RequestScope& rq, std::string_view template_id, session::Session& session,
                                common::pg::Executor& xdb, std::string_view region_id,
                                const action::ReportCondition& c) {
  Param order;
  if (const std::string* s = c.value1.GetString()) {
    order = *s;
  } else if (!c.value1.is_null()) {
    // A number or boolean cannot be a sort order, so it is replaced by a text that KnownOrder
    // refuses. JSON null leaves the order unset, which skips the check and binds NULL.
    order = "?";
  }
  if (order && !KnownOrder(*order)) return common::Err("Sort order must be ASC or DESC");
  ASSIGN_OR_RETURN(Template w, WorkingCopy(rq, template_id, session, xdb, region_id));
  RETURN_IF_ERROR(xdb.Exec(rq.ctx, kSetSort, {Opt(c.column), order, UserName(session), w.id}));
  return MakeCurrent(rq, session, xdb, region_id, w);
}

common::Status Actions::Paginate(const RequestScope& rq, std::string_view template_id, session::Session& session,
                                 common::pg::Executor& xdb, std::string_view region_id,
                                 const action::ReportCondition& c) {
  std::optional<int64_t> offset = Offset(c.value1);
  if (!offset) return common::Err("Offset must be an integer of 0 or more");
  ASSIGN_OR_RETURN(Template w, WorkingCopy(rq, template_id, session, xdb, region_id));
  // The offset is written back from the parsed number, so a text "007" is stored as "7".
  RETURN_IF_ERROR(xdb.Exec(rq.ctx, kPaginate, {std::to_string(*offset), UserName(session), w.id}));
  return MakeCurrent(rq, session, xdb, region_id, w);
}

common::Status Actions::SetColumns(const RequestScope& rq, std::string_view template_id,
                                   const std::vector<std::string>& columns, session::Session& session,
                                   std::string_view region_id, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(Template w, WorkingCopy(rq, template_id, session, xdb, region_id));
  // The names travel as one bind, an array literal in the order given. The element type allows
  // nulls, but none can arise from a vector of strings.
  common::pg::NullableTexts names(columns.begin(), columns.end());
  RETURN_IF_ERROR(xdb.Exec(rq.ctx, kSetColumns, {common::pg::ArrayLiteral(names), UserName(session), w.id}));
  return MakeCurrent(rq, session, xdb, region_id, w);
}

common::Status Actions::SetCondition(const RequestScope& rq, std::string_view template_id,
                                     session::Session& session, common::pg::Executor& xdb,
                                     std::string_view region_id, const action::ReportCondition& c) {
  const std::string& op = c.operation;
  // Only the exact letters pass, so the later code can treat whatever is not "D" or "I" as an
  // update.
  if (op != "D" && op != "I" && op != "U") return common::Err("Unsuported operation");
  if (!KnownKind(c.action)) return common::Errf("Unknown report action {}", c.action);
  // Converted for a delete too, so a "D" that carries a boolean is refused even though the delete
  // binds only the uid.
  ASSIGN_OR_RETURN(Param value1, StoredValue(c.value1));
  ASSIGN_OR_RETURN(Template w, WorkingCopy(rq, template_id, session, xdb, region_id));
  // A filter or search changes which rows there are, so an old offset may lie past the end: offset
  // 40 over 12 remaining rows would show an empty page. A highlight leaves the rows as they are.
  // The reset is by session and region, not by this copy's id alone.
  if (c.action != "HIGHLIGHT") {
    RETURN_IF_ERROR(xdb.Exec(rq.ctx, kResetOffsets, {SessionId(session), std::string(region_id)}));
  }
  if (op == "D") {
    RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteCondition, {std::string(region_id), w.id, c.uid}));
  } else {
    // Create and update share this list of 13 binds, so both statements must number their
    // parameters in this order. Only the second differs: the region id for a new condition, the
    // condition's uid for an existing one. The field c.op is separate from the local op, which
    // holds the operation.
    std::vector<Param> args = {w.id,
                               op == "I" ? std::string(region_id) : c.uid,
                               c.action,
                               Opt(c.column),
                               c.op,
                               value1,
                               Opt(c.value2),
                               Opt(c.hl_type),
                               Opt(c.bg_color),
                               Opt(c.font_color),
                               OptInt(c.sequence),
                               c.name,
                               OptBool(c.active)};
    RETURN_IF_ERROR(xdb.Exec(rq.ctx, op == "I" ? kCreateCondition : kUpdateCondition, args));
  }
  return MakeCurrent(rq, session, xdb, region_id, w);
}

// Here f is the offered template and w the session's copy derived from it. All rights are settled
// before the branches, so a refused operation writes nothing. The name is used by "I" alone.
common::Status Actions::SetTemplate(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                    std::string_view region_id, std::string_view template_id,
                                    std::string_view name, bool is_public, std::string_view operation) {
  ASSIGN_OR_RETURN(Template f, OfferedTemplate(rq, template_id, session, xdb, region_id));
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kSaveSettings, {std::string(region_id)}));
  // The three settings are read by position, so the select list of kSaveSettings must keep this
  // order. An unset permission counts as no.
  ASSIGN_OR_RETURN(std::optional<bool> may_save, common::pg::ScanOptBool(row, 0));
  ASSIGN_OR_RETURN(std::optional<bool> may_save_public, common::pg::ScanOptBool(row, 1));
  ASSIGN_OR_RETURN(std::optional<int64_t> public_scheme, common::pg::ScanOptInt64(row, 2));

  const bool f_private = f.is_private.value_or(false);
  // A delete is judged by the template's own flag as well as by the request: deleting a public
  // template needs the public right even when is_public is false.
  if (is_public || (operation == "D" && !f_private)) {
    if (!may_save_public.value_or(false)) return common::Err("Saving public template is prohibited");
    // Without a scheme the setting above is enough; with one, the user must pass it as well.
    if (public_scheme) {
      ASSIGN_OR_RETURN(authriz::Answer a,
                       authriz::IsAuthorized(rq, public_scheme,
                                             authriz::Component{std::string(region_id), "REPORT_PB_TMP"}, session, xdb));
      if (!a.authorized) return common::Err("You don't have permission to save public template");
    }
  }
  // A reset is exempt because it only drops the session's own copy.
  if (!may_save.value_or(false) && operation != "R") {
    return common::Err("You don't have permission to edit templates");
  }

  if (operation == "D") {
    // Removes the offered template itself and returns without choosing another current report.
    RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteSavedReport, {std::string(template_id)}));
    return common::Ok();
  }
  if (operation == "I") {
    ASSIGN_OR_RETURN(Template w, GetDerivedTemplate(rq, template_id, session, xdb, region_id));
    // A private template "Q1" saved privately as "Q1" is overwritten. Saved as public, or under
    // another name, it becomes a new template, and so does any save made from a default.
    const bool overwrite = !f.is_default.value_or(false) && f_private == !is_public && f.name && *f.name == name;
    if (overwrite) {
      const Param base = w.base_id;
      // The template's old conditions must go before the copy's are moved in; in the reverse order
      // this delete would remove the moved ones too.
      RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteTemplateConditions, {base}));
      RETURN_IF_ERROR(xdb.Exec(rq.ctx, kMoveConditions, {base, w.id}));
      common::pg::NullableTexts columns(w.columns.begin(), w.columns.end());
      RETURN_IF_ERROR(xdb.Exec(rq.ctx, kOverwriteTemplate,
                               {w.sort_column, w.sort_order, UserOrNull(session), common::pg::ArrayLiteral(columns),
                                base}));
      // The copy is dropped only after its conditions, sort and columns have reached the template.
      // The call below then derives a new copy, because w no longer exists.
      RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteSavedReport, {w.id}));
      ASSIGN_OR_RETURN(Template w2, GetDerivedTemplate(rq, template_id, session, xdb, w.region_id));
      return MakeCurrent(rq, session, xdb, w2.region_id, w2);
    }
    // The second bind has the opposite sense of is_public: "true" stands for private. The copy
    // itself becomes the template under its own id, which is why the next copy is derived from
    // w.id and not from template_id.
    RETURN_IF_ERROR(xdb.Exec(rq.ctx, kSaveAsTemplate,
                             {std::string(name), is_public ? "false" : "true", UserOrNull(session), w.id}));
    ASSIGN_OR_RETURN(Template w2, GetDerivedTemplate(rq, w.id.value_or(""), session, xdb, region_id));
    return MakeCurrent(rq, session, xdb, region_id, w2);
  }
  if (operation == "R") {
    ASSIGN_OR_RETURN(Template current, GetCurrentTemplate(rq, session.id, xdb, region_id));
    // The session is still on the template itself, so there is no changed copy to throw away.
    if (current.id == template_id) return common::Ok();
    ASSIGN_OR_RETURN(Template w, GetDerivedTemplate(rq, template_id, session, xdb, region_id));
    // The first call finds the id of the copy to delete, and the second derives an unchanged one
    // from the template.
    RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteSavedReport, {w.id}));
    ASSIGN_OR_RETURN(Template w2, GetDerivedTemplate(rq, template_id, session, xdb, region_id));
    return MakeCurrent(rq, session, xdb, region_id, w2);
  }
  return common::Ok();
}

// The template comes from the session's current report and not from the browser, so
// OfferedTemplate is not asked.
common::Status Actions::DeleteCondition(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                                        std::string_view region_id, std::string_view uid) {
  ASSIGN_OR_RETURN(Template current, GetCurrentTemplate(rq, session.id, xdb, region_id));
  // The current report is this session's working copy, or a template the
  // session has not changed yet.
  std::string base = current.id.value_or("");
  // GetDerivedTemplate wants the template's id, not the copy's. If the current report is copy 9
  // made from template 4, base becomes "4"; if it is template 4 itself, base is already "4".
  if (current.session_id && current.base_id) base = *current.base_id;
  ASSIGN_OR_RETURN(Template w, GetDerivedTemplate(rq, base, session, xdb, region_id));
  RETURN_IF_ERROR(xdb.Exec(rq.ctx, kDeleteCondition, {std::string(region_id), w.id, std::string(uid)}));
  return MakeCurrent(rq, session, xdb, region_id, w);
}

}  // namespace muro::region::report
