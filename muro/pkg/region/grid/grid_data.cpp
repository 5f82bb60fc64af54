/*
 * Builds a grid's per-request metadata, runs its query and turns the result rows into the signed
 * JSON rows the browser shows and later sends back. InitMetaData comes first: it decodes the
 * signed column list, asks the rights again, checks submitted rows and leaves a GridMeta in the
 * session's region_data, where FetchData and GetPrimaryKeysToFetch find it. FetchData combines
 * that metadata with the current report's filters, highlights, sorting and breaks, reads rows
 * through RowReader and passes them to EmitRow. What EmitRow signs (row version, operation list)
 * is what CheckRowAllowed decodes on the way in, so the text formats and SignKey purposes of the
 * two sides must change together.
 */
#include "muro/pkg/region/grid/grid_data.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "common/datasource/batches.h"
#include "common/json/writer.h"
#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/region/grid/saved_reports.h"
#include "muro/pkg/region/grid/statements.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/sql/exec/executor.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::grid {
namespace {

// Built on first use and returned by reference, so the refusals of the row checks below share one
// error value.
const common::Error& NotAllowed() {
  static const common::Error e = common::Error::Sentinel("Operation not allowed for row");
  return e;
}

// A flag of the fetch: boolean true, integer 1 or the text "1".
bool FlagOn(const common::datasource::Text& t) {
  // A null text counts as off, which also covers a value that RowReader asks for beyond the end of
  // a short result row.
  if (!t) return false;
  return *t == "1" || *t == "t" || *t == "true";
}

// A column without a name is looked up under the empty string, the same key under which
// ReadSubmittedRow and RowReader store its value. A name with no value gives an empty text, not an
// error.
std::string ValueOf(const std::map<std::string, std::string>& values, const std::optional<std::string>& name) {
  auto it = values.find(name.value_or(""));
  return it == values.end() ? "" : it->second;
}

// The values of all metadata columns, length-prefixed, for the row version.
std::string VersionText(const std::vector<Column>& cols, const std::map<std::string, std::string>& values) {
  // The byte length before each value keeps neighbours apart: "ab","c" gives "2:ab1:c" while
  // "a","bc" gives "1:a2:bc". The text follows the order of `cols`, so a version computed at
  // render matches later only for the same columns in the same order.
  std::string out;
  for (const Column& c : cols) {
    std::string v = ValueOf(values, c.name);
    out += fmt::format("{}:{}", v.size(), v);
  }
  return out;
}

const common::json::Value* Member(const common::json::Value& obj, std::string_view key) { return obj.Find(key); }

// An absent member and a JSON null both read as the empty text, so callers cannot tell them apart.
std::string MemberText(const common::json::Value& obj, std::string_view key) {
  const common::json::Value* v = Member(obj, key);
  return v == nullptr ? "" : JsonText(*v);
}

}  // namespace

// The encoder and the decoder must pass the same three parts. The purpose gives the column list,
// the operation list and the row version of one region different keys, and the salt ties them to
// the session.
std::string SignKey(std::string_view region_id, std::string_view purpose, std::string_view salt) {
  std::string key(region_id);
  key += purpose;
  key += salt;
  return key;
}

// Lengths are counted in bytes. For example {"12", "7"} becomes "2:121:7"; TakeVersion depends on
// this form to split a key from the version that follows it.
std::string LengthPrefixed(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += fmt::format("{}:{}", p.size(), p);
  return out;
}

std::string KeyText(const std::vector<Column>& cols, const std::map<std::string, std::string>& values) {
  std::string out;
  for (const Column& c : cols) {
    if (!c.primary_key.value_or(false)) continue;
    std::string v = ValueOf(values, c.name);
    out += fmt::format("{}:{}", v.size(), v);
  }
  return out;
}

// An ordinary row is written as ["5","Ann",{...}] and a missing one as [["",""],{...}]. The
// metadata object stands last, which is also where ReadSubmittedRow expects it in a row that comes
// back.
void JsonRow::WriteJson(common::json::Writer& w) const {
  w.BeginArray();
  // A key that matched nothing has no cells of its own: the browser reads
  // its empty texts as one list beside the metadata.
  if (meta.missing) w.BeginArray();
  for (const std::string& c : cells) w.String(c);
  if (meta.missing) w.EndArray();
  common::json::Write(w, meta);
  w.EndArray();
}

// Strings come back without quotes and null as the empty text, so the values compare with the
// texts the database returns. Integers are tried before doubles to keep them out of floating
// point; objects and arrays fall through to their JSON form.
std::string JsonText(const common::json::Value& v) {
  if (const std::string* s = v.GetString()) return *s;
  if (v.is_null()) return "";
  if (const bool* b = v.GetBool()) return *b ? "true" : "false";
  if (std::optional<int64_t> i = v.GetInt()) return std::to_string(*i);
  if (std::optional<double> d = v.GetNumber()) {
    char buf[64];
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // double, so 0.1 stays "0.1" whatever the locale; 64 bytes are enough for that form.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    return ec == std::errc() ? std::string(buf, end) : "";
  }
  std::string out;
  common::json::Writer w(out);
  w.Write(v);
  return out;
}

