/*
 * Turns a decoded page request into one action object and runs it against the session and the
 * repository. CreateAction picks the action struct by the request's kind and fills it from the
 * JSON text; its Calculate then does the work and returns an encodable answer. Calculate first
 * passes the page's checks, and the region's where one is involved, before it takes item values or
 * changes stored state. The actions share the session object and the executor, so what one step
 * writes is there for the next. Grid and report work goes to units installed in the Runtime
 * beforehand, and an action that needs a missing unit answers with an error.
 */
#include "muro/pkg/action/action.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/pkg/action/statements.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/item/protected_items.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/region/calendar/calendar.h"
#include "muro/pkg/region/region.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/validation/validation.h"

namespace muro::action {

using common::json::Encodable;
using common::json::Field;
using common::json::RawJson;
using common::json::Value;

// Brings both JSON forms to one text: 12 and "12" each leave `text` as "12". Null leaves `text` as
// it was, which is empty on a fresh action. A text is not checked for digits here; it goes as it
// is to the page lookup in OpenPage. Other JSON kinds fail the decoding of the whole action.
common::Status PageNum::ReadJson(const Value& v) {
  if (v.is_null()) return common::Ok();
  if (const std::string* s = v.GetString()) {
    text = *s;
    return common::Ok();
  }
  if (std::optional<int64_t> n = v.GetInt()) {
    text = std::to_string(*n);
    return common::Ok();
  }
  return common::Err("json: cannot unmarshal page number: want a number or a text holding one");
}

// One sentinel object, built on first call, so that a caller can recognise this refusal by
// identity instead of comparing its text.
const common::Error& ErrNotPublic() {
  static const common::Error e = common::Error::Sentinel("Not Authorized");
  return e;
}

// The two installers share one Plugins holder, created by whichever runs first, so their order
// does not matter. Installing a unit again replaces the earlier one. The holder is changed without
// a lock, so installation belongs before requests are served.
void InstallGridActions(Runtime& runtime, std::shared_ptr<GridActions> grid) {
  if (!runtime.actions) runtime.actions = std::make_shared<Plugins>();
  runtime.actions->grid = std::move(grid);
}

void InstallReportActions(Runtime& runtime, std::shared_ptr<ReportActions> report) {
  if (!runtime.actions) runtime.actions = std::make_shared<Plugins>();
  runtime.actions->report = std::move(report);
}

namespace {

using Items = std::map<std::string, std::string>;

// A borrowed pointer, owned by the runtime's Plugins. It is null when the scope has no runtime, no
// unit was ever installed, or only the report was; callers must test it before use.
GridActions* GridUnit(const RequestScope& rq) {
  return rq.runtime != nullptr && rq.runtime->actions ? rq.runtime->actions->grid.get() : nullptr;
}

ReportActions* ReportUnit(const RequestScope& rq) {
  return rq.runtime != nullptr && rq.runtime->actions ? rq.runtime->actions->report.get() : nullptr;
}

// The return type is left to common::Err so that the same message can be returned from functions
// with different Result types.
auto NoGrid() { return common::Err("the data grid is not available in this server"); }
auto NoReport() { return common::Err("the interactive report is not available in this server"); }

// A region's component as an answer.
struct Rendered {
  // Already rendered when it is put here. Sharing ownership keeps the renderer alive inside the
  // answer until the JSON is written, after Render below has returned.
  std::shared_ptr<component::Renderer> renderer;
  void WriteJson(common::json::Writer& w) const { renderer->WriteJson(w); }
};

// The anonymous session on a page that is not public is refused, then the
// page's own scheme decides.
common::Status CheckPage(const RequestScope& rq, std::string_view page_id, bool is_public, session::Session& session,
                         common::pg::Executor& xdb) {
  // This test comes before the page's scheme, so a page that is not public refuses "nobody" even
  // where its scheme would let everyone in.
  if (session.user_name.value_or("") == "nobody" && !is_public) return common::Err(ErrNotPublic());
  return page::CheckAuthorization(rq, page_id, session, xdb);
}

// The page numbered `num`, checked; its id.
common::Result<std::string> OpenPage(const RequestScope& rq, const PageNum& num, session::Session& session,
                                     common::pg::Executor& xdb) {
  // Later steps use the id found here, not the number the client sent. A page whose public flag is
  // absent counts as not public.
  ASSIGN_OR_RETURN(page::PageProps props, page::GetPropsByNum(rq, num.text, xdb));
  RETURN_IF_ERROR(CheckPage(rq, props.page_id, props.is_public.value_or(false), session, xdb));
  return props.page_id;
}

// The region `static_id` of page `page_id`, when the session may see it.
common::Result<region::RegionRef> OpenRegion(const RequestScope& rq, std::string_view static_id,
                                             std::string_view page_id, session::Session& session,
                                             common::pg::Executor& xdb) {
  // The lookup is given the id of the page that has just passed its checks, and the visibility
  // check uses the resolved region id, not the client's static id.
  ASSIGN_OR_RETURN(region::RegionRef ref, region::GetByStaticID(rq, static_id, page_id, xdb));
  RETURN_IF_ERROR(region::CheckShown(rq, ref.region_id, session, xdb));
  return ref;
}

// The request's item values into the session. A protected item's value is
// taken only when it equals the session's current one: an action carries no
// checksums.
common::Status TakeItems(const RequestScope& rq, const Items& items, session::Session& session,
                         common::pg::Executor& xdb) {
  // The check must precede the write: once SetRequestValues has run, the session would hold the
  // new values and the comparison would be with themselves.
  RETURN_IF_ERROR(item::CheckUnsignedValues(rq, items, session, xdb));
  return session.SetRequestValues(rq, items, xdb);
}

// The region's component rendered anew; null for a container.
common::Result<Encodable> Render(const RequestScope& rq, const region::RegionRef& ref, session::Session& session,
                                 common::pg::Executor& xdb) {
  // The factory has three outcomes: an error, which ends the action; a null renderer, which gives
  // an empty answer; and a renderer, which must run Render successfully before it is wrapped as
  // the answer.
  ASSIGN_OR_RETURN(std::unique_ptr<component::Renderer> r, component::RegionComponentFactory(rq, ref.comp_type));
  if (r == nullptr) return Encodable();
  RETURN_IF_ERROR(r->Render(rq, ref.region_id, session, xdb));
  return Encodable(Rendered{std::shared_ptr<component::Renderer>(std::move(r))});
}

// The id as a text for a statement parameter. A session without an id yields an absent value, not
// "0" or an empty text.
std::optional<std::string> SessionId(const session::Session& s) {
  return s.id ? std::optional(std::to_string(*s.id)) : std::nullopt;
}

// ---------------------------------------------------------------------------

struct ProcessAction final : IAction {
  PageNum page;
  std::string request;
  Items items;
  static constexpr auto kJsonFields = std::tuple{
      Field("page", &ProcessAction::page),
      Field("request", &ProcessAction::request),
      Field("items", &ProcessAction::items),
  };

