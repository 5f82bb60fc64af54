/*
 * Decides one validation rule and builds the message shown with it. Validate first offers the type
 * code to the decision shared with conditions, then tries the two codes handled here: a regular
 * expression tested on an item's value, and developer code whose returned text is the error. A
 * code that none of them takes leaves the initial verdict, a pass. Whichever branch ran, the
 * resulting message goes through mark substitution last, while an error from a branch returns at
 * once without a verdict.
 */
#include "muro/pkg/validator/validator.h"

#include <string_view>

#include <re2/re2.h>

#include "common/datasource/datasource.h"
#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/condition/repository.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/validator/statements.h"

namespace muro::validator {
namespace {

using common::datasource::Bind;
using common::datasource::Rows;

// The output bind of the Oracle block and the largest text it takes
// (PL/SQL's VARCHAR2 limit).
constexpr const char* kResultBind = "dorv_result";
constexpr size_t kMaxText = 32767;

// A substitution mark of a message: "#", a name, "#".
const RE2& MarkPattern() {
  // Compiled once, on first use, and shared by later calls. A name of 51 characters does not
  // match, so its mark stays in the text.
  static const RE2 kMark("#[A-Za-z_\\-0-9]{1,50}#");
  return kMark;
}

// Copies the message piece by piece into `out` and searches only `message`, so marks inside an
// inserted value are not expanded.
std::string SubstituteMarks(const std::string& message, const Values& values) {
  if (message.empty()) return message;
  std::string out;
  size_t pos = 0;
  re2::StringPiece mark;
  while (MarkPattern().Match(message, pos, message.size(), RE2::UNANCHORED, &mark, 1)) {
    const size_t start = static_cast<size_t>(mark.data() - message.data());
    // `mark` points into `message`, which is why the pointer difference above is an offset; the
    // text between the previous mark and this one is copied first.
    out.append(message, pos, start - pos);
    auto it = values.find(std::string(mark.substr(1, mark.size() - 2)));
    if (it == values.end()) {
      out.append(mark.data(), mark.size());
    } else {
      out.append(it->second);
    }
    // Skips the closing "#" even for an unknown name: in "#X#A#" the search resumes at offset 3,
    // where "A#" is no mark.
    pos = start + mark.size();
  }
  out.append(message, pos);
  return out;
}

// A missing name reads as empty text. The reference points into `values` or to a static, so it
// must not outlive `values`.
const std::string& ValueOf(const Values& values, const std::string& name) {
  static const std::string kEmpty;
  auto it = values.find(name);
  return it == values.end() ? kEmpty : it->second;
}

// Whether `pattern` matches somewhere in `value`; it is anchored only where
// it says so itself.
common::Result<bool> MatchesSomewhere(const std::string& pattern, const std::string& value) {
  const RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) return common::Errf("error parsing regexp: {}", re.error());
  return RE2::PartialMatch(value, re);
}

std::string Concat(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// The error text the developer's code returns, none when the values are
// valid. PostgreSQL: the code is a query of one column, whose first row
// holds the text (no row: none). Oracle: the code is the body of a function
// returning the text.
common::Result<std::optional<std::string>> GetFuncText(const RequestScope& rq, condition::Repository& repo,
                                                       const std::string& code, const std::vector<std::string>& input,
                                                       const Values& values) {
  std::optional<std::string> text;
  RETURN_IF_ERROR(repo.Guarded(rq.ctx, [&]() -> common::Status {
    std::vector<Bind> binds = repo.Binds(code, input, values);
    if (repo.IsOracle()) {
      // The output bind goes last because its value is read back through `binds.back()` after the
      // call.
      binds.push_back(Bind::Out(kResultBind, Bind::Kind::kText, kMaxText));
      RETURN_IF_ERROR(repo.tx().Exec(rq.ctx, Concat(kFuncTextHead, code, kFuncTextTail), binds));
      text = binds.back().value;
      return common::Ok();
    }
    ASSIGN_OR_RETURN(Rows rows, repo.tx().QueryFirstRow(rq.ctx, code, binds));
    if (rows.rows.empty()) return common::Ok();
    // Checked only once a row exists, so a query of two columns without rows still counts as
    // valid.
    if (rows.columns.size() != 1) {
      return common::Errf("sql: expected {} destination arguments in Scan, not 1", rows.columns.size());
    }
    text = rows.rows[0][0];
    return common::Ok();
  }));
  return text;
}

}  // namespace

common::Result<ValidateResult> Validator::Validate(const RequestScope& rq, const Values& values, ds::Tx& tx) const {
  ValidateResult r{.message = error_message.value_or(""), .passed = true};
  const std::string code = type.value_or("");
  condition::Repository repo(tx, kExpression);
  if (auto shared = condition::DecideShared(rq, code, first, first_input, second, values, repo)) {
    ASSIGN_OR_RETURN(r.passed, std::move(*shared));
  } else if (code == "REGULAR_EXPRESSION") {
    ASSIGN_OR_RETURN(r.passed, MatchesSomewhere(second.value_or(""), ValueOf(values, first.value_or(""))));
  } else if (code == "FUNC_BODY_RETURNING_ERR_TEXT") {
    ASSIGN_OR_RETURN(std::optional<std::string> text, GetFuncText(rq, repo, first.value_or(""), first_input, values));
    // A returned empty string, unlike NULL, is still a text and fails the rule.
    r.passed = !text.has_value();
    r.message = text.value_or("");
  }
  r.message = SubstituteMarks(r.message, values);
  return r;
}

// The column offsets from `first` must follow the order of the repository columns.
common::Result<Validator> ScanValidator(const common::pg::Row& row, int first) {
  Validator v;
  v.type = row.Get(first);
  v.first = row.Get(first + 1);
  ASSIGN_OR_RETURN(v.first_input, common::pg::ScanTexts(row, first + 2));
  v.second = row.Get(first + 3);
  ASSIGN_OR_RETURN(v.second_input, common::pg::ScanTexts(row, first + 4));
  v.error_message = row.Get(first + 5);
  return v;
}

}  // namespace muro::validator
