/*
 * Runs the REST calls configured for a page: it builds an HTTP request from session values, sends
 * it and stores parts of the answer. GetRestCalls turns each metadata row into a RestProc, which
 * the caller then runs through Perform. Perform checks authorization and condition, builds URL,
 * query, body and headers, sends the request and hands the answer to MapAnswer. SQL used for the
 * condition, the body or the answer runs in the data source's transaction, which is committed at
 * the end if the row asks for it. SubstituteUrl and GetJmesValue do the text work: item values
 * into the URL, and JSON results into strings.
 */
#include "muro/pkg/process/rest/rest.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "common/http/url.h"
#include "common/jmespath/jmespath.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/process/rest/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::process::rest {
namespace {

using common::datasource::Bind;
using common::datasource::Text;

constexpr const char* kComponentKind = "PROCESS";

// One entry of the JSON lists of a REST call.
struct KeyValue {
  // The target name: a query parameter, form field, header or session item. Lists that feed SQL
  // arguments go by position and do not read it.
  std::string key;
  std::string type;
  std::string value;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("key", &KeyValue::key),
      common::json::Field("type", &KeyValue::type),
      common::json::Field("value", &KeyValue::value),
  };
};

// A list stored as JSON; absent (SQL NULL) decodes as an empty document,
// which is an error like any other invalid text.
common::Result<std::vector<KeyValue>> DecodeList(const std::optional<std::string>& raw) {
  std::vector<KeyValue> out;
  RETURN_IF_ERROR(common::json::Decode(raw.value_or(""), out));
  return out;
}

// `type` "ITEM": the session value named by `value` (empty when missing);
// any other type: `value` itself.
std::string EntryValue(const KeyValue& e, const session::Session& session) {
  return e.type == "ITEM" ? session.Get(e.value) : e.value;
}

// Session values that become SQL arguments pass through here, so the SQL sees NULL for an item
// that is empty or missing.
Text NullIfEmpty(std::string v) {
  if (v.empty()) return std::nullopt;
  return v;
}

// Upper-case letters only, so an ordinary lower-case parameter such as "&page.x=1" in a URL is not
// taken for an item reference.
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// One configured call, filled from a metadata row by GetRestCalls. List fields held as text are
// decoded when the call runs, so invalid JSON in one of them fails that call and not the loading
// of the page's calls.
class RestProc final : public Process {
 public:
  std::string id;
  std::optional<std::string> name;
  std::string url;
  std::string method;
  std::optional<std::string> headers;
  std::optional<std::string> query_pars;
  std::string payload_type;
  std::optional<std::string> payload_pars;
  std::optional<std::string> payload_code;
  // Item names for $1, $2 and so on of the payload query. The answer's arguments come from
  // `resp_input` instead, a JSON list whose entries can also take the body or parts of it.
  std::vector<std::string> payload_input;
  std::string resp_type;
  std::optional<std::string> resp_pars;
  std::optional<std::string> resp_code;
  std::optional<std::string> resp_input;
  std::vector<std::string> resp_output;
  std::optional<bool> commit;
  std::optional<bool> accept_modal;
  std::optional<std::string> success_msg;
  std::optional<std::string> error_msg;
  int sequence = 0;
  int source_id = 0;
  condition::Condition condition;
  std::optional<int64_t> auth_id;
  std::vector<std::string> modal_ret_items;
  common::httpclient::Options options;

  int GetSequence() const override { return sequence; }