  // Runs the page's processes for an Ajax call. The answer is whatever the session holds under
  // kResponse afterwards, so a process answers the client by setting that value.
  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    // Page, request and page id go into the session before the processes run, because
    // PerformProcess is handed the session and can read them there.
    session.Put(session::kPage, page.text);
    session.Put(session::kRequest, request);
    session.Put(session::kPageId, page_id);
    RETURN_IF_ERROR(TakeItems(rq, items, session, xdb));
    RETURN_IF_ERROR(process::PerformProcess(rq, page_id, session, process::kAjax, xdb));
    // Reached only when the processes succeeded; a failing one returns above and the session is
    // not committed by this action.
    RETURN_IF_ERROR(session.Commit(rq, xdb));
    return Encodable(session.Get(session::kResponse));
  }
};

struct RefreshAction final : IAction {
  std::string id;
  PageNum page;
  Items items;
  // An object: a list, a text or a number does not decode (null or absent
  // leave it empty).
  std::map<std::string, Value> options;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &RefreshAction::id),
      Field("page", &RefreshAction::page),
      Field("items", &RefreshAction::items),
      Field("options", &RefreshAction::options),
  };

  // Paging starts again unless the options say `rp` false.
  bool ResetPaging() const {
    // With {"rp": false} the paging is kept. With no `rp`, or with one that is not a JSON boolean,
    // such as {"rp": "false"} or {"rp": 0}, it starts again.
    auto rp = options.find("rp");
    return rp == options.end() || rp->second.GetBool() == nullptr || *rp->second.GetBool();
  }

  common::Result<Encodable> Calculate(const RequestScope& outer, session::Session& session,
                                      common::pg::Executor& xdb) override {
    // A copy, because the caller's scope is const and the "action" process type should hold only
    // for the calls made from here.
    RequestScope rq = outer;
    rq.proc_type = "action";
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    session.Put(session::kPage, page.text);
    session.Put(session::kPageId, page_id);
    ASSIGN_OR_RETURN(region::RegionRef ref, OpenRegion(rq, id, page_id, session, xdb));
    // The renderer made here is dropped; the call serves only to refuse a component type the
    // factory does not accept before items are taken, the session is committed or paging is reset.
    // Render builds its own later.
    RETURN_IF_ERROR(component::RegionComponentFactory(rq, ref.comp_type));
    RETURN_IF_ERROR(TakeItems(rq, items, session, xdb));
    // Saved ahead of the paging reset and the rendering, so that SQL run by them on the same
    // executor finds the new item values.
    RETURN_IF_ERROR(session.Commit(rq, xdb));
    if (ResetPaging()) {
      if (ref.comp_type == component::kTable) {
        // Mind the parameter order: the table statement takes region then session, the report
        // statement below takes session then region. Both are texts or absent, so the compiler
        // would not notice a swap.
        RETURN_IF_ERROR(xdb.Exec(rq.ctx, kTableRefresh, {ref.region_id, SessionId(session)}));
      } else if (ref.comp_type == component::kReport) {
        // The lock on the page's components comes before the report's rows are touched, in the
        // same order as in the report and grid actions; a different order here could let two
        // requests block each other.
        RETURN_IF_ERROR(session::ShareComponents(rq, page_id, xdb));
        RETURN_IF_ERROR(xdb.Exec(rq.ctx, kReportRefresh, {SessionId(session), ref.region_id}));
      }
    }
    return Render(rq, ref, session, xdb);
  }
};

