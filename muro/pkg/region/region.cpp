/*
 * Turns the region rows of one page position into a tree that is filtered, laid out and rendered,
 * and answers for a single region whether the session may see it. GetRegions drives the stages in
 * a fixed order: read, substitute, BuildTree, FilterTree, AdjustElements, RenderTree. Up to the
 * layout each stage takes the regions over by move and hands back a new vector, while rendering
 * fills the final one in place. CheckShown applies the same authorization and condition pair as
 * FilterTree, but upwards along the parent links, so a change to the visibility rule concerns
 * both.
 */
#include "muro/pkg/region/region.h"

#include <cassert>
#include <map>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/component/grid.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/region/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"

namespace muro::region {
namespace {

// Reads by column position, so the select lists of both kPositionQuery and kRegionById must keep
// this order. The condition starts at column 10 and the next field is read from 15. Column 21, the
// page id, is left to CheckShown.
common::Result<Region> ReadRegion(const common::pg::Row& row) {
  Region r;
  r.id = row.Get(0);
  r.static_id = row.Get(1);
  r.parent_id = row.Get(2);
  r.title = row.Get(3);
  ASSIGN_OR_RETURN(r.toggle, common::pg::ScanOptBool(row, 4));
  ASSIGN_OR_RETURN(r.active, common::pg::ScanOptBool(row, 5));
  r.component = row.Get(6);
  ASSIGN_OR_RETURN(r.col_span, common::pg::ScanInt32(row, 7));
  r.css_class = row.Get(8);
  r.comp_classes = row.Get(9);
  ASSIGN_OR_RETURN(r.condition, condition::ScanCondition(row, 10));
  ASSIGN_OR_RETURN(r.show_header, common::pg::ScanBool(row, 15));
  ASSIGN_OR_RETURN(r.new_row, common::pg::ScanBool(row, 16));
  r.settings.text = row.Get(17).value_or("");
  ASSIGN_OR_RETURN(r.source_id, common::pg::ScanInt32(row, 18));
  ASSIGN_OR_RETURN(r.store_state, common::pg::ScanOptBool(row, 19));
  ASSIGN_OR_RETURN(r.auth_id, common::pg::ScanOptInt64(row, 20));
  return r;
}

// An absent text stays absent, so it is still written as null and not as an empty string.
void SubstituteIn(const RequestScope& rq, std::optional<std::string>& text, const session::Session& session,
                  common::pg::Executor& xdb) {
  if (text) text = subs::Substitute(rq, *text, subs::kHtml, session, xdb);
}

// The trees of `flat` (in query order) by parent id. A region attaches to
// the region its parent id names wherever that one stands in the order;
// regions without such a parent are the roots. Regions are moved out of
// `flat` only from the roots down, so a cycle, which no root reaches, is
// left behind.
std::vector<Region> BuildTree(std::vector<Region>& flat) {
  // Holds positions in `flat`, not pointers or copies, so a parent is found whether it stands
  // before or after its child. If an id occurs twice, the later row gets the children.
  std::map<std::string, size_t, std::less<>> by_id;
  for (size_t i = 0; i < flat.size(); ++i) {
    if (flat[i].id) by_id.insert_or_assign(*flat[i].id, i);
  }
  std::vector<std::vector<size_t>> children(flat.size());
  std::vector<size_t> roots;
  for (size_t i = 0; i < flat.size(); ++i) {
    // For rows X (parent P), P, Y (parent P) this gives children[1] = {0, 2} and roots = {1}.
    // Query order among siblings is kept because the indexes are appended in that order.
    auto parent = flat[i].parent_id ? by_id.find(*flat[i].parent_id) : by_id.end();
    if (parent != by_id.end()) {
      children[parent->second].push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  // Each index stands in exactly one list, either the roots or one parent's children, so a region
  // is moved out at most once. The lambda gets itself as `self` because it can't name itself for
  // the recursion.
  auto take = [&](auto& self, size_t i) -> Region {
    Region r = std::move(flat[i]);
    r.childrens.reserve(children[i].size());
    for (size_t child : children[i]) r.childrens.push_back(self(self, child));
    return r;
  };
  std::vector<Region> out;
  out.reserve(roots.size());
  for (size_t i : roots) out.push_back(take(take, i));
  return out;
}

// Keeps the regions that pass authorization and then their condition, in their old order. A
// refused region is skipped before its data source is touched, so it opens no transaction.
common::Result<std::vector<Region>> FilterTree(const RequestScope& rq, session::Session& session,
                                               common::pg::Executor& xdb, std::vector<Region> regions) {
  std::vector<Region> kept;
  for (Region& r : regions) {
    diag::Progress(rq, "Checking condition for region: {}", r.static_id.value_or(""));
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, r.auth_id, authriz::Component{r.id.value_or(""), "REGION"},
                                           session, xdb));
    if (!answer.authorized) continue;
    assert(rq.txs != nullptr);
    // Fetched also for a condition without a type: the first visible region
    // of a data source opens that data source's request transaction.
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, r.source_id, session));
    ASSIGN_OR_RETURN(bool passed, r.condition.Check(rq, session.Values(), *tx));
    if (!passed) {
      diag::Progress(rq, "Condition didn't pass");
      continue;
    }
    diag::Progress(rq, "Condition passed");
    // Children are looked at after their parent has passed, so those of a hidden region go with it
    // and their own schemes and conditions are not run. This must come before the move of `r` into
    // `kept`.
    ASSIGN_OR_RETURN(r.childrens, FilterTree(rq, session, xdb, std::move(r.childrens)));
    kept.push_back(std::move(r));
  }
  return kept;
}

