// The libpq exchanges behind every Executor call. Connections run in
// non-blocking mode so that every wait is a poll() bounded by the caller's
// context: when the context ends during a statement, the statement is
// cancelled on the server and its answer is awaited for a short while;
// a connection that does not answer is marked broken.

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/pg/internal/conn_impl.h"
#include "common/pg/internal/detail.h"
#include "common/pg/internal/result_data.h"
#include "common/pg/statements.h"
#include "common/strings/strings.h"

namespace common::pg::internal {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait wakes up to notice a context cancelled from another thread.
constexpr auto kPollSlice = 50ms;
// How long a cancelled statement may take to answer before its connection is
// given up.
constexpr auto kCancelWait = 5s;

// libpq writes hints on lines of their own ("...\n\tIs the server running
// ..."); an error is one line of text here, so they join with a blank.
std::string OneLine(std::string msg) {
  std::string out;
  out.reserve(msg.size());
  bool pending_space = false;
  for (char c : strings::TrimRight(msg)) {
    if (c == '\n' || c == '\r' || c == '\t') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space && c != ' ') out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::string LibpqMessage(PGconn* pg) {
  std::string msg = OneLine(PQerrorMessage(pg));
  return msg.empty() ? "connection to the database failed" : msg;
}

// A connection that could not be opened: libpq's words, which name the
// server's host and port, recognisable by ConnectionFailed().
Error ConnectError(std::string message) { return Error::Wrap(std::move(message), ConnectionFailed()); }

std::string Field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v == nullptr ? "" : v;
}

// The longest diagnostic field kept from a server error. The server quotes
// input in its messages ("syntax error at or near ..." quotes a whole
// token, which may be the whole of a script), and an error travels into
// answers and logs.
constexpr size_t kMaxErrorField = 1024;

// `r`'s field, cut to kMaxErrorField bytes at a character boundary with a
// note of how much was left out.
std::string BoundedField(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  if (v == nullptr) return "";
  const size_t size = std::strlen(v);
  if (size <= kMaxErrorField) return std::string(v, size);
  size_t keep = kMaxErrorField;
  // Back to the first byte of a UTF-8 sequence.
  while (keep > 0 && (static_cast<unsigned char>(v[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{}... ({} bytes left out)", std::string_view(v, keep), size - keep);
}

// A server error keeps its diagnostic fields; an error libpq made up itself
// (lost connection, protocol trouble) has no SQLSTATE and stays plain text.
Error ResultError(const PGresult* r, PGconn* pg) {
  std::string sqlstate = Field(r, PG_DIAG_SQLSTATE);
  if (!sqlstate.empty()) {
    const std::string schema = Field(r, PG_DIAG_SCHEMA_NAME);
    const std::string table = Field(r, PG_DIAG_TABLE_NAME);
    std::string detail = KeptDetail({sqlstate, schema, table}, BoundedField(r, PG_DIAG_MESSAGE_DETAIL));
    return Error::Postgres(PgDetails{BoundedField(r, PG_DIAG_MESSAGE_PRIMARY), std::move(detail),
                                     BoundedField(r, PG_DIAG_CONTEXT), std::move(sqlstate),
                                     Field(r, PG_DIAG_CONSTRAINT_NAME)});
  }
  std::string msg = OneLine(PQresultErrorMessage(r));
  return Error::New(msg.empty() ? LibpqMessage(pg) : msg);
}

Error ContextError(const Context& ctx) {
  auto st = ctx.Err();
  return st ? Context::DeadlineExceeded() : st.error();
}

// One poll() until `until`; 0 on time-out.
Result<short> PollOnce(PGconn* pg, short events, Clock::time_point until) {
  for (;;) {
    int fd = PQsocket(pg);
    if (fd < 0) return Err("connection to the database is closed");
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Errf("poll on the database connection: {}", std::strerror(errno));
    return r == 0 ? short{0} : p.revents;
  }
}

// The end of the next slice of waiting under `ctx`.
Clock::time_point SliceEnd(const Context& ctx) {
  auto until = Clock::now() + kPollSlice;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  return until;
}

class Exchange {
 public:
  Exchange(Conn::Impl& c, const Context& ctx) : c_(c), ctx_(ctx) {}

  // Sends what libpq has queued, reading meanwhile so that neither side
  // blocks on a full buffer.
  Status Flush() {
    for (;;) {
      int r = PQflush(c_.pg);
      if (r == 0) return Ok();
      if (r < 0) return Err(Broken(LibpqMessage(c_.pg)));
      ASSIGN_OR_RETURN(short ev, Wait(POLLIN | POLLOUT));
      if ((ev & POLLIN) != 0 && !PQconsumeInput(c_.pg)) return Err(Broken(LibpqMessage(c_.pg)));
    }
  }

  // The next result of the current statement; null at its end.
  Result<PgResultPtr> Next() {
    for (;;) {
      // A lost connection makes PQgetResult report the loss without waiting.
      if (PQstatus(c_.pg) == CONNECTION_BAD || !PQisBusy(c_.pg)) {
        return PgResultPtr(PQgetResult(c_.pg));
      }
      RETURN_IF_ERROR(Wait(POLLIN));
      if (!PQconsumeInput(c_.pg)) {
        c_.broken = true;
        if (PQstatus(c_.pg) == CONNECTION_BAD) {
          if (PgResultPtr r(PQgetResult(c_.pg)); r) return r;
        }
        return Err(Error::New(LibpqMessage(c_.pg)));
      }
    }
  }

  bool cancelled() const { return cancelled_; }

  Error Broken(std::string message) {
    c_.broken = true;
    return Error::New(std::move(message));
  }

 private:
  Result<short> Wait(short events) {
    for (;;) {
      auto now = Clock::now();
      if (!cancelled_ && ctx_.Done()) {
        SendCancel();
        cancelled_ = true;
        give_up_ = now + kCancelWait;
      }
      Clock::time_point until;
      if (cancelled_) {
        if (now >= give_up_) return Err(Broken("the database did not answer the cancel request"));
        until = std::min(now + kPollSlice, give_up_);
      } else {
        until = SliceEnd(ctx_);
      }
      auto ev = PollOnce(c_.pg, events, until);
      if (!ev) return Err(Broken(ev.error().text()));
      if (*ev != 0) return *ev;
    }
  }

  void SendCancel() {
    if (PGcancel* k = PQgetCancel(c_.pg)) {
      char err[256];
      // A failed request leaves the statement running; the wait for its
      // answer is bounded by kCancelWait either way.
      (void)PQcancel(k, err, sizeof err);
      PQfreeCancel(k);
    }
  }

  Conn::Impl& c_;
  const Context& ctx_;
  bool cancelled_ = false;
  Clock::time_point give_up_;
};

Status Ready(Conn::Impl& c, const Context& ctx) {
  if (auto st = ctx.Err(); !st) return st;
  if (!c.Healthy()) return Err("connection to the database is closed");
  return Ok();
}

bool Succeeded(ExecStatusType s) {
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

bool IsCopy(ExecStatusType s) { return s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH; }

// Reads the results of the statement sent last: the last successful one, or
// the first error.
Result<PgResultPtr> Collect(Conn::Impl& c, const Context& ctx, Exchange& ex) {
  PgResultPtr ok_res, err_res;
  for (;;) {
    ASSIGN_OR_RETURN(PgResultPtr r, ex.Next());
    if (!r) break;
    ExecStatusType s = PQresultStatus(r.get());
    if (IsCopy(s)) return Err(ex.Broken("COPY is not supported by this client"));
    if (err_res) continue;
    if (Succeeded(s)) {
      ok_res = std::move(r);
    } else {
      err_res = std::move(r);
    }
  }
  if (ex.cancelled()) return Err(ContextError(ctx));
  if (err_res) return Err(ResultError(err_res.get(), c.pg));
  if (!ok_res) return Err(Error::New(LibpqMessage(c.pg)));
  return ok_res;
}

int64_t AffectedRows(const PGresult* r) {
  const char* s = PQcmdTuples(const_cast<PGresult*>(r));
  int64_t n = 0;
  if (s != nullptr) std::from_chars(s, s + std::strlen(s), n);
  return n;
}

// Fills in the type names, looking up in pg_type the ids the cache lacks.
Status ResolveTypes(Conn::Impl& c, const Context& ctx, std::vector<Column>& columns) {
  std::vector<Oid> missing;
  for (Column& col : columns) {
    if (auto name = c.types->Find(col.type_oid)) {
      col.type_name = std::move(*name);
    } else if (std::find(missing.begin(), missing.end(), col.type_oid) == missing.end()) {
      missing.push_back(col.type_oid);
    }
  }
  if (missing.empty()) return Ok();
  std::string ids = "{";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) ids += ',';
    ids += std::to_string(missing[i]);
  }
  ids += '}';
  // Both result columns have built-in types, so this lookup needs none.
  ASSIGN_OR_RETURN(QueryResult found, RunStatement(c, ctx, kTypeNames, {ids}, false));
  for (const Row& row : found) {
    std::string oid_text = row.Get(0).value_or("");
    int64_t oid = 0;
    std::from_chars(oid_text.data(), oid_text.data() + oid_text.size(), oid);
    c.types->Put(static_cast<Oid>(oid), row.Get(1).value_or(""));
  }
  for (Oid oid : missing) {
    if (!c.types->Find(oid)) c.types->Put(oid, std::to_string(oid));
  }
  for (Column& col : columns) {
    if (col.type_name.empty()) col.type_name = *c.types->Find(col.type_oid);
  }
  return Ok();
}

Result<QueryResult> MakeResult(Conn::Impl& c, const Context& ctx, PgResultPtr res) {
  auto d = std::make_shared<ResultData>();
  d->columns = ColumnsOf(res.get());
  d->rows = PQntuples(res.get());
  d->affected = AffectedRows(res.get());
  RETURN_IF_ERROR(ResolveTypes(c, ctx, d->columns));
  d->res = std::move(res);
  return QueryResult(std::move(d));
}

// libpq reads statement texts and text parameters up to their first NUL
// byte, whatever lengths it is given, and PostgreSQL's text cannot hold one
// anyway: a text with a NUL is refused before anything is sent, rather than
// sent cut short (a password "secret\0anything" would read as "secret").
Status CheckTexts(std::string_view sql, const std::vector<Param>& params) {
  if (sql.find('\0') != std::string_view::npos) return Err("statement text holds a NUL byte");
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] && params[i]->find('\0') != std::string::npos) {
      return Errf("text parameter {} holds a NUL byte", i + 1);
    }
  }
  return Ok();
}

Status CheckTexts(const Batch& batch, size_t* failed_at) {
  for (size_t i = 0; i < batch.size(); ++i) {
    const Batch::Item& item = batch.items()[i];
    if (auto st = CheckTexts(item.sql, item.params); !st) {
      if (failed_at != nullptr) *failed_at = i;
      return st;
    }
  }
  return Ok();
}

// Parameter values as libpq takes them: text (checked by CheckTexts) with
// its length, or null.
struct Values {
  explicit Values(const std::vector<Param>& params) {
    values.reserve(params.size());
    lengths.reserve(params.size());
    for (const Param& p : params) {
      values.push_back(p ? p->c_str() : nullptr);
      lengths.push_back(p ? static_cast<int>(p->size()) : 0);
    }
  }
  int count() const { return static_cast<int>(values.size()); }