struct RefreshListAction final : IAction {
  std::string id;
  PageNum page;
  Items items;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &RefreshListAction::id),
      Field("page", &RefreshListAction::page),
      Field("items", &RefreshListAction::items),
  };

  // Renews one item's list of values. The items are taken and committed before the list is read,
  // so a list that depends on another item follows its new value: when a country item changes, the
  // list of cities is read for the new country. An unknown item name gives an empty answer, not an
  // error.
  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    RETURN_IF_ERROR(TakeItems(rq, items, session, xdb));
    RETURN_IF_ERROR(session.Commit(rq, xdb));
    ASSIGN_OR_RETURN(std::optional<item::Item> it, item::GetItemByName(rq, page_id, id, session, xdb));
    if (!it) return Encodable();
    // GetLov leaves its result in the item's own `list`; the item ends with this call, so the list
    // is moved out.
    RETURN_IF_ERROR(it->GetLov(rq, session));
    return Encodable(std::move(it->list));
  }
};

struct SearchAction final : IAction {
  std::string item_name;
  PageNum page;
  std::string value;
  static constexpr auto kJsonFields = std::tuple{
      Field("itemName", &SearchAction::item_name),
      Field("page", &SearchAction::page),
      Field("value", &SearchAction::value),
  };

  // Looks up `value` in the item's list of values. Unlike the list refresh it takes no item values
  // from the request and commits nothing, so the search works with what the session already holds.
  // An unknown item gives an empty answer.
  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    ASSIGN_OR_RETURN(std::optional<item::Item> it, item::GetItemByName(rq, page_id, item_name, session, xdb));
    if (!it) return Encodable();
    ASSIGN_OR_RETURN(std::vector<item::LOV> found, it->Search(rq, session, value));
    return Encodable(std::move(found));
  }
};

struct CalendarAction final : IAction {
  std::string id;
  PageNum page;
  Items items;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &CalendarAction::id),
      Field("page", &CalendarAction::page),
      Field("items", &CalendarAction::items),
  };

  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    ASSIGN_OR_RETURN(region::RegionRef ref, OpenRegion(rq, id, page_id, session, xdb));
    // The window's bounds G01 and G02 come among the items; the session is
    // not saved for them.
    RETURN_IF_ERROR(TakeItems(rq, items, session, xdb));
    // GetData hands over the events one at a time, and the callback adds each to the JSON list.
    // Returning Ok tells it to go on.
    common::json::ListWriter events;
    RETURN_IF_ERROR(
        region::calendar::GetData(rq, session, xdb, ref.region_id, [&](const region::calendar::CalendarData& e) {
          events.Add(e);
          return common::Ok();
        }));
    // With no events the answer is the empty Encodable, not an empty list, so the client must
    // accept both forms.
    if (events.size() == 0) return Encodable();
    return Encodable(std::move(events).Finish());
  }
};