// The pointer is borrowed from the session's region_data and must not be used after the entry is
// replaced. An absent or null entry and an entry of another region type give different errors.
common::Result<GridMeta*> FindMeta(const session::Session& session, const std::string& region_id) {
  auto it = session.region_data.find(region_id);
  if (it == session.region_data.end() || it->second == nullptr) return common::Err("No grid data was found");
  auto* meta = dynamic_cast<GridMeta*>(it->second.get());
  if (meta == nullptr) return common::Err("Region data not compitable with grid");
  return meta;
}

common::Result<bool> CheckAlloweOperation(const RequestScope& rq, const std::vector<std::string>& operations,
                                          std::string_view op, std::optional<int64_t> scheme,
                                          session::Session& session, common::pg::Executor& xdb) {
  // The grid's own operation list is tested first, so a scheme is not evaluated for an operation
  // the grid does not have. A listed operation without a scheme is open to the session.
  if (std::find(operations.begin(), operations.end(), op) == operations.end()) return false;
  if (!scheme) return true;
  ASSIGN_OR_RETURN(authriz::Answer a,
                   authriz::IsAuthorized(rq, scheme, authriz::Component{std::string(op), "GRID_OPER"}, session, xdb));
  return a.authorized;
}

common::Result<std::string> VisibleReport(const RequestScope& rq, const std::string& region_id,
                                          const std::string& requested, const session::Session& session,
                                          common::pg::Executor& xdb) {
  // A requested report counts only if it is among the saved reports listed for this session.
  // Otherwise the request falls back to the current report without an error, so callers must
  // compare the result with what they asked for, as AjaxFetchData does.
  if (!requested.empty()) {
    ASSIGN_OR_RETURN(std::vector<SavedReport> reports, GetSavedReports(rq, region_id, session, xdb));
    for (const SavedReport& r : reports) {
      if (r.report_id == requested) return requested;
    }
  }
  return CurrentReport(rq, region_id, session, xdb);
}

common::Result<std::string> CurrentReport(const RequestScope& rq, const std::string& region_id,
                                          const session::Session& session, common::pg::Executor& xdb) {
  // A session without an id is passed to the query as null. A null answer becomes the empty text,
  // which the rest of the file reads as "no report".
  std::optional<std::string> id = session.id ? std::optional(std::to_string(*session.id)) : std::nullopt;
  ASSIGN_OR_RETURN(common::pg::Row row, xdb.QueryRow(rq.ctx, kCurrentReport, {region_id, id}));
  return row.Get(0).value_or("");
}

common::Result<EditOptions> OfferedOperations(const RequestScope& rq, const GridAttributes& g,
                                              session::Session& session, common::pg::Executor& xdb) {
  EditOptions o;
  // A grid that is not editable returns the default options before any scheme is asked. Otherwise
  // each of the three operations is decided by its own scheme, and the first failing check ends
  // the call.
  if (!g.editable.value_or(false)) return o;
  ASSIGN_OR_RETURN(o.insert, CheckAlloweOperation(rq, g.edit_operations, "I", g.insert_auth, session, xdb));
  ASSIGN_OR_RETURN(o.update, CheckAlloweOperation(rq, g.edit_operations, "U", g.update_auth, session, xdb));
  ASSIGN_OR_RETURN(o.delete_, CheckAlloweOperation(rq, g.edit_operations, "D", g.delete_auth, session, xdb));
  return o;
}

common::Result<bool> ColumnAllowed(const RequestScope& rq, const Column& c, session::Session& session,
                                   common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(authriz::Answer a,
                   authriz::IsAuthorized(rq, c.auth_id, authriz::Component{c.column_id, "GRID_COLUMN"}, session, xdb));
  return a.authorized;
}

common::Result<bool> IsReadOnly(const RequestScope& rq, const Column& c, bool editing, const session::Session& session,
                                ds::Tx& tx) {
  // A link column is read-only whether or not the grid is being edited. The read condition is
  // evaluated only when some operation is offered; the result decides in EmitRow whether a cell
  // gets a checksum.
  if (c.link.link && !c.link.link->empty()) return true;
  if (editing && c.read_cond.type && !c.read_cond.type->empty()) return c.read_cond.Check(rq, session.Values(), tx);
  return false;
}