  std::vector<const char*> values;
  std::vector<int> lengths;
};

int SendParams(PGconn* pg, const std::string& sql, const std::vector<Param>& params) {
  Values v(params);
  return PQsendQueryParams(pg, sql.c_str(), v.count(), /*paramTypes=*/nullptr, v.values.data(), v.lengths.data(),
                           /*paramFormats=*/nullptr, /*resultFormat=*/0);
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

Result<std::unique_ptr<Conn>> Connect(const Context& ctx, const ConnParams& params,
                                      std::shared_ptr<TypeCache> types, size_t statement_cache_capacity) {
  RETURN_IF_ERROR(ctx.Err());
  // Results are text for JSON answers; the caller may still choose another
  // encoding, since a later keyword wins.
  std::vector<const char*> keys{"client_encoding"}, values{"UTF8"};
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* pg = PQconnectStartParams(keys.data(), values.data(), /*expand_dbname=*/0);
  if (pg == nullptr) return Err("out of memory for a database connection");
  auto impl = std::make_unique<Conn::Impl>(pg, std::move(types));
  if (PQstatus(pg) == CONNECTION_BAD) return Err(ConnectError(LibpqMessage(pg)));
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) return Err(ConnectError(LibpqMessage(pg)));
    short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    for (;;) {
      RETURN_IF_ERROR(ctx.Err());
      auto ev = PollOnce(pg, events, SliceEnd(ctx));
      if (!ev) return Err(ConnectError(ev.error().text()));
      if (*ev != 0) break;
    }
    st = PQconnectPoll(pg);
  }
  if (PQsetnonblocking(pg, 1) != 0) return Err(ConnectError(LibpqMessage(pg)));
  // libpq prints notices on the standard error by default.
  PQsetNoticeProcessor(pg, IgnoreNotice, nullptr);
  impl->created_at = impl->idle_since = Clock::now();
  impl->statement_cache_capacity = statement_cache_capacity;
  return std::make_unique<Conn>(std::move(impl));
}

