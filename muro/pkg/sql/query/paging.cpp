/*
 * Pages a statement with the wrapper's own bounds, or for bounded Oracle statements with two
 * further query levels.
 */
#include "muro/pkg/sql/query/paging.h"

#include <utility>

#include <fmt/format.h>

namespace muro::query {

Wrapper PageInOrder(Wrapper w, int64_t limit, int64_t offset) {
  if (w.GetDialect() != kOracle || (limit <= 0 && offset <= 0)) {
    if (limit > 0) w.Limit(limit);
    if (offset > 0) w.Offset(offset);
    return w;
  }
  Wrapper numbered = w.Wrap("a");
  numbered.Select({"a.*", "rownum dorv$rownum"});
  // ROWNUM is assigned as rows come out, so a window starting after row 1 can only be cut one
  // level further out, on finished numbers.
  Wrapper paged = numbered.Wrap("p");
  paged.Select({"*"});
  if (limit > 0 && offset > 0) {
    paged.Where(fmt::format("dorv$rownum between {} and {}", offset + 1, offset + limit));
  } else if (limit > 0) {
    paged.Where(fmt::format("dorv$rownum <= {}", limit));
  } else {
    paged.Where(fmt::format("dorv$rownum > {}", offset));
  }
  return paged;
}

}  // namespace muro::query