// The offset of a PAGINATE: an integer (a JSON number or a text holding
// one); a negative one is stored as 0.
common::Result<int64_t> OffsetOf(const Value& v) {
  // The text must be an integer from end to end: "40" gives 40 and "-5" gives 0, while "40px", "
  // 40" and the empty text are refused, as is a number too large for 64 bits. Testing `end` is
  // what catches trailing characters, since from_chars alone stops at them without an error.
  std::optional<int64_t> n = v.GetInt();
  if (const std::string* s = v.GetString()) {
    int64_t parsed = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), parsed);
    if (ec == std::errc() && end == s->data() + s->size() && !s->empty()) n = parsed;
  }
  if (!n) return common::Err("Offset must be an integer");
  return *n < 0 ? 0 : *n;
}

// The text of a JSON value as a procedure argument: a text as it is, null
// as the empty text, anything else as its JSON.
std::string TextOf(const Value& v) {
  // "asc" stays asc without quotes, 5 becomes 5 and true becomes true. Testing for a text first
  // matters, because encoding it would add the quotes. A value that fails to encode becomes the
  // empty text.
  if (const std::string* s = v.GetString()) return *s;
  if (v.is_null()) return "";
  return common::json::Encode(v).value_or("");
}

struct TableAction final : IAction {
  std::string id;
  PageNum page;
  std::string operation;
  std::string column;
  Value value;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &TableAction::id),
      Field("page", &TableAction::page),
      Field("operation", &TableAction::operation),
      Field("column", &TableAction::column),
      Field("value", &TableAction::value),
  };

  // Sorts or pages a table region by changing its stored state with a statement, then renders it
  // anew from that state. The session object itself is not changed, so there is no Commit here.
  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    ASSIGN_OR_RETURN(region::RegionRef ref, OpenRegion(rq, id, page_id, session, xdb));
    if (operation == "SORT") {
      // `value` has a different meaning in each branch: here it is passed on as a text together
      // with `column`, while PAGINATE ignores `column` and needs an integer.
      RETURN_IF_ERROR(xdb.Exec(rq.ctx, kTableSort, {ref.region_id, SessionId(session), column, TextOf(value)}));
    } else if (operation == "PAGINATE") {
      ASSIGN_OR_RETURN(int64_t offset, OffsetOf(value));
      RETURN_IF_ERROR(xdb.Exec(rq.ctx, kTablePaginate, {ref.region_id, SessionId(session), std::to_string(offset)}));
    } else {
      // An unknown operation ends the action before anything is written or rendered.
      return common::Err("Unsuported operation");
    }
    return Render(rq, ref, session, xdb);
  }
};

struct DeleteTA final : IAction {
  std::string id;
  PageNum page;
  std::string uid;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &DeleteTA::id),
      Field("page", &DeleteTA::page),
      Field("uid", &DeleteTA::uid),
  };

  // Deletes the report condition named by `uid` and answers with the region rendered without it.
  // The unit is looked up before the lock is taken, so a server without the report answers at once
  // and locks nothing.
  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    ASSIGN_OR_RETURN(region::RegionRef ref, OpenRegion(rq, id, page_id, session, xdb));
    ReportActions* report = ReportUnit(rq);
    if (report == nullptr) return NoReport();
    RETURN_IF_ERROR(session::ShareComponents(rq, page_id, xdb));
    RETURN_IF_ERROR(report->DeleteCondition(rq, session, xdb, ref.region_id, uid));
    return Render(rq, ref, session, xdb);
  }
};

