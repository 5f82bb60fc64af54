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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::tree {

struct Settings {
  std::string height;
  static constexpr auto kJsonFields =
      std::tuple{common::json::Field("height", &Settings::height, common::json::kOmitEmpty)};
};

// One row of the query, its texts as read.
struct TreeRow {
  std::string_view id;
  std::string_view parent_id;
  std::string_view label;  // escaped for HTML
  std::string_view link;   // ready to go out
};

// The rows of a tree and the tree they make, kept compact (the texts of all
// rows in one buffer, the links between them as row numbers), so that a
// tree of many rows holds little more than its texts until it is written.
// Written as the list of its roots, each node as {"id", "parent", "label",
// "children" (null for a leaf), "href"}.
//
// The roots are in row order, children in row order. Of several rows with
// one id the last one's node stands for all of them; an attachment that
// would hang a node below itself or its descendants is left out, and so is
// the row that asked for it.
//
//   Forest f;
//   for (...) f.Add(TreeRow{...});
//   f.Build();
//   common::json::Write(w, f);
class Forest {
 public:
  void Add(const TreeRow& row);
  // Links the rows added so far into the tree; once, after the last Add.
  void Build();
  void WriteJson(common::json::Writer& w) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Where row i's texts start in texts_: id, parent id, label, link, one
  // after another; the link ends where the next row starts.
  struct Row {
    size_t id = 0;
    size_t parent = 0;
    size_t label = 0;
    size_t link = 0;
  };
  // One attachment of a node to its parent's list of children.
  struct Edge {
    uint32_t child;
    uint32_t next;  // the parent's next child, kNone at the end
  };

  std::string_view Text(size_t from, size_t to) const { return std::string_view(texts_).substr(from, to - from); }
  std::string_view Id(uint32_t r) const { return Text(rows_[r].id, rows_[r].parent); }
  std::string_view ParentId(uint32_t r) const { return Text(rows_[r].parent, rows_[r].label); }
  size_t End(uint32_t r) const { return r + 1 < rows_.size() ? rows_[r + 1].id : texts_.size(); }
  // The node of the last row with `id`, or kNone.
  uint32_t Find(std::string_view id) const;
  // Whether `target` is `from` or lies below it.
  bool Reaches(uint32_t from, uint32_t target) const;
  void WriteNode(common::json::Writer& w, uint32_t n) const;

  std::string texts_;
  std::vector<Row> rows_;
  std::vector<uint32_t> by_id_;        // row numbers in order of id, then row
  std::vector<uint32_t> first_child_;  // per row: its first Edge, kNone for none
  std::vector<uint32_t> last_child_;   // per row: its last Edge
  std::vector<Edge> edges_;
  std::vector<uint32_t> roots_;
};

class Tree : public component::Renderer {
 public:
  Forest nodes;  // an empty list when there are no rows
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