namespace {

// The server's answer when a prepared statement's result columns changed
// under it (a table altered since the statement was prepared).
bool IsStaleStatement(const Error& e) {
  const PgDetails* pg = e.pg();
  return pg != nullptr && pg->sqlstate == "0A000" && pg->message == "cached plan must not change result type";
}

// The server's answer to a statement executed by a name it does not know:
// the session was reset behind the cache's back (a "discard all" or
// "deallocate" of its own), which drops every prepared statement at once.
bool IsLostStatement(const Error& e) {
  const PgDetails* pg = e.pg();
  return pg != nullptr && pg->sqlstate == "26000";
}

// Forgets what a failed execution by name shows to be gone: the stale text,
// or every text when the server has lost the connection's statements (those
// it may still hold stay unused under their old names until the connection
// closes). True when either was the cause, so that the statement may be
// sent again, prepared afresh.
bool ForgetFailed(Conn::Impl& c, const Error& e, std::string_view text) {
  if (IsLostStatement(e)) {
    c.statements.clear();
    return true;
  }
  if (IsStaleStatement(e)) {
    if (auto found = c.statements.find(text); found != c.statements.end()) c.statements.erase(found);
    return true;
  }
  return false;
}

// One parameterised statement through the connection's prepared statements:
// prepared on its first use, executed by name afterwards.
// `found` is the text's entry in the cache, or its end to prepare the text.
Result<QueryResult> RunPrepared(Conn::Impl& c, const Context& ctx, std::string_view text,
                                const std::vector<Param>& params, Conn::Impl::Statements::iterator found,
                                bool retried = false) {
  if (found == c.statements.end()) {
    std::string name = "muro_s" + std::to_string(++c.statement_seq);
    std::string owned(text);
    if (!PQsendPrepare(c.pg, name.c_str(), owned.c_str(), 0, nullptr)) return Err(LibpqMessage(c.pg));
    {
      Exchange ex(c, ctx);
      RETURN_IF_ERROR(ex.Flush());
      ASSIGN_OR_RETURN(PgResultPtr prepared, Collect(c, ctx, ex));
    }
    found = c.statements.emplace(std::move(owned), std::move(name)).first;
    RETURN_IF_ERROR(Ready(c, ctx));
  }
  Values v(params);
  if (!PQsendQueryPrepared(c.pg, found->second.c_str(), v.count(), v.values.data(), v.lengths.data(),
                           /*paramFormats=*/nullptr, /*resultFormat=*/0)) {
    return Err(LibpqMessage(c.pg));
  }
  Exchange ex(c, ctx);
  RETURN_IF_ERROR(ex.Flush());
  auto res = Collect(c, ctx, ex);
  if (!res) {
    // Prepared afresh on the next use. Outside a transaction nothing was
    // lost, so the statement is sent again at once.
    if (ForgetFailed(c, res.error(), text) && !retried && PQtransactionStatus(c.pg) == PQTRANS_IDLE) {
      RETURN_IF_ERROR(Ready(c, ctx));
      return RunPrepared(c, ctx, text, params, c.statements.end(), /*retried=*/true);
    }
    return Err(res.error());
  }
  return MakeResult(c, ctx, std::move(*res));
}

}  // namespace