// Tells the generic row layout how to read and write a region. Width 0 means automatic, and the
// layout replaces it through SetWidth. Name supplies the title quoted in an overflow error.
struct RegionTraits {
  int64_t Width(const Region& r) const { return r.col_span; }
  bool IsAuto(const Region& r) const { return r.col_span == 0; }
  bool NewRow(const Region& r) const { return r.new_row; }
  std::string Name(const Region& r) const { return r.title.value_or(""); }
  void SetWidth(Region& r, int64_t w) const { r.col_span = static_cast<int32_t>(w); }
  Region Filler(int64_t w) const {
    Region filler;
    filler.col_span = static_cast<int32_t>(w);
    filler.gutter = true;
    return filler;
  }
};

// Each level of the tree on its own 12 columns.
common::Result<std::vector<Region>> AdjustElements(std::vector<Region> regions) {
  // The columns start afresh on each level: children of a region of width 6 again share 12, not 6.
  // A level is settled before the levels below it, so an overflow higher up is the one reported.
  ASSIGN_OR_RETURN(std::vector<Region> laid_out, component::LayOutRows(std::move(regions), RegionTraits{}));
  for (Region& r : laid_out) {
    ASSIGN_OR_RETURN(r.childrens, AdjustElements(std::move(r.childrens)));
  }
  return laid_out;
}

// Fills `data` and `buttons` in place, parents before children. Fillers pass through here too:
// they have no component and go to GetButtons with an absent id.
common::Status RenderTree(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                          std::vector<Region>& regions) {
  for (Region& r : regions) {
    const std::string static_id = r.static_id.value_or("");
    if (r.component) {
      diag::Detail(rq, "Rendering component {} for region {}", *r.component, static_id);
      ASSIGN_OR_RETURN(std::unique_ptr<component::Renderer> renderer,
                       component::RegionComponentFactory(rq, *r.component));
      // A null renderer is no error: the region keeps an empty `data` and still gets its buttons
      // and children.
      if (renderer != nullptr) {
        RETURN_IF_ERROR(renderer->Render(rq, r.id.value_or(""), session, xdb));
        r.data = std::move(renderer);
      }
    }
    diag::Detail(rq, "> Rendering buttons for region: {}", static_id);
    ASSIGN_OR_RETURN(r.buttons, button::GetButtons(rq, session, button::kLocationRegion, xdb, r.id));
    diag::Detail(rq, "< Rendering region buttons for region: {}", static_id);
    RETURN_IF_ERROR(RenderTree(rq, session, xdb, r.childrens));
  }
  return common::Ok();
}

}  // namespace

