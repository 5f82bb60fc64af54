// The region kind "TREE": the rows of the developer's query as a tree of
// links, built from an id and a parent-id column; a row whose parent id
// names no row is a root. Labels are data, escaped for HTML; a link is the
// region's fixed link (substituted as the developer wrote it) or, without
// one, the row's link column, kept only when it is http(s), relative or
// under /content/.
//
// A node is never attached below itself or below one of its descendants, so
// rows whose parent links form a cycle stay out of the tree and repeated
// ids cannot make it endless.
//
// Thread-safety: one Tree per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kTree, &tree::NewTree));
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::tree {

struct TreeNode {
  std::string id;
  std::string parent;
  std::string label;
  std::vector<TreeNode> children;  // null for a leaf
  std::string link;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("id", &TreeNode::id),
      common::json::Field("parent", &TreeNode::parent),
      common::json::Field("label", &TreeNode::label),
      common::json::Field("children", &TreeNode::children, common::json::kNullIfEmpty),
      common::json::Field("href", &TreeNode::link),
  };
};

struct Settings {
  std::string height;
  static constexpr auto kJsonFields =
      std::tuple{common::json::Field("height", &Settings::height, common::json::kOmitEmpty)};
};

// One row of the query, its texts as read.
struct TreeRow {
  std::string id;
  std::string parent_id;
  std::string label;  // escaped for HTML
  std::string link;   // ready to go out
};

// The roots of `rows`, in row order, children in row order. Of several
// rows with one id the last one's node stands for all of them; an
// attachment that would hang a node below itself or its descendants is left
// out, and so is the row that asked for it.
std::vector<TreeNode> BuildTree(const std::vector<TreeRow>& rows);

class Tree : public component::Renderer {
 public:
  std::vector<TreeNode> nodes;  // the roots; an empty list when there are none
  std::string selected;
  bool use_storage = false;
  Settings settings;

  // Errors of the repository (no row, a NULL data source), the executor and
  // the data source come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("items", &Tree::nodes),
      common::json::Field("selectedNode", &Tree::selected),
      common::json::Field("useStorage", &Tree::use_storage),
      common::json::Field("settings", &Tree::settings),
  };
};

std::unique_ptr<component::Renderer> NewTree();

}  // namespace muro::region::tree
