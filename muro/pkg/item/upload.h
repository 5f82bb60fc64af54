// File uploads of a page submission: every file of a file field that names
// an upload item of the submitted page is stored as a row of the upload
// table in each data source that the item names as an upload source, and
// the item's session value becomes the stored names of its files joined by
// ":" in file order. The page's processes then read the files from that
// table in the same request.
//
// Upload table, one row per file: name (the stored name), file_name (as the
// browser sent it), file_mime (the part's Content-Type, empty when absent),
// file_content (the bytes). On PostgreSQL it is the temporary table
// pg_temp.dorv_files of the connection, created when missing; the request's
// rows are deleted just before its transaction commits (a rollback drops
// them), so a later request on the same connection never sees them. On
// Oracle it is the data source's table dorv_files, which must exist. Other
// database types store nothing.
//
// A stored name is a random number from the cryptographic random source
// (0 to 2^63-1, in decimal), "_" and the file name with every " " and ":"
// replaced by "_"; it is distinct within the request, and a file has the
// same stored name in every source.
//
// Thread-safety: runs on the request's thread, in its transactions.
//
//   ASSIGN_OR_RETURN(const common::http::Form* form, req.ParseForm());
//   RETURN_IF_ERROR(item::UploadFiles(rq, page_id, form->files, session, tx));
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/http/multipart.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
}
namespace muro::session {
class Session;
}

namespace muro::item {

// The files of a form by field name, each list in arrival order.
using UploadedFiles = std::map<std::string, std::vector<common::http::FilePart>>;

// Stores the files of `files` for page `page_id` (see above). Nothing
// happens without files. A field whose name a request may not set
// (session::CheckRequestNames) refuses the whole upload with "Session state
// protection violation" before anything is stored; a field that names no
// item of this page with upload sources is ignored. The first failure of a
// query, of reading a file or of storing it is returned unchanged; what was
// stored before it stays in the data-source transactions, whose fate the
// caller decides. Runs the repository queries on `tx` and the stores in the
// request's data-source transactions (rq.txs, opened on first use).
common::Status UploadFiles(const RequestScope& rq, std::string_view page_id, const UploadedFiles& files,
                           session::Session& session, common::pg::Executor& tx);

}  // namespace muro::item