namespace {

// The pending begin and `sql` in one round trip: in one simple query, or as
// a batch of one (RunBatch sends the begin ahead of it). Either way the
// transaction has begun afterwards, whatever the statement did.
Result<QueryResult> RunAfterBegin(Conn::Impl& c, const Context& ctx, std::string_view sql,
                                  const std::vector<Param>& params, bool simple) {
  if (simple) {
    std::string text = std::exchange(c.pending_begin, std::string());
    text += "; ";
    text += sql;
    return RunStatement(c, ctx, text, {}, true);
  }
  Batch batch;
  batch.Queue(std::string(sql), params);
  ASSIGN_OR_RETURN(std::vector<QueryResult> results, RunBatch(c, ctx, batch));
  return std::move(results.front());
}

}  // namespace

Result<QueryResult> RunStatement(Conn::Impl& c, const Context& ctx, std::string_view sql,
                                 const std::vector<Param>& params, bool simple) {
  RETURN_IF_ERROR(Ready(c, ctx));
  RETURN_IF_ERROR(CheckTexts(sql, params));
  if (!c.pending_begin.empty()) return RunAfterBegin(c, ctx, sql, params, simple);
  if (!simple && c.statement_cache_capacity > 0) {
    auto found = c.statements.find(sql);
    if (found != c.statements.end() || c.statements.size() < c.statement_cache_capacity) {
      return RunPrepared(c, ctx, sql, params, found);
    }
  }
  std::string text(sql);
  int sent = simple ? PQsendQuery(c.pg, text.c_str()) : SendParams(c.pg, text, params);
  if (!sent) return Err(LibpqMessage(c.pg));
  Exchange ex(c, ctx);
  RETURN_IF_ERROR(ex.Flush());
  ASSIGN_OR_RETURN(PgResultPtr res, Collect(c, ctx, ex));
  return MakeResult(c, ctx, std::move(res));
}

