/*
 * Decides whether a session passes an authorization scheme, evaluating the scheme's condition as
 * seldom as its caching mode allows. IsAuthorized reads the scheme, builds a key from scheme and
 * component, and looks for a kept answer, in the request's own map or in the repository depending
 * on the mode. On a miss it opens the scheme's data source, runs the condition and keeps the
 * result in the place where it looked. Errors return before that last step, so a failed evaluation
 * leaves no answer behind.
 */
#include "muro/pkg/authriz/authriz.h"

#include <fmt/core.h>

#include <cassert>
#include <charconv>
#include <map>
#include <memory>
#include <vector>

#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/statements.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/request/meta.h"

namespace muro::authriz {
namespace {

// kSession and kComp share the repository table and differ in the key alone, while kPage uses the
// map that the request carries.
enum class Caching { kNever, kSession, kPage, kComp };

// Exact texts only: a mode in other letter case is never cached.
Caching CachingOf(const std::optional<std::string>& mode) {
  if (!mode) return Caching::kNever;
  if (*mode == kOncePerSession) return Caching::kSession;
  if (*mode == kOncePerPage) return Caching::kPage;
  if (*mode == kOncePerComp) return Caching::kComp;
  return Caching::kNever;
}

// One row of app.t_authorization_schemes.
struct Scheme {
  std::optional<std::string> code;
  std::vector<std::string> input;
  std::optional<std::string> err_msg;
  int source_id = 0;
  Caching caching = Caching::kNever;
  std::optional<std::string> schema_type;
};

// Columns are taken by position, so their order must match the select list of kReadScheme.
common::Result<Scheme> ReadScheme(const RequestScope& rq, int64_t id, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row,
                   MetaQueryRow(rq, xdb, kReadScheme, {std::to_string(id)}));
  Scheme s;
  s.code = row.Get(0);
  if (std::optional<std::string> input = row.Get(1)) {
    ASSIGN_OR_RETURN(common::pg::NullableTexts names, common::pg::ParseArray(*input));
    // A NULL element becomes an empty name instead of being dropped, so the names after it keep
    // their positions.
    for (auto& name : names) s.input.push_back(name.value_or(""));
  }
  s.err_msg = row.Get(2);
  std::optional<std::string> source = row.Get(3);
  if (!source) return common::Errf("authorization scheme {} has no data source", id);
  auto [end, ec] = std::from_chars(source->data(), source->data() + source->size(), s.source_id);
  // from_chars stops at the first character that is no digit without reporting an error: "7x"
  // gives 7 with the end one short of the text. The comparison of the ends is what refuses it.
  if (ec != std::errc() || end != source->data() + source->size()) {
    return common::Errf("authorization scheme {}: invalid data source id \"{}\"", id, *source);
  }
  s.caching = CachingOf(row.Get(4));
  s.schema_type = row.Get(5);
  return s;
}

// The answers the session keeps in the repository, by cache key.
common::Result<std::map<std::string, bool>> LoadSessionAnswers(const RequestScope& rq,
                                                                const session::Session& session,
                                                                common::pg::Executor& xdb) {
  common::pg::Param id;
  // A session without an id leaves the parameter NULL. In SQL an equality with NULL matches no
  // row, so the answers are then empty.
  if (session.id) id = std::to_string(*session.id);
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   xdb.Query(rq.ctx, kLoadSessionAnswers, {id}));
  std::map<std::string, bool> answers;
  // PostgreSQL writes true as "t" in text form. Other values, NULL among them, count as a no.
  for (const common::pg::Row& row : rows) answers[row.Get(0).value_or("")] = row.Get(1) == "t";
  return answers;
}

// concat in kLoadSessionAnswers skips NULL, so an empty part stored as NULL still gives the key
// built in memory: scheme 12 with kind "BUTTON" and an empty id is "12BUTTON" on both sides.
common::pg::Param NullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

common::Result<Answer> IsAuthorized(const RequestScope& rq, std::optional<int64_t> scheme_id,
                                    const std::optional<Component>& component, session::Session& session,
                                    common::pg::Executor& xdb) {
  if (!scheme_id) return Answer{true, std::nullopt};
  // Read on every call that names a scheme, even when an answer is already kept, because the
  // caching mode and the message come from this row.
  ASSIGN_OR_RETURN(Scheme scheme, ReadScheme(rq, *scheme_id, xdb));

  // Session-wide answers, and per-component answers asked without a
  // component, are kept under the stand-ins "g" and "0".
  std::string kind = "g";
  std::string id = "0";
  // In the other modes the component is ignored, so a page or session answer given for one
  // component serves the rest as well.
  if (scheme.caching == Caching::kComp && component) {
    kind = component->kind;
    id = component->id;
  }
  // Must be put together exactly as concat does it in kLoadSessionAnswers. Scheme 12 gives
  // "12REGION7" for region 7 under ONCE_PER_COMP, and "12g0" without a component.
  const std::string key = fmt::format("{}{}{}", *scheme_id, kind, id);

  std::map<std::string, bool> stored;
  switch (scheme.caching) {
    case Caching::kNever:
      break;
    case Caching::kPage:
      // Every handler of a page request installs the page cache.
      assert(rq.authz != nullptr);
      // Builds with NDEBUG drop the assert, and there this check turns a missing map into an error
      // instead of a null dereference.
      if (rq.authz == nullptr) return common::Err("the request carries no authorization page cache");
      if (auto it = rq.authz->find(key); it != rq.authz->end()) return Answer{it->second, scheme.err_msg};
      break;
    case Caching::kSession:
    case Caching::kComp: {
      ASSIGN_OR_RETURN(stored, LoadSessionAnswers(rq, session, xdb));
      if (auto it = stored.find(key); it != stored.end()) return Answer{it->second, scheme.err_msg};
      break;
    }
  }

  assert(rq.txs != nullptr);
  // Reached on a miss only, so a kept answer does not open the data source.
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, scheme.source_id, session));
  condition::Condition cond;
  cond.type = scheme.schema_type;
  cond.first = scheme.code;
  cond.first_input = scheme.input;
  ASSIGN_OR_RETURN(bool authorized, cond.Check(rq, session.Values(), *tx));

  switch (scheme.caching) {
    case Caching::kNever:
      break;
    case Caching::kPage:
      (*rq.authz)[key] = authorized;
      break;
    case Caching::kSession:
    case Caching::kComp: {
      common::pg::Param session_id;
      if (session.id) session_id = std::to_string(*session.id);
      // If the answer cannot be stored, the call fails with that error and the evaluated answer is
      // not returned.
      RETURN_IF_ERROR(xdb.Exec(rq.ctx, kStoreAnswer,
                               {session_id, std::to_string(*scheme_id), authorized ? "true" : "false",
                                NullIfEmpty(kind), NullIfEmpty(id)}));
      break;
    }
  }
  return Answer{authorized, scheme.err_msg};
}

}  // namespace muro::authriz