namespace {

// Whether the metadata stands as this request built it before: always for
// a build without rows; rows for a build that took rows already are refused.
common::Result<bool> BuiltBefore(const RegionData& data, const session::Session& session) {
  // False tells InitMetaData to build, true to keep what is there. A fetch after a save keeps the
  // entry with its rows, a save after a fetch builds a new entry, and a second save in the same
  // request is an error.
  auto it = session.region_data.find(data.region_id);
  if (it == session.region_data.end()) return false;
  if (data.values.empty()) return true;
  // An entry without rows (a fetch of the same request) gives way to the
  // rows; rows that came already are never replaced or merged.
  auto* meta = dynamic_cast<GridMeta*>(it->second.get());
  // A null entry or one of another region type also ends here, because the cast then gives null.
  if (meta == nullptr || !meta->grid_rows.empty()) return common::Err("Grid rows were submitted twice in one request");
  return false;
}

// The columns of a request as the signed list and the session's rights
// now give them. The list was signed for the rights of the render, which
// may since have been revoked: every column's scheme is asked again, under
// its own caching mode as the render asked it.
struct IntakeColumns {
  std::vector<Column> listed;       // the list's fetched columns, in the region's order
  std::vector<Column> kept;         // those of `listed` that their schemes allow
  std::set<std::string> refused;    // names of the region's columns that their schemes refuse
  std::vector<size_t> blank_cells;  // the positions in `listed` of the refused ones
};

common::Result<IntakeColumns> SignedColumns(const RequestScope& rq, const RegionData& data, session::Session& session,
                                            common::pg::Executor& xdb) {
  // Starts from the region's columns, not from the signed ids, so the result has the region's
  // order, and an id that no longer names a column simply matches nothing.
  ASSIGN_OR_RETURN(std::vector<Column> all, GetColumns(rq, data.region_id, xdb));
  ASSIGN_OR_RETURN(std::string signed_ids,
                   cs::DecodeWithChecksum(data.ajax_columns, SignKey(data.region_id, kPurposeColumns, session.salt)));
  std::set<std::string> ids;
  // Splits the list at its colons: "12:15:18" gives three ids. The last piece has no colon after
  // it, so it is inserted before the loop ends.
  for (size_t start = 0;;) {
    size_t colon = signed_ids.find(':', start);
    ids.insert(signed_ids.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  IntakeColumns out;
  for (Column& c : all) {
    // Every column of the region is asked, also those outside the signed list, because `refused`
    // has to hold the names of all columns the session may not see.
    ASSIGN_OR_RETURN(bool allowed, ColumnAllowed(rq, c, session, xdb));
    const bool listed = ids.contains(c.column_id) && c.source_column && !c.source_column->empty();
    if (!allowed) {
      if (c.name && !c.name->empty()) out.refused.insert(*c.name);
      // The size before the push is the position the column is about to take. With A, B and C
      // listed and B refused, blank_cells becomes {1}; positions are added in ascending order,
      // which EmitRow needs.
      if (listed) out.blank_cells.push_back(out.listed.size());
    }
    if (!listed) continue;
    // The copy into `kept` must come before the move into `listed`, which leaves `c` without its
    // contents.
    if (allowed) out.kept.push_back(c);
    out.listed.push_back(std::move(c));
  }
  // A name that an allowed column carries stays that column's.
  for (const Column& c : out.kept) out.refused.erase(c.name.value_or(""));
  return out;
}

// Any other operation text, the empty one included, is not offered.
bool Offers(const EditOptions& offered, std::string_view op) {
  return (op == "I" && offered.insert) || (op == "U" && offered.update) || (op == "D" && offered.delete_);
}

// A submitted row as the browser sent it: its values by column name, its
// record id, operation and cell checksums; nothing of it is checked yet.
common::Result<Row> ReadSubmittedRow(const std::vector<common::json::Value>& submitted,
                                     const std::vector<Column>& cols) {
  // The last element is the metadata object and the values stand before it by position. Testing
  // for an empty row first keeps back() valid and the subtraction below from wrapping around. With
  // three columns at least four elements are needed; surplus values are ignored.
  if (submitted.empty() || submitted.back().GetObject() == nullptr) return common::Err("Row metadata is empty");
  if (submitted.size() - 1 < cols.size()) return common::Err("Row has fewer values than the grid has columns");
  const common::json::Value& rm = submitted.back();
  Row row;
  row.record_id = MemberText(rm, "recordID");
  row.status = MemberText(rm, "operation");
  if (const common::json::Value* fields = Member(rm, "fields"); fields != nullptr && fields->GetObject()) {
    for (const auto& [name, field] : *fields->GetObject()) {
      // A field whose "cs" is absent or not a string leaves no entry, so a later lookup sees that
      // the cell came without a checksum.
      const common::json::Value* cs = field.GetObject() ? field.Find("cs") : nullptr;
      if (cs != nullptr && cs->GetString()) row.cell_checksums[name] = *cs->GetString();
    }
  }
  for (size_t i = 0; i < cols.size(); ++i) row.values[cols[i].name.value_or("")] = JsonText(submitted[i]);
  return row;
}

// With an edit-row column, the row's own signed operation list must name
// the row's key and its operation.
common::Status CheckRowOperationList(const common::json::Value& rm, std::string_view ops_key, const std::string& key,
                                     const Row& row) {
  // The signed text is the one GetRowEditOptions writes, for instance "UD:2:15": up to the first
  // colon the letters, after it the row's key text. Later colons belong to the key, so only the
  // first one may split.
  const common::json::Value* allowed = Member(rm, "allowedOperations");
  if (allowed == nullptr || allowed->GetObject() == nullptr) {
    return common::Err("Operation not allowed for row. Operation list is empty");
  }
  ASSIGN_OR_RETURN(std::string list, cs::DecodeWithChecksum(MemberText(*allowed, "check"), ops_key));
  // A row's own list names its key; the grid's list names none and
  // serves only rows that are new.
  size_t colon = list.find(':');
  std::string letters = list.substr(0, colon);
  // Without a colon it is the grid's list, accepted for status "I" alone; with one, the rest must
  // equal the key computed from the submitted values, so a list signed for another row is refused.
  if (colon == std::string::npos ? row.status != "I" : list.substr(colon + 1) != key) {
    return common::Err(NotAllowed());
  }
  if (letters.find(row.status) == std::string::npos) return common::Err(NotAllowed());
  return common::Ok();
}

// The row's version: for an update or a delete the signed one, which must
// carry the row's key; the row then keeps the key it was fetched with.
common::Status TakeVersion(const common::json::Value& rm, std::string_view row_key, const std::string& key, Row& row) {
  // Inserts and rows without a change have no fetched version to prove, so their rowVersion is
  // taken as sent, without decoding.
  if (row.status != "U" && row.status != "D") {
    row.version_cs = MemberText(rm, "rowVersion");
    return common::Ok();
  }
  // The version carries the key the row was fetched with: the key bound
  // to the code is the one that was shown, and the version is this row's.
  ASSIGN_OR_RETURN(std::string signed_version, cs::DecodeWithChecksum(MemberText(rm, "rowVersion"), row_key));
  // With key text "2:15" and version "abc" the signed text is "4:2:153:abc". The prefix "4:2:15"
  // is compared with its length, so a longer key such as "3:150" cannot match it. What remains is
  // "3:abc", and the version is the part after its first colon.
  if (!signed_version.starts_with(LengthPrefixed({key}))) return common::Err(NotAllowed());
  std::string rest = signed_version.substr(LengthPrefixed({key}).size());
  size_t colon = rest.find(':');
  if (colon == std::string::npos) return common::Err(NotAllowed());
  row.version_cs = rest.substr(colon + 1);
  row.key_text = key;
  return common::Ok();
}

// The grid's security checks of one submitted row: its own operation list,
// the operations the grid offers the session, and the signed version.
common::Status CheckRowAllowed(const RegionData& data, const GridMeta& meta, const EditOptions& offered,
                               const session::Session& session, const common::json::Value& rm, Row& row) {
  // The key is taken from the submitted values, then compared with the signed ones below; a
  // changed key value therefore fails for updates and deletes.
  const std::string key = KeyText(meta.cols, row.values);
  const GridAttributes& g = meta.grid_attr;
  // Without an edit-row column no per-row list was issued, and the operations offered to the
  // session decide alone.
  if (g.edit_row_column && !g.edit_row_column->empty()) {
    RETURN_IF_ERROR(CheckRowOperationList(rm, SignKey(data.region_id, kPurposeOperations, session.salt), key, row));
  }
  if (row.status == "I" || row.status == "U" || row.status == "D") {
    if (!Offers(offered, row.status)) return common::Err(NotAllowed());
  }
  return TakeVersion(rm, SignKey(data.region_id, kPurposeRow, session.salt), key, row);
}

}  // namespace

// Does nothing when BuiltBefore finds usable metadata; the columns of the first build then stand.
// The new GridMeta enters the session as the last step, so an error on the way leaves region_data
// as it was.
common::Status InitMetaData(const RequestScope& rq, const RegionData& data, session::Session& session,
                            common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(bool built, BuiltBefore(data, session));
  if (built) return common::Ok();
  auto meta = std::make_shared<GridMeta>();
  ASSIGN_OR_RETURN(meta->reg_attr, GetRegionAttributes(rq, data.region_id, xdb));
  ASSIGN_OR_RETURN(meta->grid_attr, GetAttributes(rq, data.region_id, xdb));
  ASSIGN_OR_RETURN(IntakeColumns columns, SignedColumns(rq, data, session, xdb));
  // Only `kept`, `refused` and `blank_cells` are moved out. `listed` stays in `columns` because
  // the submitted rows below are read against it.
  meta->cols = std::move(columns.kept);
  meta->refused = std::move(columns.refused);
  meta->blank_cells = std::move(columns.blank_cells);

  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, meta->reg_attr.source_id, session));
  ASSIGN_OR_RETURN(EditOptions offered, OfferedOperations(rq, meta->grid_attr, session, xdb));
  // One offered operation is enough to make the read conditions count. This must be known before
  // the loop, and the loop must run before rows are emitted, since EmitRow reads c.read_only.
  const bool editing = offered.insert || offered.update || offered.delete_;
  for (Column& c : meta->cols) {
    ASSIGN_OR_RETURN(c.read_only, IsReadOnly(rq, c, editing, session, *tx));
  }

