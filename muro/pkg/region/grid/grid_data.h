// A data grid within one request: the region data the browser sends back
// (region, report, the signed column list, the submitted rows), the grid
// metadata built from it once per request and kept in the session's region
// state, and the fetch of rows with the JSON form of every row.
//
// Signed values. Every value the browser must echo unchanged is signed under
// the key region id ‖ purpose word ‖ session salt (SignKey), with one purpose
// word per role (kPurposeColumns, kPurposeOperations, kPurposeDownload,
// kPurposeRow). A row is tied to its primary key: its key text (KeyText, the
// key columns' values length-prefixed) is signed into its operation list
// (`allowedOperations.check`), its version (`rowVersion`) and every
// read-only cell's checksum (`cs`), so that none of them fits another row,
// column or region. The grid-level operation list carries no key and is
// accepted only for inserted rows.
//
// Thread-safety: everything here belongs to the request that runs it.
//
//   RETURN_IF_ERROR(InitMetaData(rq, data, session, xdb));
//   ASSIGN_OR_RETURN(GridData page, FetchData(rq, data.region_id, 1, 100, {}, session, xdb));
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/region/grid/columns.h"
#include "muro/pkg/region/grid/query_builder.h"
#include "muro/pkg/session/session.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
}

namespace muro::region::grid {

// The purpose words of the grid's signed values.
inline constexpr std::string_view kPurposeColumns = "grid-columns";
inline constexpr std::string_view kPurposeOperations = "grid-operations";
inline constexpr std::string_view kPurposeDownload = "grid-download";
inline constexpr std::string_view kPurposeRow = "grid-row";

// The key of the grid's signed values of one purpose.
std::string SignKey(std::string_view region_id, std::string_view purpose, std::string_view salt);

// The parts joined so that no two lists give the same text: each part as
// its length in bytes, ":", the part.
std::string LengthPrefixed(std::initializer_list<std::string_view> parts);

// What the browser sends for one grid.
struct RegionData {
  std::string region_id;
  std::string report_id;
  std::string ajax_columns;
  // The submitted rows: the metadata columns' values in order, then the
  // row's metadata object.
  std::vector<std::vector<common::json::Value>> values;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("regionID", &RegionData::region_id),
      common::json::Field("reportID", &RegionData::report_id),
      common::json::Field("ajaxColumns", &RegionData::ajax_columns),
      common::json::Field("values", &RegionData::values),
  };
};

// A fetched or submitted row.
struct Row {
  std::map<std::string, std::string> values;  // by column name
  std::string record_id;                      // submitted rows
  std::string version_cs;                     // the version the browser saw (verified)
  std::string status;                         // "I", "U", "D", anything else: no process
  std::string row_highlight;                  // fetched rows
  bool break_end = false;
  std::map<std::string, std::string> cell_higlight;
  std::map<std::string, std::string> cell_checksums;  // submitted rows
  std::string key_text;  // submitted rows: the key as fetched (updates, deletes)
};

// The grid metadata of one request, under the region id in
// Session::region_data.
struct GridMeta final : session::RegionState {
  RegionAttributes reg_attr;
  GridAttributes grid_attr;
  std::vector<Column> cols;  // the metadata columns
  std::string current_report;
  std::vector<Row> grid_rows;
  bool rows_checked = false;  // the read-only and version checks of the rows ran
  // The names of the region's columns that their schemes refuse the
  // session in this request: never bound from a session value of the name.
  std::set<std::string> refused;
  // Where a column of the signed list that its scheme now refuses stood
  // among a row's cells (ascending): a fetched row answers an empty cell
  // there, so that the cells the browser lays out by that list stay in
  // their places.
  std::vector<size_t> blank_cells;
};

// The grid metadata of `region_id`: "No grid data was found" without one,
// "Region data not compitable with grid" for another kind of state.
common::Result<GridMeta*> FindMeta(const session::Session& session, const std::string& region_id);

// The key text of a row: the values of the primary-key columns of `cols`,
// in order, length-prefixed.
std::string KeyText(const std::vector<Column>& cols, const std::map<std::string, std::string>& values);

// The JSON forms of rows.
struct LinkAttributes {
  std::string url;
  std::string text;
  std::string class_name;
  std::string title;
  std::string target;
  std::string icon;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("url", &LinkAttributes::url, common::json::kOmitEmpty),
      common::json::Field("text", &LinkAttributes::text, common::json::kOmitEmpty),
      common::json::Field("class", &LinkAttributes::class_name, common::json::kOmitEmpty),
      common::json::Field("title", &LinkAttributes::title, common::json::kOmitEmpty),
      common::json::Field("target", &LinkAttributes::target, common::json::kOmitEmpty),
      common::json::Field("icon", &LinkAttributes::icon, common::json::kOmitEmpty),
  };
};

