/*
 * Collects the rows of a region's source query in a Forest and links them once the last batch is
 * in, since a child may arrive before its parent. Render reads the settings and feeds Add row by
 * row; Build then sorts the row numbers by id, so that Find can look up parents, and makes each
 * row's node a root or a child unless that would close a cycle. WriteJson walks the result from
 * the roots down.
 */
#include "muro/pkg/region/tree/tree.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/datasource/batches.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/region/tree/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::tree {
namespace {

// The position of the column named `name` in the result, the last one when
// the name repeats; 0 for no name or no such column.
size_t PositionOf(const common::datasource::Rows& rows, const std::optional<std::string>& name) {
  // Starting from 0 makes the first column the fallback. Columns id, name, id give 2 for "id".
  size_t at = 0;
  if (!name) return at;
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    if (rows.columns[i] == *name) at = i;
  }
  return at;
}

}  // namespace

// Copies the four texts, so the views in `row` need to last only for the call. With 10 bytes
// stored, a row of 7, 3, Ann and no link gets the offsets 10, 11, 12 and 15. A text ends where the
// next one starts, so the order of the appends must stay.
void Forest::Add(const TreeRow& row) {
  Row r;
  r.id = texts_.size();
  texts_ += row.id;
  r.parent = texts_.size();
  texts_ += row.parent_id;
  r.label = texts_.size();
  texts_ += row.label;
  r.link = texts_.size();
  texts_ += row.link;
  rows_.push_back(r);
}

uint32_t Forest::Find(std::string_view id) const {
  // The search stops just past the rows with this id, which the stable sort in Build keeps in row
  // order, so the one before is the last of them: of rows 1 and 4 with one id, row 4.
  auto it = std::upper_bound(by_id_.begin(), by_id_.end(), id,
                             [this](std::string_view want, uint32_t r) { return want < Id(r); });
  if (it == by_id_.begin() || Id(*(it - 1)) != id) return kNone;
  return *(it - 1);
}

bool Forest::Reaches(uint32_t from, uint32_t target) const {
  // An explicit stack keeps a deep tree from using up the call stack. The walk ends because Build
  // adds no edge that closes a cycle.
  std::vector<uint32_t> pending{from};
  while (!pending.empty()) {
    const uint32_t n = pending.back();
    pending.pop_back();
    if (n == target) return true;
    for (uint32_t e = first_child_[n]; e != kNone; e = edges_[e].next) pending.push_back(edges_[e].child);
  }
  return false;
}

void Forest::Build() {
  const auto count = static_cast<uint32_t>(rows_.size());
  by_id_.resize(count);
  for (uint32_t r = 0; r < count; ++r) by_id_[r] = r;
  std::stable_sort(by_id_.begin(), by_id_.end(), [this](uint32_t a, uint32_t b) { return Id(a) < Id(b); });
  first_child_.assign(count, kNone);
  last_child_.assign(count, kNone);
  for (uint32_t r = 0; r < count; ++r) {
    // Rows sharing an id resolve to the last one's node, so two such rows with existing parents 1
    // and 2 put that node under both.
    const uint32_t node = Find(Id(r));
    const uint32_t parent = Find(ParentId(r));
    if (parent == kNone) {
      roots_.push_back(node);
    } else if (!Reaches(node, parent)) {
      // If A names B as parent and B names A, A goes under B first; then B already reaches A and
      // is refused. Neither is a root, so neither is written.
      const auto e = static_cast<uint32_t>(edges_.size());
      edges_.push_back(Edge{node, kNone});
      if (first_child_[parent] == kNone) {
        first_child_[parent] = e;
      } else {
        edges_[last_child_[parent]].next = e;
      }
      last_child_[parent] = e;
    }
  }
}

void Forest::WriteNode(common::json::Writer& w, uint32_t n) const {
  const Row& r = rows_[n];
  w.BeginObject();
  w.Key("id");
  w.String(Id(n));
  w.Key("parent");
  w.String(ParentId(n));
  w.Key("label");
  w.String(Text(r.label, r.link));
  w.Key("children");
  if (first_child_[n] == kNone) {
    w.Null();
  } else {
    w.BeginArray();
    // A node attached in several places is written out in full at each.
    for (uint32_t e = first_child_[n]; e != kNone; e = edges_[e].next) WriteNode(w, edges_[e].child);
    w.EndArray();
  }
  w.Key("href");
  w.String(Text(r.link, End(n)));
  w.EndObject();
}

void Forest::WriteJson(common::json::Writer& w) const {
  // The texts and the keys and marks of a node (at least 56 bytes).
  w.Reserve(texts_.size() + rows_.size() * 64);
  w.BeginArray();
  for (uint32_t root : roots_) WriteNode(w, root);
  w.EndArray();
}

common::Status Tree::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                            common::pg::Executor& xdb) {
  // Build may run only once on a Forest, so each render starts with a new one.
  nodes = Forest();
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kTreeSettings, {region_id}));
  component::Source src;
  src.text = row.Get(0);
  src.type = row.Get(1);
  ASSIGN_OR_RETURN(src.input, common::pg::ScanTexts(row, 2));
  const std::optional<std::string> pkey = row.Get(3), fkey = row.Get(4), label = row.Get(5), link = row.Get(6),
                                   link_column = row.Get(7);
  ASSIGN_OR_RETURN(src.source_id, common::pg::ScanInt32(row, 8));
  settings.height = row.Get(9).value_or("");
  if (std::optional<std::string> node_item = row.Get(10)) {
    use_storage = false;
    selected = session.Get(*node_item);
  } else {
    use_storage = true;
    selected.clear();
  }

  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, src.source_id, session));
  const exec::Values values = session.Values();
  ASSIGN_OR_RETURN(std::string sql, component::SourceStatement(rq, src, values, *tx));
  const std::string fixed_link = link ? subs::Substitute(rq, *link, subs::kHref, session, xdb) : "";
  size_t at_id = 0, at_parent = 0, at_label = 0, at_link = 0;
  bool first = true;
  auto each = [&](const common::datasource::Rows& rows) -> common::Status {
    if (std::exchange(first, false)) {
      // The positions are looked up in the first batch and reused, as the batches come from one
      // query.
      at_id = PositionOf(rows, pkey);
      at_parent = PositionOf(rows, fkey);
      at_label = PositionOf(rows, label);
      at_link = PositionOf(rows, link_column);
    }
    for (size_t i = 0; i < rows.rows.size(); ++i) {
      std::vector<utils::Value> v = utils::RowValues(rows, i);
      auto text = [&](size_t at) { return at < v.size() ? utils::ToString(v[at]) : std::string(); };
      std::string row_link;
      if (link) {
        row_link = fixed_link;
      } else if (link_column) {
        row_link = text(at_link);
        if (!component::SafeLink(row_link)) row_link.clear();
      }
      // TreeRow holds only views, so these strings must live until Add has copied them.
      const std::string id = text(at_id), parent = text(at_parent), escaped = component::EscapeHtml(text(at_label));
      nodes.Add(TreeRow{id, parent, escaped, row_link});
    }
    return common::Ok();
  };
  RETURN_IF_ERROR(common::datasource::QueryInBatches(
      tx->sql(), rq.ctx, sql, component::SourceArgs(tx->Type(), sql, src.input, values), component::kBatchRows, each));
  nodes.Build();
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewTree() { return std::make_unique<Tree>(); }

}  // namespace muro::region::tree