  for (const std::vector<common::json::Value>& submitted : data.values) {
    // The values stand in the places of the signed list; a refused
    // column's value is dropped unread.
    ASSIGN_OR_RETURN(Row row, ReadSubmittedRow(submitted, columns.listed));
    for (const std::string& name : meta->refused) row.values.erase(name);
    // back() is valid here because ReadSubmittedRow has already refused an empty row. The refused
    // names are erased before this call, so the checks see the values that are kept.
    RETURN_IF_ERROR(CheckRowAllowed(data, *meta, offered, session, submitted.back(), row));
    meta->grid_rows.push_back(std::move(row));
  }
  ASSIGN_OR_RETURN(meta->current_report, VisibleReport(rq, data.region_id, data.report_id, session, xdb));
  session.region_data[data.region_id] = std::move(meta);
  return common::Ok();
}

common::Result<GridData> AjaxFetchData(const RequestScope& rq, const RegionData& data, int64_t first_row,
                                       int64_t max_rows, session::Session& session, common::pg::Executor& xdb) {
  // The copy leaves the rows out, so the build neither reads submitted rows nor trips the
  // "submitted twice" error when a save came earlier in the request.
  RegionData without_rows{data.region_id, data.report_id, data.ajax_columns, {}};
  RETURN_IF_ERROR(InitMetaData(rq, without_rows, session, xdb));
  ASSIGN_OR_RETURN(GridMeta * meta, FindMeta(session, data.region_id));
  // Asked again although InitMetaData stores a report: when the metadata was built earlier in the
  // request, that step returned early and the report this fetch names was not considered.
  ASSIGN_OR_RETURN(std::string visible, VisibleReport(rq, data.region_id, data.report_id, session, xdb));
  if (!data.report_id.empty() && visible == data.report_id) {
    RETURN_IF_ERROR(SetCurrentReport(rq, session, data.region_id, data.report_id, xdb));
  }
  // Must be set before FetchData, which takes filters, highlights, sorting and breaks from
  // meta->current_report.
  meta->current_report = visible;
  return FetchData(rq, data.region_id, first_row, max_rows, {}, session, xdb);
}