  // An empty optional means the call was held back by authorization or condition. That differs
  // from a result with an empty message, which means the call was made.
  common::Result<std::optional<ProcResult>> Perform(const RequestScope& rq, session::Session& session,
                                                    common::pg::Executor& xdb) override {
    // Comes first because the condition is checked in this transaction, so one is obtained even
    // for a call that is then refused.
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, source_id, session));
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, auth_id, authriz::Component{id, kComponentKind}, session, xdb));
    if (!answer.authorized) return std::optional<ProcResult>();
    ASSIGN_OR_RETURN(bool holds, condition.Check(rq, session.Values(), *tx));
    if (!holds) return std::optional<ProcResult>();

    // Item values go in, escaped, before the URL is parsed, so that the parser sees the final
    // text.
    ASSIGN_OR_RETURN(std::string substituted, SubstituteUrl(url, session));
    ASSIGN_OR_RETURN(common::httpclient::Url target, common::httpclient::ParseUrl(substituted));
    if (query_pars) {
      ASSIGN_OR_RETURN(std::vector<KeyValue> pars, DecodeList(query_pars));
      // Starts from the query written in the URL, so the configured parameters are added to it and
      // do not replace it.
      common::http::Values q = common::http::ParseQuery(target.raw_query);
      for (const KeyValue& e : pars) q.Add(e.key, EntryValue(e, session));
      target.raw_query = q.Encode();
    }

    common::httpclient::Request req;
    req.method = method;
    req.url = target.String();
    // A payload query or list that fails ends the call here, before anything has been sent.
    ASSIGN_OR_RETURN(req.body, Body(rq, *tx, session));
    if (headers) {
      ASSIGN_OR_RETURN(std::vector<KeyValue> list, DecodeList(headers));
      for (const KeyValue& e : list) {
        req.AddHeader(common::httpclient::CanonicalHeaderKey(e.key), EntryValue(e, session));
      }
    }

    ASSIGN_OR_RETURN(common::httpclient::Response resp, common::httpclient::Client(options).Do(rq.ctx, req));
    // Any status but 200 is an error, 201 and 204 included. The answer is then not mapped and
    // nothing is committed here.
    if (resp.status != 200) return common::Errf("HTTP error: HTTP {}: {}", resp.status, resp.status_text);
    RETURN_IF_ERROR(MapAnswer(rq, *tx, session, resp.body));

    // Comes after the mapping so that rows written by the answer's SQL are part of the commit.
    // NULL counts as false.
    if (commit.value_or(false)) {
      RETURN_IF_ERROR(ds::CommitAndGoOn(rq.ctx, *rq.txs, source_id, session));
    }
    return std::optional<ProcResult>(
        ProcResult{success_msg.value_or(""), accept_modal.value_or(false), modal_ret_items});
  }

 private:
  // Gives std::nullopt for a request without a body, which is kept apart from an empty body.
  common::Result<std::optional<std::string>> Body(const RequestScope& rq, ds::Tx& tx,
                                                  const session::Session& session) const {
    if (payload_type == "SQL") {
      std::vector<Bind> binds;
      for (const std::string& item : payload_input) binds.push_back(Bind::In(NullIfEmpty(session.Get(item))));
      ASSIGN_OR_RETURN(common::datasource::Rows rows, tx.Query(rq.ctx, payload_code.value_or(""), binds));
      std::string body;
      for (const auto& row : rows.rows) {
        // Rows whose first column is NULL are skipped, and each remaining row overwrites the one
        // before. Rows "a", NULL, "b" give "b"; no rows give an empty body.
        if (row.empty() || !row[0]) continue;
        body = utils::ToString(row[0], rows.type_names.empty() ? std::string_view() : rows.type_names[0]);
      }
      return std::optional<std::string>(std::move(body));
    }
    if (payload_type == "STATIC") return std::optional<std::string>(payload_code.value_or(""));
    if (payload_type == "FORM_ENCODED") {
      ASSIGN_OR_RETURN(std::vector<KeyValue> pars, DecodeList(payload_pars));
      common::http::Values form;
      for (const KeyValue& e : pars) form.Add(e.key, EntryValue(e, session));
      return std::optional<std::string>(form.Encode());
    }
    return std::optional<std::string>();
  }

  // Stores the answer as `resp_type` says: "SQL" hands it to a query, "VALUES" writes session
  // items directly, and any other type ignores the body.
  common::Status MapAnswer(const RequestScope& rq, ds::Tx& tx, session::Session& session,
                           const std::string& body) const {
    if (resp_type == "SQL") {
      ASSIGN_OR_RETURN(std::vector<KeyValue> inputs, DecodeList(resp_input));
      // Parsed only if some entry needs it, so an answer that is not JSON can still be passed on
      // whole through "BODY".
      std::optional<common::json::Value> doc;
      for (const KeyValue& e : inputs) {
        if (e.type != "JMES") continue;
        ASSIGN_OR_RETURN(doc, common::json::Parse(body));
        break;
      }
      std::vector<Text> args;
      // Arguments take their position from the list: BODY, JMES, ITEM fills $1, $2, $3. An entry
      // of another type adds no argument, so those after it move up one place.
      for (const KeyValue& e : inputs) {
        if (e.type == "BODY") {
          args.emplace_back(body);
        } else if (e.type == "ITEM") {
          args.push_back(NullIfEmpty(session.Get(e.value)));
        } else if (e.type == "JMES") {
          // `doc` is set here, because the loop above parsed the body as soon as it met the first
          // entry of this type.
          ASSIGN_OR_RETURN(std::string v, GetJmesValue(*doc, e.value));
          args.emplace_back(std::move(v));
        } else if (e.type == "STATIC") {
          args.emplace_back(e.value);
        }
      }
      common::Status st =
          ds::ExecuteProcessQuery(rq.ctx, tx.sql(), session, resp_code.value_or(""), args, resp_output);
      if (!st) {
        // Only what a PostgreSQL server raised gives way to the developer's
        // message.
        if (st.error().pg() != nullptr && error_msg) return common::Err(common::Error::New(*error_msg));
        return st;
      }
      return common::Ok();
    }
    if (resp_type == "VALUES") {
      // Parsed before the list is looked at, so the body must be valid JSON even when the entries
      // are all fixed values.
      ASSIGN_OR_RETURN(common::json::Value doc, common::json::Parse(body));
      ASSIGN_OR_RETURN(std::vector<KeyValue> pars, DecodeList(resp_pars));
      for (const KeyValue& e : pars) {
        if (e.type == "JMES") {
          ASSIGN_OR_RETURN(std::string v, GetJmesValue(doc, e.value));
          // Takes effect at once: if a later expression fails, the items stored before it remain
          // in the session.
          session.Put(e.key, std::move(v));
        } else {
          session.Put(e.key, e.value);
        }
      }
    }
    return common::Ok();
  }
};

}  // namespace