struct ReportAction final : IAction {
  std::string id;
  std::string template_id;
  PageNum page;
  bool is_public = false;
  // Embedded in kJsonFields below, so its fields are read from the same JSON object as `id` and
  // `page`, not from a nested one.
  ReportCondition condition;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &ReportAction::id),
      Field("templateID", &ReportAction::template_id),
      Field("page", &ReportAction::page),
      Field("isPublic", &ReportAction::is_public),
      common::json::Embed(&ReportAction::condition),
  };

  // Hands one change of an interactive report to the report unit, chosen by the condition's
  // `action`, then renders the region anew. The branches only sort out arguments; what a change
  // means is decided in the unit.
  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    ASSIGN_OR_RETURN(std::string page_id, OpenPage(rq, page, session, xdb));
    ASSIGN_OR_RETURN(region::RegionRef ref, OpenRegion(rq, id, page_id, session, xdb));
    ReportActions* report = ReportUnit(rq);
    if (report == nullptr) return NoReport();
    // The working copy's rows go with the region: the page's components'
    // lock before the first of them.
    RETURN_IF_ERROR(session::ShareComponents(rq, page_id, xdb));
    const ReportCondition& c = condition;
    const std::string& region_id = ref.region_id;
    if (c.action == "SORT") {
      RETURN_IF_ERROR(report->SetSort(rq, template_id, session, xdb, region_id, c));
    } else if (c.action == "PAGINATE") {
      RETURN_IF_ERROR(report->Paginate(rq, template_id, session, xdb, region_id, c));
    } else if (c.action == "SET_COLUMNS") {
      std::vector<std::string> columns;
      // The whole list is checked before the unit is called: ["A","B"] gives the two columns,
      // while ["A",1] is refused with nothing changed. An empty list passes and reaches the unit
      // as no columns.
      const Value::Array* list = c.value1.GetArray();
      if (list == nullptr) return common::Err("Value must be array of strings");
      for (const Value& e : *list) {
        if (e.GetString() == nullptr) return common::Err("Value must be array of strings");
        columns.push_back(*e.GetString());
      }
      RETURN_IF_ERROR(report->SetColumns(rq, template_id, columns, session, region_id, xdb));
    } else if (c.action == "SET_TEMPLATE") {
      RETURN_IF_ERROR(
          report->SetTemplate(rq, session, xdb, region_id, template_id, c.name, is_public, c.operation));
    } else if (c.action == "TEMPLATE_CHANGE") {
      RETURN_IF_ERROR(report->ChangeTemplate(rq, template_id, session, xdb, region_id));
    } else {
      // The default branch, not an error as in TableAction: an action text that matches none of
      // the names above, even a misspelt one, arrives at SetCondition. A new action therefore
      // needs its own branch before this one.
      RETURN_IF_ERROR(report->SetCondition(rq, template_id, session, xdb, region_id, c));
    }
    return Render(rq, ref, session, xdb);
  }
};

// Rows as the grid sends them: `values` of its GridData, the rest kept for
// the grid.
struct GridRows {
  std::vector<std::vector<Value>> values;
  // These three are passed on for a fetch; when data is set, the grid gets `values` instead.
  int64_t first_row = 0;
  int64_t max_rows = 0;
  bool more_data = false;
  static constexpr auto kJsonFields = std::tuple{
      Field("values", &GridRows::values),
      Field("firstRow", &GridRows::first_row),
      Field("maxRows", &GridRows::max_rows),
      Field("moreData", &GridRows::more_data),
  };
};

// Only `regionID` is written regardless; a part that was not asked for stays empty and is left out
// of the JSON. The raw members hold JSON the grid has already produced.
struct GridAnswer {
  std::string region_id;
  // Set when settings, fetched rows or changed rows were asked for. Saving a report alone leaves
  // it absent.
  std::optional<std::string> report_id;
  RawJson set_report_settings;
  RawJson fetch_data;
  RawJson set_data;
  RawJson saved_reports;
  static constexpr auto kJsonFields = std::tuple{
      Field("regionID", &GridAnswer::region_id),
      Field("reportID", &GridAnswer::report_id, common::json::kOmitEmpty),
      Field("setReportSettings", &GridAnswer::set_report_settings, common::json::kOmitEmpty),
      Field("fetchData", &GridAnswer::fetch_data, common::json::kOmitEmpty),
      Field("setData", &GridAnswer::set_data, common::json::kOmitEmpty),
      Field("savedReports", &GridAnswer::saved_reports, common::json::kOmitEmpty),
  };
};

// One request may carry several parts, each an optional member whose presence asks for it. They
// run in a fixed order whatever their order in the JSON: settings, fetch, changed rows, save. Rows
// fetched in the same request are thus read before the changes are made.
struct GridAction final : IAction {
  Items items;
  std::string region_id;
  std::string report_id;
  std::string ajax_columns;
  std::optional<RawJson> set_report_settings;
  std::optional<GridRows> fetch_data;
  std::optional<GridRows> set_data;
  std::optional<RawJson> save_report;
  static constexpr auto kJsonFields = std::tuple{
      Field("items", &GridAction::items),
      Field("regionID", &GridAction::region_id),
      Field("reportID", &GridAction::report_id),
      Field("ajaxColumns", &GridAction::ajax_columns),
      Field("setReportSettings", &GridAction::set_report_settings),
      Field("fetchData", &GridAction::fetch_data),
      Field("setData", &GridAction::set_data),
      Field("saveReport", &GridAction::save_report),
  };

  // The region data for a grid call; a fetch passes no rows and so gets an empty list.
  GridRegionData RegionData(std::vector<std::vector<Value>> rows = {}) const {
    return GridRegionData{region_id, report_id, ajax_columns, std::move(rows)};
  }

