/*
 * Turns the rows of a region's query into a JSON list of chat comments. The region's settings come
 * from the repository first, since they name the data source and the statement to run there. Rows
 * then arrive in batches, and each is scanned into a Comment, escaped and written to the list at
 * once, so the whole result is never held as Comments.
 */
#include "muro/pkg/region/chat/chat.h"

#include <memory>
#include <vector>

#include "common/datasource/batches.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/region/chat/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::chat {
namespace {

// A NULL column stays empty and goes out as JSON null, not as an empty string.
void Escape(std::optional<std::string>& field) {
  if (field) field = component::EscapeHtml(*field);
}

}  // namespace

common::Status Chat::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                            common::pg::Executor& xdb) {
  items = {};
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kChatSettings, {region_id}));
  component::Source src;
  // The indexes follow the select list of kChatSettings, 0 for source_text up to 6 for
  // scroll_bottom; a column added or moved there must be moved here too.
  src.text = row.Get(0);
  src.type = row.Get(1);
  ASSIGN_OR_RETURN(src.input, common::pg::ScanTexts(row, 2));
  ASSIGN_OR_RETURN(src.source_id, common::pg::ScanInt32(row, 3));
  options.height = row.Get(4);
  options.max_height = row.Get(5);
  ASSIGN_OR_RETURN(options.scroll_to_bottom, common::pg::ScanOptBool(row, 6));

  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, src.source_id, session));
  const exec::Values values = session.Values();
  ASSIGN_OR_RETURN(std::string sql, component::SourceStatement(rq, src, values, *tx));
  common::json::ListWriter list;
  std::vector<Comment> batch;
  auto each = [&](const common::datasource::Rows& rows) -> common::Status {
    // The vector is shared by all calls to keep its storage, so it is emptied first, or rows of
    // the batch before could be written again.
    batch.clear();
    RETURN_IF_ERROR(utils::ScanRowsToSlice(rows, batch));
    for (Comment& c : batch) {
      // HTML content and attribute values both escape the same five characters.
      for (auto* field : {&c.comment_text, &c.comment_date, &c.user_name, &c.comment_modifier, &c.icon_modifier,
                          &c.actions, &c.user_icon}) {
        // Has to come before list.Add, which writes the comment out.
        Escape(*field);
      }
      list.Add(c);
    }
    return common::Ok();
  };
  RETURN_IF_ERROR(common::datasource::QueryInBatches(
      tx->sql(), rq.ctx, sql, component::SourceArgs(tx->Type(), sql, src.input, values), component::kBatchRows, each));
  // Reached only when every batch succeeded; after an error items stays empty, though options may
  // already be filled. Finish without kNullIfEmpty gives [] for no rows.
  items = std::move(list).Finish();
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewChat() { return std::make_unique<Chat>(); }

}  // namespace muro::region::chat