std::vector<Column> PrepareExecColumns(const std::vector<Column>& cols) {
  std::vector<Column> out(cols.begin(), cols.end());
  // Lookup columns are gathered apart because appending to `out` inside the loop could reallocate
  // it and leave `c` dangling. Added at the end, they keep the ordinary columns in place: A, B
  // with a list of values, C becomes A, B, C, lookup of B.
  std::vector<Column> lookups;
  for (Column& c : out) {
    if (!c.lov || c.lov->empty()) continue;
    lookups.push_back(MakeLookupColumn(c));
    c.lookup_col = lookups.back().column_id;
  }
  for (Column& l : lookups) out.push_back(std::move(l));
  return out;
}

namespace {

// A null order counts as 0 and so sorts before 1.
int OrderOf(const std::optional<int32_t>& o) { return o.value_or(0); }

}  // namespace

common::Result<std::vector<Sort>> PrepareSorting(const RequestScope& rq, const std::string& report_id,
                                                 const std::vector<Column>& cols, common::pg::Executor& xdb) {
  std::vector<Sort> out;
  if (report_id.empty()) return out;
  ASSIGN_OR_RETURN(std::vector<SavedReportColumn> settings, GetSavedReportColumns(rq, report_id, xdb));
  std::vector<SavedReportColumn> kept;
  for (SavedReportColumn& s : settings) {
    // A setting takes part if its break is enabled or it has a sort order; the others say nothing
    // about sorting. Settings with equal orders keep the sequence the repository gave them, thanks
    // to the stable sort.
    if (s.break_enabled.value_or(false) || s.sort_order) kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SavedReportColumn& a, const SavedReportColumn& b) {
    const int ab = a.break_enabled.value_or(false) ? OrderOf(a.break_order) : 0;
    const int bb = b.break_enabled.value_or(false) ? OrderOf(b.break_order) : 0;
    if (ab != bb) return ab < bb;
    return OrderOf(a.sort_order) < OrderOf(b.sort_order);
  });
  // The settings drive the outer loop, so the result follows their order and not that of the
  // columns. A setting whose column is absent from `cols`, such as one the session is refused, or
  // is not enabled for sorting drops out.
  for (const SavedReportColumn& s : kept) {
    for (const Column& c : cols) {
      if (!c.sort_enabled.value_or(false) || !s.column_id || c.column_id != *s.column_id) continue;
      // The break fields count only for an enabled break.
      if (s.break_enabled.value_or(false) && s.break_sort) {
        out.push_back({c.source_column.value_or(""), *s.break_sort, s.break_sort_nulls.value_or("")});
      } else {
        out.push_back({c.source_column.value_or(""), s.sort_direction.value_or(""), s.sort_nulls.value_or("")});
      }
    }
  }
  return out;
}

common::Result<std::vector<ColBreak>> PrepareBreaks(const RequestScope& rq, const std::string& report_id,
                                                    const std::vector<Column>& cols, common::pg::Executor& xdb) {
  std::vector<ColBreak> out;
  if (report_id.empty()) return out;
  ASSIGN_OR_RETURN(std::vector<SavedReportColumn> settings, GetSavedReportColumns(rq, report_id, xdb));
  std::vector<SavedReportColumn> kept;
  for (SavedReportColumn& s : settings) {
    // Unlike PrepareSorting, this does not ask whether the column is enabled for sorting. An empty
    // result matters further on: RowReader then expects no break flag in the rows.
    if (s.break_enabled.value_or(false)) kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SavedReportColumn& a, const SavedReportColumn& b) {
    return OrderOf(a.break_order) < OrderOf(b.break_order);
  });
  for (const SavedReportColumn& s : kept) {
    for (const Column& c : cols) {
      if (!s.column_id || c.column_id != *s.column_id) continue;
      out.push_back({c.source_column.value_or(""), s.break_sort.value_or(""), s.break_sort_nulls.value_or("")});
    }
  }
  return out;
}

common::Result<std::string> SourceQuery(const RequestScope& rq, const RegionAttributes& reg,
                                        session::Session& session) {
  // Any other source type returns the source text unchanged. For a function body, the code runs on
  // the region's own data source with the session's values as input, and the string it returns is
  // the query.
  if (reg.source_type.value_or("") != "FUNC_BODY_RETURNING_SQL") return reg.source.value_or("");
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, reg.source_id, session));
  exec::Options options{.code = reg.source.value_or(""), .input = reg.input, .output = {}};
  std::unique_ptr<exec::ProcessExecutor> executor = exec::GetExecutor(*tx, options);
  return executor->ExecuteString(rq, session.Values());
}