// Replaces each "&NAME." by the escaped session value and drops the closing dot. With ID set to 7,
// "/a/&ID./b?n=&ID." becomes "/a/7/b?n=7".
common::Result<std::string> SubstituteUrl(std::string_view url, const session::Session& session) {
  std::string out;
  bool in_query = false;
  size_t segment = 0;  // where the current path segment starts in `out`
  std::string_view segment_item;  // the last item substituted into it
  // A value that makes a whole segment "." or ".." would have the client
  // drop segments of the developer's path, taking the call's headers and
  // credentials to another resource of the host.
  auto check_segment = [&]() -> common::Status {
    std::string_view text = std::string_view(out).substr(segment);
    // Looks at the finished segment, not the value alone: "." followed by an item whose value is
    // "." also gives "..". Dots the developer wrote without an item pass.
    if (!segment_item.empty() && (text == "." || text == "..")) {
      return common::Errf("the value of {} makes the path segment \"{}\" of the URL", segment_item, text);
    }
    return common::Ok();
  };
  size_t i = 0;
  while (i < url.size()) {
    char c = url[i];
    if (!in_query && (c == '?' || c == '#' || c == '/')) {
      RETURN_IF_ERROR(check_segment());
      // One past the delimiter, which is appended to `out` further down in this same pass, so the
      // position is valid by the next check.
      segment = out.size() + 1;
      segment_item = {};
    }
    // Never reset: everything after the first "?" or "#" gets query escaping and no segment check.
    if (c == '?' || c == '#') in_query = true;
    if (c == '&') {
      size_t j = i + 1;
      while (j < url.size() && IsNameChar(url[j])) ++j;
      // Needs at least one name character and a closing dot; otherwise the "&" is copied as it
      // stands. In "?a=1&B=2" the name ends at "=", so nothing is replaced.
      if (j > i + 1 && j < url.size() && url[j] == '.') {
        std::string_view name = url.substr(i + 1, j - i - 1);
        std::string value = session.Get(std::string(name));
        out += in_query ? common::http::QueryEscape(value) : common::http::PathSegmentEscape(value);
        if (!in_query) segment_item = name;
        // Continues behind the dot in `url`. The inserted value is not scanned, so an "&X." inside
        // it is not expanded.
        i = j + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  // The last segment has no delimiter after it to trigger the check. If a query began, its "?" or
  // "#" already did.
  if (!in_query) RETURN_IF_ERROR(check_segment());
  return out;
}

// Turns the result of a JMESPath search into text: scalars as plain text without quotes, objects
// and arrays as JSON.
common::Result<std::string> GetJmesValue(const common::json::Value& doc, std::string_view expression) {
  ASSIGN_OR_RETURN(common::json::Value v, common::jmespath::Search(expression, doc));
  // g++ 12 takes the found value's boolean, read inline, for one that may
  // be uninitialised (a false positive of the optimised build).
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  if (const bool* b = v.GetBool()) return std::string(*b ? "true" : "false");
#pragma GCC diagnostic pop
  // Numbers are read as double, which holds whole numbers exactly up to 2^53.
  if (std::optional<double> n = v.GetNumber()) return utils::FormatFloat(*n);
  if (const std::string* s = v.GetString()) return *s;
  // JMESPath yields null for a path that matches nothing, so a missing field gives the text "null"
  // and not an empty string.
  if (v.is_null()) return std::string("null");
  std::string out;
  common::json::Writer w(out);
  w.Write(v);
  RETURN_IF_ERROR(w.status());
  return out;
}

// Loads the calls for a page, point and request. Columns are read by position, so the select list
// of kGetRestCalls and the indexes below must change together. An unreadable row fails the whole
// load.
common::Result<Processes> RestCallUnit::GetRestCalls(const RequestScope& rq, std::string_view page_id,
                                                     const std::optional<std::string>& request,
                                                     std::string_view point, common::pg::Executor& xdb) {
  common::pg::Param req = request;
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, xdb, kGetRestCalls, {std::string(page_id), std::string(point), req}));
  Processes out;
  for (const common::pg::Row& row : rows) {
    auto p = std::make_unique<RestProc>();
    ASSIGN_OR_RETURN(p->id, common::pg::ScanText(row, 0));
    ASSIGN_OR_RETURN(p->source_id, common::pg::ScanInt32(row, 1));
    // Columns read with Get stay std::nullopt when NULL, while the Scan functions can report an
    // error that ends the load.
    p->name = row.Get(2);
    ASSIGN_OR_RETURN(p->sequence, common::pg::ScanInt32(row, 3));
    ASSIGN_OR_RETURN(p->url, common::pg::ScanText(row, 4));
    ASSIGN_OR_RETURN(p->method, common::pg::ScanText(row, 5));
    p->headers = row.Get(6);
    p->query_pars = row.Get(7);
    ASSIGN_OR_RETURN(p->payload_type, common::pg::ScanText(row, 8));
    p->payload_pars = row.Get(9);
    p->payload_code = row.Get(10);
    ASSIGN_OR_RETURN(p->payload_input, common::pg::ScanTexts(row, 11));
    ASSIGN_OR_RETURN(p->resp_type, common::pg::ScanText(row, 12));
    p->resp_pars = row.Get(13);
    p->resp_code = row.Get(14);
    p->resp_input = row.Get(15);
    ASSIGN_OR_RETURN(p->resp_output, common::pg::ScanTexts(row, 16));
    p->success_msg = row.Get(17);
    p->error_msg = row.Get(18);
    ASSIGN_OR_RETURN(p->accept_modal, common::pg::ScanOptBool(row, 19));
    ASSIGN_OR_RETURN(p->commit, common::pg::ScanOptBool(row, 20));
    // Reads from column 21 onwards; the next field starts at 26, which leaves 21 to 25 for the
    // condition.
    ASSIGN_OR_RETURN(p->condition, condition::ScanCondition(row, 21));
    ASSIGN_OR_RETURN(p->auth_id, common::pg::ScanOptInt64(row, 26));
    ASSIGN_OR_RETURN(p->modal_ret_items, common::pg::ScanTexts(row, 27));
    // Each call keeps its own copy of the client options.
    p->options = options_;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace muro::process::rest
