#include "muro/pkg/region/tree/tree.h"

#include <map>
#include <memory>
#include <optional>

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

struct Node {
  const TreeRow* row;
  std::vector<size_t> children;
};

// Whether `target` is `from` or lies below it.
bool Reaches(const std::vector<Node>& nodes, size_t from, size_t target) {
  if (from == target) return true;
  for (size_t child : nodes[from].children) {
    if (Reaches(nodes, child, target)) return true;
  }
  return false;
}

TreeNode Materialize(const std::vector<Node>& nodes, size_t n) {
  TreeNode out{nodes[n].row->id, nodes[n].row->parent_id, nodes[n].row->label, {}, nodes[n].row->link};
  for (size_t child : nodes[n].children) out.children.push_back(Materialize(nodes, child));
  return out;
}

// The position of the column named `name` in the result, the last one when
// the name repeats; 0 for no name or no such column.
size_t PositionOf(const common::datasource::Rows& rows, const std::optional<std::string>& name) {
  size_t at = 0;
  if (!name) return at;
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    if (rows.columns[i] == *name) at = i;
  }
  return at;
}

}  // namespace

std::vector<TreeNode> BuildTree(const std::vector<TreeRow>& rows) {
  std::vector<Node> nodes;
  std::map<std::string, size_t> by_id;
  for (const TreeRow& r : rows) {
    nodes.push_back(Node{&r, {}});
    by_id[r.id] = nodes.size() - 1;
  }
  std::vector<size_t> roots;
  for (const TreeRow& r : rows) {
    const size_t node = by_id.at(r.id);
    auto parent = by_id.find(r.parent_id);
    if (parent == by_id.end()) {
      roots.push_back(node);
    } else if (!Reaches(nodes, node, parent->second)) {
      nodes[parent->second].children.push_back(node);
    }
  }
  std::vector<TreeNode> out;
  for (size_t root : roots) out.push_back(Materialize(nodes, root));
  return out;
}

common::Status Tree::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                            common::pg::Executor& xdb) {
  nodes.clear();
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
  ASSIGN_OR_RETURN(common::datasource::Rows rows,
                   tx->Query(rq.ctx, sql, component::SourceArgs(tx->Type(), sql, src.input, values)));

  const size_t at_id = PositionOf(rows, pkey), at_parent = PositionOf(rows, fkey), at_label = PositionOf(rows, label),
               at_link = PositionOf(rows, link_column);
  const std::string fixed_link = link ? subs::Substitute(rq, *link, subs::kHref, session, xdb) : "";
  std::vector<TreeRow> tree_rows;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    std::vector<utils::Value> v = utils::RowValues(rows, i);
    auto text = [&](size_t at) { return at < v.size() ? utils::ToString(v[at]) : std::string(); };
    TreeRow r{text(at_id), text(at_parent), component::EscapeHtml(text(at_label)), ""};
    if (link) {
      r.link = fixed_link;
    } else if (link_column) {
      r.link = text(at_link);
      if (!component::SafeLink(r.link)) r.link.clear();
    }
    tree_rows.push_back(std::move(r));
  }
  nodes = BuildTree(tree_rows);
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewTree() { return std::make_unique<Tree>(); }

}  // namespace muro::region::tree