namespace {

// The grid's rows of the query's result rows: the break flag, the
// highlights' flags and the columns' values in the order the query selects
// them.
class RowReader {
 public:
  // Keeps a reference to the options, which must outlive the reader.
  explicit RowReader(const FetchOptions& opts) : opts_(opts), by_id_(opts.cols) {}

  common::Status Read(const common::datasource::Rows& rows, const std::function<common::Status(Row& row)>& each) {
    if (!names_) {
      // Every batch of one query has the same columns.
      names_.emplace();
      for (const std::string& n : rows.columns) {
        // Names are folded to lower case because databases differ in the case they report, and the
        // highlight names are looked up in lower case below.
        names_->insert(common::strings::AsciiLower(n));
      }
    }
    for (const auto& values : rows.rows) {
      Row row;
      size_t at = 0;
      // Values are taken strictly by position, so the calls to next() must follow the order of the
      // select list. With breaks on and only the second of two highlights selected, a row reads as
      // break flag, dorv_hl1, then the columns.
      auto next = [&]() -> common::datasource::Text { return at < values.size() ? values[at++] : std::nullopt; };
      if (!opts_.breaks.empty()) row.break_end = FlagOn(next());
      std::vector<bool> flags(opts_.highlights.size(), false);
      for (size_t l = 0; l < opts_.highlights.size(); ++l) {
        // A highlight that is not in the result takes no value. Calling next() for it would shift
        // the flags and columns after it by one.
        if (names_->contains(fmt::format("dorv_hl{}", l))) flags[l] = FlagOn(next());
      }
      // A database null becomes the empty text, so null and empty are the same from here on.
      for (const Column& c : opts_.cols) row.values[c.name.value_or("")] = next().value_or("");
      for (size_t l = 0; l < opts_.highlights.size(); ++l) {
        if (!flags[l]) continue;
        const SavedReportHighlight& h = opts_.highlights[l];
        // A highlight without a column marks the whole row. When several apply to the same row or
        // cell, the later one in the list replaces the earlier; one whose column is not in the
        // fetch is skipped.
        if (!h.column_id) {
          row.row_highlight = h.id;
        } else if (const Column* c = by_id_.Find(*h.column_id)) {
          row.cell_higlight[c->name.value_or("")] = h.id;
        }
      }
      // The callback may move the row away, as GetData does, since a new Row is made for each
      // pass. Its first error ends the reading.
      RETURN_IF_ERROR(each(row));
    }
    return common::Ok();
  }

 private:
  const FetchOptions& opts_;
  ColumnMap by_id_;
  std::optional<std::set<std::string>> names_;
};

// The fetch of `opts` on its data source's transaction.
common::Result<query::Statement> FetchStatement(const RequestScope& rq, session::Session& session,
                                                const FetchOptions& opts, std::shared_ptr<ds::Tx>& tx) {
  // The transaction goes back through `tx` so that the caller runs the statement on the one the
  // builder was chosen for, and keeps it alive meanwhile.
  ASSIGN_OR_RETURN(tx, ds::GetTx(rq, opts.source_id, session));
  ColumnMap by_id(opts.cols);
  ASSIGN_OR_RETURN(std::unique_ptr<QueryBuilder> builder, NewQueryBuilder(*tx));
  ASSIGN_OR_RETURN(query::Wrapper w, builder->BuildQuery(rq.ctx, opts, by_id, session));
  return w.Build();
}

}  // namespace

common::Result<std::vector<Row>> GetData(const RequestScope& rq, session::Session& session, const FetchOptions& opts) {
  std::shared_ptr<ds::Tx> tx;
  ASSIGN_OR_RETURN(query::Statement st, FetchStatement(rq, session, opts, tx));
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx->Query(rq.ctx, st.sql, st.binds));
  std::vector<Row> out;
  RowReader reader(opts);
  RETURN_IF_ERROR(reader.Read(rows, [&out](Row& row) -> common::Status {
    out.push_back(std::move(row));
    return common::Ok();
  }));
  return out;
}

common::Status ReadData(const RequestScope& rq, session::Session& session, const FetchOptions& opts, size_t batch_rows,
                        const std::function<common::Status(Row& row)>& each) {
  std::shared_ptr<ds::Tx> tx;
  ASSIGN_OR_RETURN(query::Statement st, FetchStatement(rq, session, opts, tx));
  // One reader serves all batches, so the column names noted from the first batch hold for the
  // later ones. Rows go to `each` one by one and are not collected here, unlike in GetData.
  RowReader reader(opts);
  return common::datasource::QueryInBatches(
      tx->sql(), rq.ctx, st.sql, st.binds, batch_rows,
      [&](const common::datasource::Rows& rows) { return reader.Read(rows, each); });
}