struct RowMetaField {
  std::string checksum;
  std::string highlight;
  LinkAttributes link;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("cs", &RowMetaField::checksum, common::json::kOmitEmpty),
      common::json::Field("highlight", &RowMetaField::highlight),
      common::json::Field("link", &RowMetaField::link),
  };
};

struct EditOptions {
  bool insert = false;
  bool update = false;
  bool delete_ = false;
  std::string check;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("insert", &EditOptions::insert),
      common::json::Field("update", &EditOptions::update),
      common::json::Field("delete", &EditOptions::delete_),
      common::json::Field("check", &EditOptions::check),
  };
};

struct RowMetadata {
  std::string highlight;
  std::string record_id;
  std::string row_version;
  std::string operation;
  bool missing = false;
  std::optional<EditOptions> allowed_operations;
  std::map<std::string, RowMetaField> fields;
  bool break_end = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("highlight", &RowMetadata::highlight, common::json::kOmitEmpty),
      common::json::Field("recordID", &RowMetadata::record_id, common::json::kOmitEmpty),
      common::json::Field("rowVersion", &RowMetadata::row_version, common::json::kOmitEmpty),
      common::json::Field("operation", &RowMetadata::operation, common::json::kOmitEmpty),
      common::json::Field("missing", &RowMetadata::missing, common::json::kOmitEmpty),
      common::json::Field("allowedOperations", &RowMetadata::allowed_operations),
      common::json::Field("fields", &RowMetadata::fields, common::json::kOmitEmpty),
      common::json::Field("breakEnd", &RowMetadata::break_end, common::json::kOmitEmpty),
  };
};

// One row of an answer: a JSON list of the cell texts and the metadata; a
// missing row's texts form a list of their own, so that it has two elements.
struct JsonRow {
  std::vector<std::string> cells;
  RowMetadata meta;
  void WriteJson(common::json::Writer& w) const;
};

// Rows of a fetch.
struct GridData {
  std::vector<JsonRow> values;
  int64_t first_row = 0;
  int64_t max_rows = 0;
  bool more_data = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("values", &GridData::values, common::json::kNullIfEmpty),
      common::json::Field("firstRow", &GridData::first_row, common::json::kOmitEmpty),
      common::json::Field("maxRows", &GridData::max_rows, common::json::kOmitEmpty),
      common::json::Field("moreData", &GridData::more_data),
  };
};

// The text of a submitted JSON value: a text unchanged, a number as its
// shortest exact decimal text ("5", "12.5"), a boolean "true"/"false", null
// the empty text; lists and objects their compact JSON.
std::string JsonText(const common::json::Value& v);

// Whether the grid offers `op` ("I", "U", "D") to the session: the letter is
// in `operations` and the scheme, when set, authorizes it (kind "GRID_OPER").
common::Result<bool> CheckAlloweOperation(const RequestScope& rq, const std::vector<std::string>& operations,
                                          std::string_view op, std::optional<int64_t> scheme,
                                          session::Session& session, common::pg::Executor& xdb);

// The edit operations the grid offers the session: CheckAlloweOperation of
// "I", "U" and "D", none of a grid that is not editable; `check` is left
// empty. The render shows these and a submission is held to them.
common::Result<EditOptions> OfferedOperations(const RequestScope& rq, const GridAttributes& g,
                                              session::Session& session, common::pg::Executor& xdb);

// Whether the session may have column `c`: its scheme, when set, authorizes
// it (kind "GRID_COLUMN"). The render shows only such columns and the
// intake of a later request takes in only them: both ask here.
common::Result<bool> ColumnAllowed(const RequestScope& rq, const Column& c, session::Session& session,
                                   common::pg::Executor& xdb);

// Whether a column is read-only for the session: a link column always, any
// other when the grid offers an edit operation (`editing`) and the column's
// read-only condition holds. The render signs the cells of read-only
// columns and a submission checks those signatures: both ask here.
common::Result<bool> IsReadOnly(const RequestScope& rq, const Column& c, bool editing, const session::Session& session,
                                ds::Tx& tx);

// The id of the report the session works with: `requested` when it is one
// of the region's reports the session may see, else the session's current
// report as the repository answers it.
common::Result<std::string> VisibleReport(const RequestScope& rq, const std::string& region_id,
                                          const std::string& requested, const session::Session& session,
                                          common::pg::Executor& xdb);

