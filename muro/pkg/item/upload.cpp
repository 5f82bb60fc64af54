/*
 * Stores the files of a submitted form as rows in data-source tables and records their stored
 * names in the session. UploadFiles works in phases: it checks the field names, matches fields to
 * sources through PageFields, picks every stored name, opens the transactions, and only then reads
 * and inserts the files. The Field records carry the state from phase to phase, and a failure in
 * any phase returns at once.
 */
#include "muro/pkg/item/upload.h"

#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include <fmt/core.h>

#include "common/datasource/datasource.h"
#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/item/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::item {
namespace {

using common::datasource::Bind;

constexpr std::string_view kPostgres = "postgresql";
constexpr std::string_view kOracle = "oracle";

// One file field that names an upload item of the page.
struct Field {
  // Both pointers lead into the caller's UploadedFiles map, so a Field must not outlive that map.
  const std::string* name;
  const std::vector<common::http::FilePart>* files;
  std::vector<int> sources;          // in ascending id order
  // Empty when PageFields returns; UploadFiles fills it in file order, so stored[i] belongs to
  // (*files)[i].
  std::vector<std::string> stored;   // one stored name per file
};

common::Result<uint64_t> RandomNumber() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return common::Err("no random numbers for the stored file names");
  uint64_t n = 0;
  std::memcpy(&n, bytes, sizeof n);
  // Dropping one bit keeps the number within a signed 64-bit range, at most 19 decimal digits.
  return n >> 1;  // 0 to 2^63-1
}

std::string SafeFileName(std::string_view file_name) {
  std::string out(file_name);
  for (char& c : out) {
    // A colon left in the name would split one stored name in two, since the session value joins
    // them with ":"; "c:d" becomes "c_d".
    if (c == ' ' || c == ':') c = '_';
  }
  return out;
}

// A stored name for `file_name` that no other file of the request has.
common::Result<std::string> StoredName(std::string_view file_name, std::set<std::string>& taken) {
  const std::string tail = SafeFileName(file_name);
  for (;;) {
    ASSIGN_OR_RETURN(uint64_t n, RandomNumber());
    std::string name = fmt::format("{}_{}", n, tail);
    // insert reports false for a name already taken, and the loop then draws a new number. The
    // caller must pass the same set for all files of the request.
    if (taken.insert(name).second) return name;
  }
}

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The file fields with their upload sources: only items of this page count,
// and each field keeps the sources of its own items.
common::Result<std::vector<Field>> PageFields(const RequestScope& rq, std::string_view page_id,
                                              const UploadedFiles& files, common::pg::Executor& tx) {
  common::pg::NullableTexts names;
  for (const auto& [name, list] : files) names.emplace_back(name);
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, tx, kSelectUploadSources,
                            {std::string(page_id), common::pg::ArrayLiteral(names)}));
  std::map<std::string, std::vector<int>> sources;
  for (const common::pg::Row& row : rows) {
    std::optional<std::string> name = row.Get(0);
    std::optional<std::string> id = row.Get(1);
    int source = 0;
    // from_chars reports failure through ec instead of throwing, so a row without a usable id is
    // skipped and the other rows still count.
    if (!name || !id || std::from_chars(id->data(), id->data() + id->size(), source).ec != std::errc()) {
      continue;
    }
    sources[*name].push_back(source);
  }
  std::vector<Field> fields;
  for (const auto& [name, list] : files) {
    // The lookup is by exact name, case included, unlike the upper-cased comparison of protected
    // items.
    auto it = sources.find(name);
    if (it == sources.end() || list.empty()) continue;
    fields.push_back(Field{&name, &list, it->second, {}});
  }
  return fields;
}