common::Result<GridData> FetchData(const RequestScope& rq, const std::string& region_id, int64_t first_row,
                                   int64_t max_rows, std::vector<PrimaryKey> pks, session::Session& session,
                                   common::pg::Executor& xdb) {
  // The metadata must already be in the session, so InitMetaData has to run earlier in the
  // request.
  ASSIGN_OR_RETURN(GridMeta * meta, FindMeta(session, region_id));
  FetchOptions opts;
  if (!meta->current_report.empty()) {
    ASSIGN_OR_RETURN(std::vector<SavedReportFilter> filters, GetSavedReportFilters(rq, meta->current_report, xdb));
    for (SavedReportFilter& f : filters) {
      if (f.enabled.value_or(false)) opts.filters.push_back(std::move(f));
    }
    ASSIGN_OR_RETURN(std::vector<SavedReportHighlight> hl, GetSavedReportHighlights(rq, meta->current_report, xdb));
    for (SavedReportHighlight& h : hl) {
      if (h.enabled.value_or(false)) opts.highlights.push_back(std::move(h));
    }
  }
  opts.cols = PrepareExecColumns(meta->cols);
  opts.input = meta->reg_attr.input;
  opts.source_id = meta->reg_attr.source_id;
  opts.pks = pks;
  opts.limit = max_rows > 0 ? max_rows : 0;
  // first_row counts from 1: 21 gives offset 20, while 1, 0 and negative values give 0. A max_rows
  // of 0 or less gives limit 0, which also switches off the cut below.
  opts.offset = first_row - 1 > 0 ? first_row - 1 : 0;
  ASSIGN_OR_RETURN(opts.source, SourceQuery(rq, meta->reg_attr, session));
  // Sorting and breaks are matched against meta->cols, not opts.cols, so the added lookup columns
  // do not take part.
  ASSIGN_OR_RETURN(opts.sorting, PrepareSorting(rq, meta->current_report, meta->cols, xdb));
  ASSIGN_OR_RETURN(opts.breaks, PrepareBreaks(rq, meta->current_report, meta->cols, xdb));
  ASSIGN_OR_RETURN(std::vector<Row> rows, GetData(rq, session, opts));

  GridData answer;
  if (pks.empty()) {
    answer.first_row = first_row;
    // More rows than the limit show that another page exists; the surplus is cut off. With a limit
    // of 50 and 51 rows returned, more_data is set and 50 rows remain.
    if (opts.limit > 0 && static_cast<int64_t>(rows.size()) > opts.limit) {
      answer.more_data = true;
      rows.resize(static_cast<size_t>(opts.limit));
    }
  }
  for (const Row& row : rows) {
    // EmitRow gets `pks` by reference and sets `found` on the key a row matches; the loop after
    // this one depends on those marks, so it has to come second.
    ASSIGN_OR_RETURN(JsonRow r, EmitRow(rq, *meta, pks, session, xdb, row));
    answer.values.push_back(std::move(r));
  }
  for (const PrimaryKey& k : pks) {
    if (k.found) continue;
    JsonRow missing;
    // The blank cells are counted in so that a missing row is as wide as an emitted one: four kept
    // columns and one refused give five empty cells.
    missing.cells.assign(meta->cols.size() + meta->blank_cells.size(), "");
    missing.meta.record_id = k.record_id;
    missing.meta.missing = true;
    answer.values.push_back(std::move(missing));
  }
  return answer;
}

common::Result<std::vector<PrimaryKey>> GetPrimaryKeysToFetch(const std::string& region_id,
                                                              const session::Session& session) {
  auto it = session.region_data.find(region_id);
  if (it == session.region_data.end() || it->second == nullptr) return common::Err("No grid data was found");
  auto* meta = dynamic_cast<GridMeta*>(it->second.get());
  if (meta == nullptr) return common::Err("Region data is corrupted");
  std::vector<PrimaryKey> out;
  for (const Row& row : meta->grid_rows) {
    // A deleted row has nothing left to fetch. For the others the record id travels with the key,
    // so the browser can match the fetched row, or the missing one, to its own record.
    if (row.status == "D") continue;
    PrimaryKey k;
    k.record_id = row.record_id;
    for (const Column& c : meta->cols) {
      if (c.primary_key.value_or(false)) k.values[c.name.value_or("")] = ValueOf(row.values, c.name);
    }
    out.push_back(std::move(k));
  }
  return out;
}

component::ColumnText RowColumns(const std::vector<Column>& cols, const Row& row) {
  // The returned function holds references to `cols` and `row` and must not outlive them. An
  // unknown name gives nullopt, whereas a known column without a value gives the empty text.
  return [&cols, &row](std::string_view name) -> std::optional<std::string> {
    auto it = std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return c.name == name; });
    if (it == cols.end()) return std::nullopt;
    return ValueOf(row.values, it->name);
  };
}

common::Result<std::string> GetRowVersion(const GridMeta& meta, const session::Session& session,
                                          const std::map<std::string, std::string>& values) {
  // "COLUMN" uses the value of the version column as it is; "ROW_VALUES" computes a checksum over
  // all columns with the session's salt. Any other type is an error, and since EmitRow asks for a
  // version on every row of an editable grid, it makes the fetch fail.
  const std::string type = meta.grid_attr.lost_update_type.value_or("");
  if (type == "COLUMN") {
    for (const Column& c : meta.cols) {
      if (c.source_column == meta.grid_attr.row_version_column) return ValueOf(values, c.name);
    }
    return common::Err("Row version column not found");
  }
  if (type == "ROW_VALUES") return cs::ComputeHex(VersionText(meta.cols, values), session.salt);
  return common::Err("Wrong row version type");
}