  common::Result<Encodable> Calculate(const RequestScope& rq, session::Session& session,
                                      common::pg::Executor& xdb) override {
    // The grid's page and region pass the page model's checks first.
    ASSIGN_OR_RETURN(std::string page_id, region::CheckShown(rq, region_id, session, xdb));
    // The request names a region, not a page number, so OpenPage cannot be used: the page id comes
    // from the region's check, and its public flag is read separately. A null flag counts as not
    // public.
    ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kPagePublic, {page_id}));
    ASSIGN_OR_RETURN(std::optional<bool> is_public, common::pg::ScanOptBool(row, 0));
    RETURN_IF_ERROR(CheckPage(rq, page_id, is_public.value_or(false), session, xdb));
    GridActions* grid = GridUnit(rq);
    if (grid == nullptr) return NoGrid();

    RETURN_IF_ERROR(TakeItems(rq, items, session, xdb));
    // The reports' rows go with the region: the page's components' lock
    // before the first of them.
    if (set_report_settings || save_report) RETURN_IF_ERROR(session::ShareComponents(rq, page_id, xdb));
    GridAnswer answer;
    answer.region_id = region_id;
    if (set_report_settings) {
      answer.report_id = report_id;
      ASSIGN_OR_RETURN(answer.set_report_settings, grid->SetReportSettings(rq, region_id, session, xdb, *set_report_settings));
    }
    if (fetch_data) {
      answer.report_id = report_id;
      ASSIGN_OR_RETURN(answer.fetch_data, grid->AjaxFetchData(rq, RegionData(), fetch_data->first_row,
                                                              fetch_data->max_rows, fetch_data->more_data,
                                                              session, xdb));
    }
    if (set_data) {
      // The same `data` object passes through InitMetaData and then AjaxExecuteProcesses, so it is
      // a named variable. Validation stands between them: it gets the region and the session, not
      // the rows, and a failure there stops the request before the processes run.
      GridRegionData data = RegionData(set_data->values);
      RETURN_IF_ERROR(grid->InitMetaData(rq, data, session, xdb));
      RETURN_IF_ERROR(validation::ValidateGrid(rq, region_id, session, xdb));
      answer.report_id = report_id;
      ASSIGN_OR_RETURN(answer.set_data, grid->AjaxExecuteProcesses(rq, data, session, xdb));
    }
    if (save_report) {
      ASSIGN_OR_RETURN(answer.saved_reports, grid->SaveReportSettings(rq, region_id, session, xdb, *save_report));
    }
    // One commit for the whole request, after the last part. An error in an earlier part returns
    // before it, and the client then gets no partial answer.
    RETURN_IF_ERROR(session.Commit(rq, xdb));
    return Encodable(std::move(answer));
  }
};

// Builds one kind of action from the request's JSON. Decoding fills a fresh object, so absent
// fields keep their defaults, and a decoding error is returned before any of the action's work
// begins. The one signature for every T lets the instances stand in a single table of function
// pointers.
template <class T>
common::Result<std::unique_ptr<IAction>> Decoded(const Request& request) {
  auto a = std::make_unique<T>();
  RETURN_IF_ERROR(common::json::Decode(request.data.text, *a));
  return std::unique_ptr<IAction>(std::move(a));
}

}  // namespace

// Finds the decoder for the request's action by exact, case-sensitive comparison and returns the
// filled action without running it. A new kind needs an IAction struct with kJsonFields and an
// entry in this table; without the entry it is answered as unknown.
common::Result<std::unique_ptr<IAction>> CreateAction(const Request& request) {
  using Maker = common::Result<std::unique_ptr<IAction>> (*)(const Request&);
  static const std::pair<std::string_view, Maker> kKinds[] = {
      {kCalendar, &Decoded<CalendarAction>},   {kDeleteTA, &Decoded<DeleteTA>},
      {kGrid, &Decoded<GridAction>},           {kProcess, &Decoded<ProcessAction>},
      {kRefresh, &Decoded<RefreshAction>},     {kRefreshList, &Decoded<RefreshListAction>},
      {kReportAction, &Decoded<ReportAction>}, {kSearch, &Decoded<SearchAction>},
      {kTableAction, &Decoded<TableAction>},
  };
  for (const auto& [kind, make] : kKinds) {
    if (request.action == kind) return make(request);
  }
  return common::Err("Unknown action type");
}

}  // namespace muro::action
