/*
 * Runs a configured piece of code in a data source's transaction and returns its outcome as a
 * truth value, named texts or one text. GetExecutor chooses the class by database type: PostgreSQL
 * outcomes are read from result rows, Oracle outcomes from binds that the block fills. Both
 * classes keep references to the transaction and the options, so these must outlive the executor.
 * On Oracle each run also replaces the options' input names with the binds found in the code.
 */
#include "muro/pkg/sql/exec/executor.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/datasource/datasource.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/sql/exec/statements.h"
#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/utils/params.h"
#include "muro/pkg/utils/rows.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::exec {
namespace {

using common::datasource::Bind;
using common::datasource::Rows;

// The output bind of the Oracle blocks, and the largest text it and the IN OUT
// binds of a process block accept (PL/SQL's VARCHAR2 limit).
constexpr const char* kResultBind = "dorv_result";
constexpr size_t kMaxText = 32767;

// Joins the parts as they are, so any space or line break needed around the code must be part of
// head or tail.
std::string Wrap(std::string_view head, std::string_view code, std::string_view tail) {
  std::string out;
  out.reserve(head.size() + code.size() + tail.size());
  out.append(head).append(code).append(tail);
  return out;
}

// The first value of the first row as a truth value, as a scan of one row
// into one boolean reads it.
common::Result<bool> ReadBool(const Rows& rows) {
  // No row is an error and not false. Further rows and columns are ignored.
  if (rows.rows.empty()) return common::Err("sql: no rows in result set");
  if (rows.columns.empty() || rows.rows[0].empty()) {
    return common::Err("sql: expected 0 destination arguments in Scan, not 1");
  }
  bool out = false;
  // Drivers may leave out type names; the value is then read with an empty one.
  const utils::Value v{rows.rows[0][0], rows.type_names.empty() ? std::string() : rows.type_names[0]};
  if (auto st = utils::ScanInto(v, out); !st) {
    return common::Err(utils::internal::ScanError(0, rows.columns[0], st.error()));
  }
  return out;
}

class PgExecutor final : public ProcessExecutor {
 public:
  PgExecutor(ds::Tx& tx, Options& opt) : tx_(tx), opt_(opt) {}

  common::Result<bool> ExecuteBool(const RequestScope& rq, const Values& values) override {
    const std::vector<Bind> binds = utils::PrepareParams(values, opt_.input);
    ASSIGN_OR_RETURN(Rows rows, tx_.Query(rq.ctx, Wrap(kSelectHead, opt_.code, kSelectTail), binds));
    return ReadBool(rows);
  }

  common::Result<std::map<std::string, std::string>> ExecuteProcess(const RequestScope& rq,
                                                                   const Values& values) override {
    const std::vector<Bind> binds = utils::PrepareParams(values, opt_.input);
    ASSIGN_OR_RETURN(Rows rows, tx_.Query(rq.ctx, opt_.code, binds));
    std::map<std::string, std::string> out;
    // The statement has already run by now, so code without outputs still has its effect.
    if (opt_.output.empty()) return out;
    // Extra columns are allowed, missing ones are not. With enough columns but no rows the result
    // is an empty map, without entries for the outputs.
    if (rows.columns.size() < opt_.output.size()) {
      return common::Errf("Query returned {} arguments, while expecting {}", rows.columns.size(),
                          opt_.output.size());
    }
    // Every row is written over the one before, so the last row's values stay.
    for (const auto& row : rows.rows) {
      for (size_t j = 0; j < opt_.output.size(); ++j) {
        // Columns are matched to output names by position, not by name. With outputs A and B, the
        // rows (1, 2) and (3, 4) give A=3 and B=4.
        const std::string& type_name = j < rows.type_names.size() ? rows.type_names[j] : std::string();
        out[opt_.output[j]] = j < row.size() ? utils::ToString(row[j], type_name) : std::string();
      }
    }
    return out;
  }

  common::Result<std::string> ExecuteString(const RequestScope&, const Values&) override {
    return common::Err("Not supported for postgresql database");
  }

  std::vector<std::string> GetInput() const override { return opt_.input; }

 private:
  ds::Tx& tx_;
  Options& opt_;
};

class OraExecutor final : public ProcessExecutor {
 public:
  OraExecutor(ds::Tx& tx, Options& opt) : tx_(tx), opt_(opt) {}

  common::Result<bool> ExecuteBool(const RequestScope& rq, const Values& values) override {
    // The binds are taken from the bare code, before wrapping, so the result bind is not counted
    // among the input names. It is added last, which is why binds.back() is the result.
    std::vector<Bind> binds = BindsOf(opt_.code, values);
    binds.push_back(Bind::Out(kResultBind, Bind::Kind::kInteger, 0));
    RETURN_IF_ERROR(tx_.Exec(rq.ctx, Wrap(kBoolHead, opt_.code, kBoolTail), binds));
    const std::optional<std::string>& result = binds.back().value;
    // A null result counts as false, not as an error.
    if (!result) return false;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(result->data(), result->data() + result->size(), n);
    // The whole text must be the number 1: "0", "2" and "1.0" all give false, the last because
    // parsing stops at the point.
    return ec == std::errc() && end == result->data() + result->size() && n == 1;
  }

  common::Result<std::map<std::string, std::string>> ExecuteProcess(const RequestScope& rq,
                                                                   const Values& values) override {
    const std::string block = Wrap(kBlockHead, opt_.code, kBlockTail);
    std::vector<Bind> binds = BindsOf(block, values);
    // Each bind goes both ways, since the block may assign to it. The map below therefore holds
    // all binds, including those the block left unchanged.
    for (Bind& b : binds) b = Bind::InOut(std::move(b.name), std::move(b.value), kMaxText);
    RETURN_IF_ERROR(tx_.Exec(rq.ctx, block, binds));
    std::map<std::string, std::string> out;
    for (const Bind& b : binds) out[b.name] = utils::ToString(b.value, "VARCHAR2");
    return out;
  }

  common::Result<std::string> ExecuteString(const RequestScope& rq, const Values& values) override {
    std::vector<Bind> binds = BindsOf(opt_.code, values);
    binds.push_back(Bind::Out(kResultBind, Bind::Kind::kText, kMaxText));
    RETURN_IF_ERROR(tx_.Exec(rq.ctx, Wrap(kStringHead, opt_.code, kStringTail), binds));
    // A null text comes back as an empty one.
    return binds.back().value.value_or(std::string());
  }

  std::vector<std::string> GetInput() const override { return opt_.input; }

 private:
  // The binds of `text`, which also become the options' input names.
  std::vector<Bind> BindsOf(std::string_view text, const Values& values) {
    // Writes to the caller's options, so GetInput gives the names found in the code once a run has
    // taken place.
    opt_.input = query::OracleBindNames(text);
    return query::NamedBinds(opt_.input, [&values](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      // A bind without a value is passed as null rather than as an error, so a misspelt name in
      // the code shows up only as a missing value.
      if (it == values.end()) return std::nullopt;
      return it->second;
    });
  }

  ds::Tx& tx_;
  Options& opt_;
};

}  // namespace

// Any type other than "oracle" is treated as PostgreSQL, without an error for unknown ones.
std::unique_ptr<ProcessExecutor> GetExecutor(ds::Tx& tx, Options& options) {
  if (tx.Type() == "oracle") return std::make_unique<OraExecutor>(tx, options);
  return std::make_unique<PgExecutor>(tx, options);
}

}  // namespace muro::exec
