// The 12-column layout shared by the regions of a page position and the
// elements of a form.
//
// Siblings are cut into rows: the first element opens a row, and so does
// every further element with the new-row flag, even one that would fit. An
// element of automatic width counts 1 column until widths are resolved. A
// row whose count reaches 13 fails, naming the element just added. Then, per
// row, the automatic elements share the columns the fixed ones leave
// (truncating division, at least 1 each), and a row still narrower than 12
// is completed by a filler of the remaining width.
//
// Header only: a template over the element type, whose traits say how to
// read and set its width and make a filler.
//
// Thread-safety: a pure function over the caller's list.
//
//   struct Traits {
//     int64_t Width(const E&) const;     // fixed width; 0 for automatic ones
//     bool IsAuto(const E&) const;
//     bool NewRow(const E&) const;
//     std::string Name(const E&) const;  // the name in the overflow error
//     void SetWidth(E&, int64_t) const;
//     E Filler(int64_t width) const;
//   };
//   ASSIGN_OR_RETURN(regions, component::LayOutRows(std::move(regions), RegionTraits{}));
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace muro::component {

inline constexpr int64_t kGridColumns = 12;

// The elements laid out row after row, fillers included, or the overflow
// error "Component NAME cannot be rendered as the grid settings for this
// component are invalid".
template <class E, class Traits>
common::Result<std::vector<E>> LayOutRows(std::vector<E> elements, const Traits& traits) {
  struct Row {
    std::vector<E> elements;
    int64_t col_count = 0;  // wide enough that no stored width can overflow it
    std::vector<size_t> auto_idxs;
  };
  std::vector<Row> rows;
  for (E& e : elements) {
    if (rows.empty() || traits.NewRow(e)) rows.emplace_back();
    Row& row = rows.back();
    row.col_count += traits.Width(e);
    if (traits.IsAuto(e)) {
      row.auto_idxs.push_back(row.elements.size());
      row.col_count += 1;
    }
    if (row.col_count > kGridColumns) {
      return common::Errf("Component {} cannot be rendered as the grid settings for this component are invalid",
                          traits.Name(e));
    }
    row.elements.push_back(std::move(e));
  }

  std::vector<E> out;
  out.reserve(elements.size() + rows.size());
  for (Row& row : rows) {
    if (!row.auto_idxs.empty()) {
      const auto n = static_cast<int64_t>(row.auto_idxs.size());
      int64_t w = (n - row.col_count + kGridColumns) / n;
      if (w < 1) w = 1;
      for (size_t idx : row.auto_idxs) traits.SetWidth(row.elements[idx], w);
      row.col_count += (w - 1) * n;
    }
    if (row.col_count < kGridColumns) row.elements.push_back(traits.Filler(kGridColumns - row.col_count));
    for (E& e : row.elements) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace muro::component