// The session's current report of the region; the empty text for none
// (no filters, highlights or sorting then).
common::Result<std::string> CurrentReport(const RequestScope& rq, const std::string& region_id,
                                          const session::Session& session, common::pg::Executor& xdb);

// Builds the grid metadata of `data.region_id` from the signed column list
// and takes in the submitted rows; the first build of a request wins, and a
// later one without rows does nothing. Every column's scheme is asked
// again (kind "GRID_COLUMN"): a column it refuses is left out of the
// metadata columns, whatever the list says, and its submitted values are
// dropped. Rows submitted twice for one grid in
// one request are refused. Errors: the signature's, "Row metadata is empty",
// "Row has fewer values than the grid has columns", "Operation not allowed
// for row. Operation list is empty", "Operation not allowed for row", the
// repository's and the data source's.
common::Status InitMetaData(const RequestScope& rq, const RegionData& data, session::Session& session,
                            common::pg::Executor& xdb);

// Makes the requested report current (when the session may see it) and
// fetches one page of rows.
common::Result<GridData> AjaxFetchData(const RequestScope& rq, const RegionData& data, int64_t first_row,
                                       int64_t max_rows, session::Session& session, common::pg::Executor& xdb);

// Rows of the grid's metadata: a page from `first_row` (1-based) of at most
// `max_rows` (0 or less: all), or, with keys, the rows of those keys and a
// missing row for every key no row matched.
common::Result<GridData> FetchData(const RequestScope& rq, const std::string& region_id, int64_t first_row,
                                   int64_t max_rows, std::vector<PrimaryKey> pks, session::Session& session,
                                   common::pg::Executor& xdb);

// The columns to fetch: copies of `cols`, then one lookup column per list
// column.
std::vector<Column> PrepareExecColumns(const std::vector<Column>& cols);
common::Result<std::vector<Sort>> PrepareSorting(const RequestScope& rq, const std::string& report_id,
                                                 const std::vector<Column>& cols, common::pg::Executor& xdb);
common::Result<std::vector<ColBreak>> PrepareBreaks(const RequestScope& rq, const std::string& report_id,
                                                    const std::vector<Column>& cols, common::pg::Executor& xdb);

// The query text of the region: its source, or what its code block returns
// for the source type "FUNC_BODY_RETURNING_SQL".
common::Result<std::string> SourceQuery(const RequestScope& rq, const RegionAttributes& reg, session::Session& session);

// Runs the fetch of `opts` and reads its rows.
common::Result<std::vector<Row>> GetData(const RequestScope& rq, session::Session& session, const FetchOptions& opts);
// The same with the rows handed to `each` as they are read, `batch_rows`
// read at a time (see common::datasource::QueryInBatches); an error of
// `each` stops
// the query and comes back.
common::Status ReadData(const RequestScope& rq, session::Session& session, const FetchOptions& opts, size_t batch_rows,
                        const std::function<common::Status(Row& row)>& each);

// The keys of the submitted rows that are not deleted, with their values
// as they are now.
common::Result<std::vector<PrimaryKey>> GetPrimaryKeysToFetch(const std::string& region_id,
                                                              const session::Session& session);

// The JSON form of one fetched row; the first key that matches the row is
// marked found and gives its record id.
common::Result<JsonRow> EmitRow(const RequestScope& rq, const GridMeta& meta, std::vector<PrimaryKey>& pks,
                                session::Session& session, common::pg::Executor& xdb, const Row& row);

// The row's value of the first metadata column with that name: what the
// column references of the row's templates take (component::FillLink and
// FillText). `cols` and `row` must outlive the result.
component::ColumnText RowColumns(const std::vector<Column>& cols, const Row& row);

// The row's version by the grid's lost-update type; "Row version column not
// found", "Wrong row version type".
common::Result<std::string> GetRowVersion(const GridMeta& meta, const session::Session& session,
                                          const std::map<std::string, std::string>& values);
// Whether `version` is the version of the row's current `values`.
bool CheckRowVersion(std::string_view version, const GridMeta& meta, const session::Session& session,
                     const std::map<std::string, std::string>& values);
// The checksum of a read-only cell of the row with key `key_text`.
std::string CellChecksum(const GridMeta& meta, std::string_view column, std::string_view key_text,
                         std::string_view value, const session::Session& session);
// The row's own operation list from the edit-row column's value.
EditOptions GetRowEditOptions(const std::string& grid_id, std::string_view value, std::string_view key_text,
                              const session::Session& session);

}  // namespace muro::region::grid