bool CheckRowVersion(std::string_view version, const GridMeta& meta, const session::Session& session,
                     const std::map<std::string, std::string>& values) {
  // Must mirror GetRowVersion type by type. Where that function reports an error, this one answers
  // false, so a missing version column, an unknown type or a failed checksum test all count as a
  // changed row.
  const std::string type = meta.grid_attr.lost_update_type.value_or("");
  if (type == "COLUMN") {
    for (const Column& c : meta.cols) {
      if (c.source_column == meta.grid_attr.row_version_column) return ValueOf(values, c.name) == version;
    }
    return false;
  }
  if (type == "ROW_VALUES") {
    common::Result<bool> ok = cs::CheckHexEncoded(VersionText(meta.cols, values), version, session.salt);
    return ok && *ok;
  }
  return false;
}

std::string CellChecksum(const GridMeta& meta, std::string_view column, std::string_view key_text,
                         std::string_view value, const session::Session& session) {
  // Region, column, key and value are all bound in, so a checksum does not fit the same value in
  // another row or column. Whoever checks it must pass the parts in this order.
  return cs::ComputeHex(LengthPrefixed({meta.reg_attr.region_id, column, key_text, value}), session.salt);
}

EditOptions GetRowEditOptions(const std::string& grid_id, std::string_view value, std::string_view key_text,
                              const session::Session& session) {
  EditOptions o;
  // Case and order of the two letters do not matter: "ud" and "DU" both offer update and delete.
  // Any other text is cleared, so unknown letters do not get into the signed list.
  std::string v = common::strings::AsciiUpper(value);
  if (v == "UD" || v == "DU") {
    o.update = o.delete_ = true;
  } else if (v == "D") {
    o.delete_ = true;
  } else if (v == "U") {
    o.update = true;
  } else {
    v.clear();
  }
  // The colon is written even when no letter is left, as in ":2:15". It marks the list as a row's
  // own; without it CheckRowOperationList would take it for the grid's list, which serves new
  // rows.
  o.check = cs::EncodeWithChecksum(v + ":" + std::string(key_text),
                                   SignKey(grid_id, kPurposeOperations, session.salt));
  return o;
}

common::Result<JsonRow> EmitRow(const RequestScope& rq, const GridMeta& meta, std::vector<PrimaryKey>& pks,
                                session::Session& session, common::pg::Executor& xdb, const Row& row) {
  JsonRow out;
  for (const Column& c : meta.cols) out.cells.push_back(ValueOf(row.values, c.name));
  // In ascending order, each blank lands at its place in the signed list.
  for (size_t at : meta.blank_cells) {
    // Ascending order makes each position right at the time of its insert. With B and D of A, B,
    // C, D refused, the cells a, c become a, "", c after position 1 and a, "", c, "" after
    // position 3.
    out.cells.insert(out.cells.begin() + static_cast<std::ptrdiff_t>(std::min(at, out.cells.size())), "");
  }
  const std::string key = KeyText(meta.cols, row.values);
  // For a plain page `pks` is empty and the row gets no record id. Otherwise the first key with
  // the same text claims the row, and marking it found keeps FetchData from reporting it as
  // missing.
  for (PrimaryKey& k : pks) {
    if (KeyText(meta.cols, k.values) == key) {
      k.found = true;
      out.meta.record_id = k.record_id;
      break;
    }
  }
  out.meta.highlight = row.row_highlight;
  out.meta.break_end = row.break_end;
  // Indexing creates the field's entry on demand, so only columns with a highlight, a link or a
  // checksum appear in the metadata.
  for (const auto& [name, id] : row.cell_higlight) out.meta.fields[name].highlight = id;
  for (const Column& c : meta.cols) {
    const std::string name = c.name.value_or("");
    // The link's address and texts are templates filled from this row's own values. RowColumns
    // refers to meta.cols and `row`, both of which live through the whole call.
    if (c.link.link && !c.link.link->empty()) {
      const component::ColumnText find = RowColumns(meta.cols, row);
      auto attr = [&](const std::optional<std::string>& tmpl) {
        return component::FillText(rq, tmpl.value_or(""), subs::kHtmlAttr, find, session, xdb);
      };
      LinkAttributes& l = out.meta.fields[name].link;
      l.url = component::FillLink(rq, *c.link.link, find, session, xdb);
      l.text = attr(c.link.text);
      l.class_name = attr(c.link.class_name);
      l.target = attr(c.link.target);
      l.title = attr(c.link.title);
      l.icon = attr(c.link.icon);
    }
    // Signs the value as shown, so that a read-only cell sent back with another value no longer
    // fits its checksum.
    if (c.read_only) out.meta.fields[name].checksum = CellChecksum(meta, name, key, ValueOf(row.values, c.name), session);
  }
  if (meta.grid_attr.editable.value_or(false)) {
    ASSIGN_OR_RETURN(std::string version, GetRowVersion(meta, session, row.values));
    // The key goes in front of the version so that TakeVersion can prove on return that the
    // version belongs to this row; the region id and the row purpose must be the ones used there.
    out.meta.row_version = cs::EncodeWithChecksum(LengthPrefixed({key, version}),
                                                  SignKey(meta.reg_attr.region_id, kPurposeRow, session.salt));
    if (meta.grid_attr.edit_row_column && !meta.grid_attr.edit_row_column->empty()) {
      // The letters come from the row's value in the edit-row column. If the row has no value
      // under that name, the text is empty and the signed list allows no operation.
      out.meta.allowed_operations =
          GetRowEditOptions(meta.reg_attr.region_id, ValueOf(row.values, meta.grid_attr.edit_row_column), key, session);
    }
  }
  return out;
}

}  // namespace muro::region::grid