common::Status Store(const RequestScope& rq, ds::Tx& tx, const common::http::FilePart& file,
                     const std::string& stored_name, const std::string& bytes) {
  if (tx.Type() == kPostgres) {
    // Binds travel as text: the bytes go in bytea's hex form, which holds
    // any byte, NUL included.
    std::string content = "\\x";
    // Two hex digits per byte: the bytes "A" and NUL are sent as \x4100.
    content += common::strings::HexEncode(bytes);
    std::vector<Bind> binds = {Bind::In(stored_name), Bind::In(file.filename()), Bind::In(file.content_type()),
                               Bind::In(std::move(content))};
    RETURN_IF_ERROR(tx.Exec(rq.ctx, kInsertUpload, binds));
    return common::Ok();
  }
  // Oracle gets the raw bytes without the hex form. Any other type falls through to success with
  // nothing written, which is why UploadFiles tracks separately whether a file was kept.
  if (tx.Type() == kOracle) {
    std::vector<Bind> binds = {Bind::In(stored_name), Bind::In(file.filename()), Bind::In(file.content_type()),
                               Bind::In(bytes)};
    RETURN_IF_ERROR(tx.Exec(rq.ctx, kInsertUploadOracle, binds));
  }
  return common::Ok();
}

}  // namespace

common::Status UploadFiles(const RequestScope& rq, std::string_view page_id, const UploadedFiles& files,
                           session::Session& session, common::pg::Executor& tx) {
  if (files.empty()) return common::Ok();
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& [name, list] : files) names.push_back(name);
  // Runs over every field name, before PageFields drops those that match no upload item, so a
  // forbidden name is refused even when it would have been ignored.
  RETURN_IF_ERROR(session::CheckRequestNames(rq, names, tx));

  ASSIGN_OR_RETURN(std::vector<Field> fields, PageFields(rq, page_id, files, tx));
  if (fields.empty()) return common::Ok();

  // Every stored name first, so that each PostgreSQL source knows before
  // its first insert which rows to delete at its commit.
  std::set<std::string> taken;
  // Source id to the stored names bound for it. With one file in a field for source 3 and one in a
  // field for sources 3 and 5, source 3 lists both names and source 5 only the second.
  std::map<int, std::vector<std::optional<std::string>>> by_source;
  for (Field& f : fields) {
    for (const common::http::FilePart& file : *f.files) {
      ASSIGN_OR_RETURN(std::string stored, StoredName(file.filename(), taken));
      for (int id : f.sources) by_source[id].emplace_back(stored);
      // The move must follow the loop above, which still copies the name into each source's list.
      f.stored.push_back(std::move(stored));
    }
  }

  std::map<int, std::shared_ptr<ds::Tx>> txs;
  for (const auto& [id, stored] : by_source) {
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> dtx, ds::GetTx(rq, id, session));
    if (dtx->Type() == kPostgres) {
      // The table has to exist before the inserts below and before the delete registered for
      // commit, which would otherwise name a missing table.
      RETURN_IF_ERROR(dtx->Exec(rq.ctx, kCreateUploadTable, {}));
      dtx->BeforeCommit(std::string(kDeleteUploads), {Bind::In(common::pg::ArrayLiteral(stored))});
    }
    txs[id] = std::move(dtx);
  }

  for (const Field& f : fields) {
    bool kept = false;
    for (size_t i = 0; i < f.files->size(); ++i) {
      const common::http::FilePart& file = (*f.files)[i];
      // Each file is read once and its bytes reused for all its sources, so one file's content at
      // a time is held here.
      ASSIGN_OR_RETURN(std::string bytes, file.ReadAll());
      for (int id : f.sources) {
        ds::Tx& dtx = *txs.at(id);
        RETURN_IF_ERROR(Store(rq, dtx, file, f.stored[i], bytes));
        // Must name the same types that Store writes for; otherwise the session would list files
        // that no table holds, or miss stored ones.
        kept = kept || dtx.Type() == kPostgres || dtx.Type() == kOracle;
      }
    }
    // Reached only after all files of the field went in, so a failure leaves this field's value as
    // it was, while fields handled earlier already have theirs. Two files give a value such as
    // "12_a.txt:7_b.txt".
    if (kept) session.Put(*f.name, Join(f.stored, ':'));
  }
  return common::Ok();
}

}  // namespace muro::item