namespace {

// One pipeline of a batch. With a statement cache every text goes as the
// connection's prepared statement: a text it lacks is prepared in the same
// pipeline, just before its first execution, so that a batch still costs
// one round trip. Texts beyond the cache's capacity go unnamed.
// `stale` is set when a statement failed because its result columns
// changed since it was prepared, or because the server no longer knew its
// name (ForgetFailed then drops what is gone from the cache).
Result<std::vector<QueryResult>> RunPipeline(Conn::Impl& c, const Context& ctx, const Batch& batch, bool& stale,
                                             size_t* failed_at = nullptr) {
  std::vector<QueryResult> out;
  RETURN_IF_ERROR(Ready(c, ctx));
  if (!PQenterPipelineMode(c.pg)) return Err(LibpqMessage(c.pg));
  Exchange ex(c, ctx);
  const size_t n = batch.size();
  // Per statement: whether its preparation travels with it, and the name
  // it runs under (null: unnamed).
  std::vector<char> prepares(n, 0);
  std::vector<const std::string*> names(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const Batch::Item& item = batch.items()[i];
    if (c.statement_cache_capacity > 0) {
      auto found = c.statements.find(item.sql);
      if (found == c.statements.end() && c.statements.size() < c.statement_cache_capacity) {
        found = c.statements.emplace(item.sql, "muro_s" + std::to_string(++c.statement_seq)).first;
        prepares[i] = 1;
        if (!PQsendPrepare(c.pg, found->second.c_str(), item.sql.c_str(), 0, nullptr)) {
          c.statements.erase(found);
          return Err(ex.Broken(LibpqMessage(c.pg)));
        }
      }
      if (found != c.statements.end()) names[i] = &found->second;
    }
    int sent = 0;
    if (names[i] != nullptr) {
      Values v(item.params);
      sent = PQsendQueryPrepared(c.pg, names[i]->c_str(), v.count(), v.values.data(), v.lengths.data(),
                                 /*paramFormats=*/nullptr, /*resultFormat=*/0);
    } else {
      sent = SendParams(c.pg, item.sql, item.params);
    }
    if (!sent) return Err(ex.Broken(LibpqMessage(c.pg)));
  }
  if (!PQpipelineSync(c.pg)) return Err(ex.Broken(LibpqMessage(c.pg)));
  RETURN_IF_ERROR(ex.Flush());

  // Reads the results of one step of the pipeline: the last successful
  // one, the first error kept aside.
  PgResultPtr first_error;
  auto step = [&](PgResultPtr& ok) -> Result<bool> {
    bool succeeded = false;
    for (;;) {
      ASSIGN_OR_RETURN(PgResultPtr r, ex.Next());
      if (!r) break;
      ExecStatusType s = PQresultStatus(r.get());
      if (IsCopy(s)) return Err(ex.Broken("COPY is not supported by this client"));
      if (Succeeded(s)) {
        ok = std::move(r);
        succeeded = true;
      } else if (s != PGRES_PIPELINE_ABORTED && !first_error) {
        first_error = std::move(r);
      }
    }
    if (PQstatus(c.pg) == CONNECTION_BAD) {
      c.broken = true;
      return Err(first_error ? ResultError(first_error.get(), c.pg) : Error::New(LibpqMessage(c.pg)));
    }
    return succeeded;
  };
  std::vector<PgResultPtr> results(n);
  size_t error_at = n;
  for (size_t i = 0; i < n; ++i) {
    const bool failed_before = first_error != nullptr;
    if (prepares[i] != 0) {
      PgResultPtr prepared;
      ASSIGN_OR_RETURN(bool done, step(prepared));
      // A text whose preparation failed or never ran is not kept.
      if (!done) c.statements.erase(batch.items()[i].sql);
    }
    const bool had_error = first_error != nullptr;
    ASSIGN_OR_RETURN(bool done, step(results[i]));
    // (names[i] is only compared here: ForgetFailed may empty the cache.)
    if (!done && !had_error && first_error && names[i] != nullptr &&
        ForgetFailed(c, ResultError(first_error.get(), c.pg), batch.items()[i].sql)) {
      stale = true;
    }
    if (!failed_before && first_error) error_at = i;
  }
  ASSIGN_OR_RETURN(PgResultPtr sync, ex.Next());
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(c.pg)) {
    return Err(ex.Broken("unexpected answer at the end of a batch: " + LibpqMessage(c.pg)));
  }
  if (ex.cancelled()) return Err(ContextError(ctx));
  if (first_error) {
    if (failed_at != nullptr) *failed_at = error_at;
    return Err(ResultError(first_error.get(), c.pg));
  }
  out.reserve(n);
  for (PgResultPtr& r : results) {
    if (!r) return Err(ex.Broken("a statement of the batch returned no result"));
    ASSIGN_OR_RETURN(QueryResult q, MakeResult(c, ctx, std::move(r)));
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace

Result<std::vector<QueryResult>> RunBatch(Conn::Impl& c, const Context& ctx, const Batch& batch,
                                          size_t* failed_at) {
  if (batch.empty()) return std::vector<QueryResult>();
  RETURN_IF_ERROR(Ready(c, ctx));
  RETURN_IF_ERROR(CheckTexts(batch, failed_at));
  if (!c.pending_begin.empty()) {
    Batch with_begin;
    with_begin.Queue(std::exchange(c.pending_begin, std::string()));
    for (const Batch::Item& item : batch.items()) with_begin.Queue(item.sql, item.params);
    bool stale = false;
    size_t at = with_begin.size();
    auto results = RunPipeline(c, ctx, with_begin, stale, &at);
    if (!results) {
      // A failed begin (or a connection lost on the way) is no statement
      // of the batch: the place stays the batch's size.
      if (failed_at != nullptr && at != 0 && at != with_begin.size()) *failed_at = at - 1;
      return Err(results.error());
    }
    results->erase(results->begin());
    return results;
  }
  // Outside a transaction the batch is one implicit transaction that a
  // failure undoes whole: after a stale or lost prepared statement it is
  // sent once more at once, prepared afresh.
  const bool idle = PQtransactionStatus(c.pg) == PQTRANS_IDLE;
  bool stale = false;
  auto out = RunPipeline(c, ctx, batch, stale, failed_at);
  if (!out && stale && idle && c.Healthy()) {
    stale = false;
    return RunPipeline(c, ctx, batch, stale, failed_at);
  }
  return out;
}

Result<Description> RunDescribe(Conn::Impl& c, const Context& ctx, std::string_view sql) {
  RETURN_IF_ERROR(Ready(c, ctx));
  RETURN_IF_ERROR(CheckTexts(sql, {}));
  if (!c.pending_begin.empty()) {
    ASSIGN_OR_RETURN(QueryResult begun, RunStatement(c, ctx, "", {}, /*simple=*/true));
    (void)begun;
  }
  std::string text(sql);
  if (!PQsendPrepare(c.pg, "", text.c_str(), 0, nullptr)) return Err(LibpqMessage(c.pg));
  {
    Exchange ex(c, ctx);
    RETURN_IF_ERROR(ex.Flush());
    ASSIGN_OR_RETURN(PgResultPtr prepared, Collect(c, ctx, ex));
  }
  RETURN_IF_ERROR(Ready(c, ctx));
  if (!PQsendDescribePrepared(c.pg, "")) return Err(LibpqMessage(c.pg));
  Exchange ex(c, ctx);
  RETURN_IF_ERROR(ex.Flush());
  ASSIGN_OR_RETURN(PgResultPtr res, Collect(c, ctx, ex));
  Description d;
  d.fields = ColumnsOf(res.get());
  int n = PQnparams(res.get());
  d.param_types.reserve(n);
  for (int i = 0; i < n; ++i) d.param_types.push_back(PQparamtype(res.get(), i));
  RETURN_IF_ERROR(ResolveTypes(c, ctx, d.fields));
  return d;
}

namespace {

// Appends row `row` of `from` to `to`, which has the same columns; false
// when libpq runs out of memory.
bool AppendRow(PGresult* to, const PGresult* from, int row) {
  const int at = PQntuples(to);
  for (int col = 0, columns = PQnfields(from); col < columns; ++col) {
    const bool null = PQgetisnull(from, row, col) != 0;
    // PQsetvalue copies the value; it takes a pointer to non-const only.
    char* value = null ? nullptr : PQgetvalue(from, row, col);
    if (PQsetvalue(to, at, col, value, null ? -1 : PQgetlength(from, row, col)) == 0) return false;
  }
  return true;
}

}  // namespace

Status RunInBatches(Conn::Impl& c, const Context& ctx, std::string_view sql, const std::vector<Param>& params,
                    size_t batch_rows, const std::function<Status(const QueryResult&)>& each) {
  RETURN_IF_ERROR(CheckTexts(sql, params));
  // A type name the cache lacks takes a statement of its own, which cannot
  // run while the rows come: the columns are known before the query runs.
  // That lookup takes the unnamed statement, so the query goes anew.
  ASSIGN_OR_RETURN(Description described, RunDescribe(c, ctx, sql));
  RETURN_IF_ERROR(Ready(c, ctx));
  if (!SendParams(c.pg, std::string(sql), params)) return Err(LibpqMessage(c.pg));
  // Without single-row mode the rows come in one result, handed over in
  // batches all the same.
  (void)PQsetSingleRowMode(c.pg);
  // A failing `each` cancels the statement through `inner`; what still
  // comes of it is read and dropped, within the wait for a cancelled
  // statement (a result still coming after it gives the connection up).
  const Context inner = ctx.WithCancel();
  Exchange ex(c, inner);
  RETURN_IF_ERROR(ex.Flush());
  batch_rows = std::max<size_t>(batch_rows, 1);
  PgResultPtr batch, err_res;
  Status stopped = Ok();
  auto hand_over = [&]() {
    auto d = std::make_shared<ResultData>();
    d->columns = described.fields;
    d->rows = PQntuples(batch.get());
    d->res = std::move(batch);
    stopped = each(QueryResult(std::move(d)));
    if (!stopped) inner.Cancel();
  };
  for (;;) {
    auto next = ex.Next();
    if (!next) {
      if (!stopped) return stopped;
      return Err(next.error());
    }
    PgResultPtr r = std::move(*next);
    if (!r) break;
    ExecStatusType s = PQresultStatus(r.get());
    if (IsCopy(s)) return Err(ex.Broken("COPY is not supported by this client"));
    if (err_res || !stopped) continue;
    if (s != PGRES_SINGLE_TUPLE && s != PGRES_TUPLES_OK) {
      if (!Succeeded(s)) err_res = std::move(r);
      continue;
    }
    for (int i = 0, rows = PQntuples(r.get()); i < rows && stopped; ++i) {
      if (!batch) batch.reset(PQcopyResult(r.get(), PG_COPYRES_ATTRS));
      if (!batch || !AppendRow(batch.get(), r.get(), i)) return Err(ex.Broken("out of memory for a batch of rows"));
      if (static_cast<size_t>(PQntuples(batch.get())) >= batch_rows) hand_over();
    }
    if (s == PGRES_TUPLES_OK && batch && stopped) hand_over();
  }
  if (!stopped) return stopped;
  if (ex.cancelled()) return Err(ContextError(ctx));
  if (err_res) return Err(ResultError(err_res.get(), c.pg));
  return Ok();
}

Status RunPing(Conn::Impl& c, const Context& ctx) {
  ASSIGN_OR_RETURN(QueryResult r, RunStatement(c, ctx, "", {}, /*simple=*/true));
  (void)r;
  return Ok();
}

}  // namespace common::pg::internal