common::Result<std::vector<Region>> GetRegions(const RequestScope& rq, std::string_view page_id,
                                               session::Session& session, std::string_view position,
                                               common::pg::Executor& xdb) {
  diag::Progress(rq, "> Reading regions for page position: {}", position);
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, xdb, kPositionQuery, {std::string(page_id), std::string(position)}));
  std::vector<Region> flat;
  flat.reserve(rows.RowCount());
  for (const common::pg::Row& row : rows) {
    ASSIGN_OR_RETURN(Region r, ReadRegion(row));
    flat.push_back(std::move(r));
  }
  diag::Progress(rq, "< Done reading");
  if (flat.empty()) {
    diag::Progress(rq, "No regions to process");
    return std::vector<Region>();
  }
  // Substitution runs before the layout so that an overflow error names the title with its values
  // filled in.
  for (Region& r : flat) {
    SubstituteIn(rq, r.title, session, xdb);
    SubstituteIn(rq, r.css_class, session, xdb);
    SubstituteIn(rq, r.comp_classes, session, xdb);
  }
  std::vector<Region> roots = BuildTree(flat);

  diag::Progress(rq, "> Filtering regions");
  // Hidden regions must be gone before the layout, or they would still take up columns. With A 6,
  // hidden B 6 and C automatic, C gets the 6 columns that B would have used.
  ASSIGN_OR_RETURN(roots, FilterTree(rq, session, xdb, std::move(roots)));
  diag::Progress(rq, "< Filtering done");

  // The layout runs before rendering, so invalid widths end the call before a component does its
  // work.
  ASSIGN_OR_RETURN(roots, AdjustElements(std::move(roots)));

  diag::Progress(rq, "> Rendering region components");
  RETURN_IF_ERROR(RenderTree(rq, session, xdb, roots));
  diag::Progress(rq, "< Rendering region components");
  return roots;
}

common::Result<RegionRef> GetByStaticID(const RequestScope& rq, std::string_view static_id,
                                        std::string_view page_id, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row,
                   MetaQueryRow(rq, xdb, kGetByStaticId, {std::string(static_id), std::string(page_id)}));
  std::optional<std::string> comp_type = row.Get(1);
  if (!comp_type) {
    return common::Errf("sql: Scan error on column index 1, name \"comp_type\": converting NULL to string is "
                        "unsupported");
  }
  return RegionRef{std::move(*comp_type), row.Get(0).value_or("")};
}

// Walks from the region to its topmost parent and stops at the first check that fails, so the
// error comes from the nearest region that is refused. Parents are looked up by id alone, without
// regard to page or position.
common::Result<std::string> CheckShown(const RequestScope& rq, std::string_view region_id,
                                       session::Session& session, common::pg::Executor& xdb) {
  std::string page_id;
  std::optional<std::string> next = std::string(region_id);
  std::set<std::string> seen;  // a cycle of parents ends the walk
  while (next && seen.insert(*next).second) {
    ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kRegionById, {*next}));
    ASSIGN_OR_RETURN(Region r, ReadRegion(row));
    // The asked region is read first, so its page is the answer. A row above it can supply the
    // page only while the text is still empty.
    if (page_id.empty()) page_id = row.Get(21).value_or("");
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, r.auth_id, authriz::Component{r.id.value_or(""), "REGION"},
                                           session, xdb));
    if (!answer.authorized) return common::Err(answer.message.value_or(""));
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, r.source_id, session));
    ASSIGN_OR_RETURN(bool passed, r.condition.Check(rq, session.Values(), *tx));
    if (!passed) return common::Errf("Region {} is not shown", r.static_id.value_or(""));
    next = r.parent_id;
  }
  return page_id;
}

}  // namespace muro::region
