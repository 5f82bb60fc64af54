// Two builder requests at once over the real router and repository: a page
// copy beside a save or a delete of its source, two saves of one page, a
// save beside a delete of its page, two writers of one item name, two
// creates of one user name. Each race is forced by a gate: a trigger set for
// the case makes the first request's transaction wait, at the row the race
// needs, for an advisory lock that the test holds; the second request runs
// until it has answered or waits for a lock itself; then the gate opens.
// Each answer must be one that the two requests could give one after the
// other.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "common/testing/test_database.h"
#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

using common::testing::Eventually;

// Page 10: region kRcBox with items kRcItemA, kRcItemB (P10_A, P10_B),
// region kRcOther with item kRcItemC (P10_C). Page 20: region kRcTop2
// with item P20_T. Page 40 (the copies' source): region "Box" with items
// P40_A and P40_B, region kRcCopyOther "Other" with item P40_C.
constexpr char kRcPage[] = "e0000000-0000-4000-8000-000000000010";
constexpr char kRcBox[] = "e0000000-0000-4000-8000-000000000011";
constexpr char kRcOther[] = "e0000000-0000-4000-8000-000000000012";
constexpr char kRcItemA[] = "e0000000-0000-4000-8000-000000000013";
constexpr char kRcItemB[] = "e0000000-0000-4000-8000-000000000014";
constexpr char kRcItemC[] = "e0000000-0000-4000-8000-000000000015";
constexpr char kRcPage2[] = "e0000000-0000-4000-8000-000000000020";
constexpr char kRcTop2[] = "e0000000-0000-4000-8000-000000000021";
constexpr char kRcCopyPage[] = "e0000000-0000-4000-8000-000000000040";
constexpr char kRcCopyOther[] = "e0000000-0000-4000-8000-000000000042";

constexpr char kRaceRows[] = R"(
  insert into page.t_pages (id, page_num, page_name, page_mode) values
    ('e0000000-0000-4000-8000-000000000010', 10, 'Ten', 'NORMAL'),
    ('e0000000-0000-4000-8000-000000000020', 20, 'Twenty', 'NORMAL'),
    ('e0000000-0000-4000-8000-000000000040', 40, 'Forty', 'NORMAL');
  insert into region.t_regions (id, id_page, title, id_source) values
    ('e0000000-0000-4000-8000-000000000011', 'e0000000-0000-4000-8000-000000000010', 'Box', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000012', 'e0000000-0000-4000-8000-000000000010', 'Other', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000021', 'e0000000-0000-4000-8000-000000000020', 'Top2', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000041', 'e0000000-0000-4000-8000-000000000040', 'Box', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000042', 'e0000000-0000-4000-8000-000000000040', 'Other', ${SOURCE});
  insert into item.t_page_items (id, id_page, id_region, name, label, id_source) values
    ('e0000000-0000-4000-8000-000000000013', 'e0000000-0000-4000-8000-000000000010',
     'e0000000-0000-4000-8000-000000000011', 'P10_A', 'a', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000014', 'e0000000-0000-4000-8000-000000000010',
     'e0000000-0000-4000-8000-000000000011', 'P10_B', 'b', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000015', 'e0000000-0000-4000-8000-000000000010',
     'e0000000-0000-4000-8000-000000000012', 'P10_C', 'c', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000023', 'e0000000-0000-4000-8000-000000000020',
     'e0000000-0000-4000-8000-000000000021', 'P20_T', 't', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000043', 'e0000000-0000-4000-8000-000000000040',
     'e0000000-0000-4000-8000-000000000041', 'P40_A', 'a', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000044', 'e0000000-0000-4000-8000-000000000040',
     'e0000000-0000-4000-8000-000000000041', 'P40_B', 'b', ${SOURCE}),
    ('e0000000-0000-4000-8000-000000000045', 'e0000000-0000-4000-8000-000000000040',
     'e0000000-0000-4000-8000-000000000042', 'P40_C', 'c', ${SOURCE});
)";

// The advisory lock of the gate.
constexpr char kGateKey[] = "55055";
// The longest a request may take to reach its point of the race.
constexpr std::chrono::seconds kRaceStep{30};

// A request, as a thread runs it.
using RaceRequest = std::function<Answer()>;

// Where a gate stands: the trigger's event and table and its condition on
// the row ("after insert on item.t_page_items", "new.name = 'X'").
struct GateAt {
  std::string event;
  std::string when;
};

class RaceApiTest : public MetadataApiTest {
 protected:
  void SetUp() override {
    MetadataApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // waits for the gate in the transaction of the row that fires it
    Exec(std::string("create function public.race_gate() returns trigger language plpgsql as $$ begin "
                     "perform pg_advisory_xact_lock_shared(") +
         kGateKey + "); return null; end $$");
    LoadPages();
  }

  // The pages as above, again from scratch.
  void LoadPages() {
    Exec("delete from page.t_pages where page_num in (10, 20, 30, 40, 41)");
    std::string rows = kRaceRows;
    for (size_t at; (at = rows.find("${SOURCE}")) != std::string::npos;) rows.replace(at, 9, source_id_);
    Exec(rows);
  }

  // Runs `first` until its transaction waits at the gate, then `second`
  // until it has answered or waits for a lock, then opens the gate; the
  // two answers.
  std::pair<Answer, Answer> Race(const GateAt& gate, const RaceRequest& first, const RaceRequest& second) {
    Exec("create trigger race_gate " + gate.event + " for each row when (" + gate.when +
         ") execute function public.race_gate()");
    auto holder = common::testing::PgConnection::Open(dbname());
    if (holder == nullptr) return {};
    EXPECT_TRUE(holder->Query(std::string("select pg_advisory_lock(") + kGateKey + ")").ok());
    Answer a, b;
    std::atomic<bool> b_done = false;
    std::thread first_thread([&] { a = first(); });
    EXPECT_TRUE(Eventually([&] { return Waiting(true) > 0; }, kRaceStep)) << "the first request never reached the gate";
    std::thread second_thread([&] {
      b = second();
      b_done = true;
    });
    EXPECT_TRUE(Eventually([&] { return b_done || Waiting(false) > 0; }, kRaceStep))
        << "the second request neither answered nor waited for a lock";
    EXPECT_TRUE(holder->Query(std::string("select pg_advisory_unlock(") + kGateKey + ")").ok());
    first_thread.join();
    second_thread.join();
    Exec("drop trigger race_gate on " + gate.event.substr(gate.event.rfind(' ') + 1));
    return {a, b};
  }

  // The sessions of this database waiting: at the gate, or for a row that
  // another transaction holds (a row lock, a key being inserted).
  int Waiting(bool at_gate) {
    const std::string what = at_gate
                                 ? std::string("l.locktype = 'advisory' and l.objsubid = 1 and l.objid = ") + kGateKey
                                 : std::string("l.locktype in ('transactionid', 'tuple')");
    return std::stoi(
        One("select count(*) from pg_locks l join pg_stat_activity s on s.pid = l.pid "
            "where s.datname = current_database() and not l.granted and " +
            what));
  }

  RaceRequest SaveOf(int page, std::string body) {
    return [this, page, body = std::move(body)] {
      return Serve("POST", "/ds/pages/" + std::to_string(page) + "/save", body);
    };
  }
  RaceRequest CopyOf(int page, int number) {
    return [this, page, number] {
      return Serve("POST", "/ds/pages/" + std::to_string(page) + "/copy",
                   R"({"number":)" + std::to_string(number) + R"(,"name":"Copy"})");
    };
  }

  static std::string Comp(const std::string& id, const std::string& parent, const std::string& type,
                          const std::string& props) {
    return R"({"id":")" + id + R"(","parentID":")" + parent + R"(","compType":")" + type + R"(","properties":{)" +
           props + "}}";
  }
  std::string Item(const std::string& id, const std::string& region, const std::string& name) const {
    return Comp(id, region, "ITEM", R"("ITEM_NAME":")" + name + R"(","DATA_SOURCE":")" + source_id_ + R"(")");
  }
  static std::string Deleted(const std::string& id, const std::string& type) {
    return R"({"id":")" + id + R"(","compType":")" + type + R"("})";
  }

  // A page's regions and items with the page's prefix left out of the
  // names ("P_A"), unnamed items as NULL; "<no page>" without the page.
  std::string Shape(int number) {
    return One(
        "select concat_ws('#', p.page_name, "
        "(select string_agg(r.title, ',' order by r.title) from region.t_regions r where r.id_page = p.id), "
        "(select string_agg(coalesce(regexp_replace(i.name, '^P[0-9]+_', 'P_'), 'NULL'), ',' "
        "order by i.name nulls first) from item.t_page_items i where i.id_page = p.id)) "
        "from page.t_pages p where p.page_num = $1 union all select '<no page>' limit 1",
        {std::to_string(number)});
  }
};

// A copy reads its source whole, before or after a concurrent save, and a
// source that a concurrent delete took first is not found, nothing written.
TEST_F(RaceApiTest, CopyReadsItsSourceInOneState) {
  std::string save = R"({"created":[)" + Comp("e0000000-0000-4000-8000-0000000000a0", kRcCopyPage, "REGION",
                                              R"("TITLE":"New","DATA_SOURCE":")" + source_id_ + R"(")");
  for (int i = 1; i <= 5; ++i) {
    save += "," + Item("e0000000-0000-4000-8000-0000000000a" + std::to_string(i),
                       "e0000000-0000-4000-8000-0000000000a0", "P40_N" + std::to_string(i));
  }
  save += R"(],"deleted":[)" + Deleted(kRcCopyOther, "REGION") + "]}";
  const GateAt copy_begun{"after insert on page.t_pages", "new.page_num = 41"};
  const GateAt delete_begun{"after delete on page.t_pages", "old.page_num = 40"};
  const RaceRequest del = [this] { return Serve("DELETE", "/ds/pages/40"); };
  struct Case {
    const char* name;
    GateAt gate;
    bool copy_first;
    RaceRequest other;
    bool found;  // whether the copy finds its source
  } cases[] = {
      // the save commits while the copy has read the source's item names
      {"a save under way", copy_begun, true, SaveOf(40, save), true},
      // the delete commits at the same point
      {"a delete under way", copy_begun, true, del, true},
      // the copy comes while the delete has not committed
      {"a delete first", delete_begun, false, del, false},
  };
  for (const Case& c : cases) {
    LoadPages();
    const std::string before = Shape(40);
    ASSERT_EQ(before, "Forty#Box,Other#P_A,P_B,P_C");
    auto [first, second] = c.copy_first ? Race(c.gate, CopyOf(40, 41), c.other) : Race(c.gate, c.other, CopyOf(40, 41));
    const Answer& copy = c.copy_first ? first : second;
    const Answer& other = c.copy_first ? second : first;
    EXPECT_EQ(other.status, 200) << c.name << ": " << other.body;
    if (c.found) {
      EXPECT_EQ(copy.status, 200) << c.name << ": " << copy.body;
      const std::string copied = Shape(41);
      const std::string after = Shape(40);
      EXPECT_TRUE(copied == "Copy" + before.substr(5) || copied == "Copy" + after.substr(5))
          << c.name << ": the copy " << copied << ", the source before " << before << ", after " << after;
    } else {
      EXPECT_EQ(copy.status, 500) << c.name << ": " << copy.body;
      EXPECT_NE(copy.body.find("Source page not found"), std::string::npos) << c.name << ": " << copy.body;
      EXPECT_EQ(Shape(41), "<no page>") << c.name;
      EXPECT_EQ(One("select count(*) from region.t_regions r where not exists "
                    "(select 1 from page.t_pages p where p.id = r.id_page)"),
                "0")
          << c.name;
    }
  }
}

// Two saves of one page run one after the other: the later one is saved
// over what the earlier left or refused as it would be after it, never a
// deadlock or a broken key; a save after a delete of its page finds no
// page and writes nothing.
TEST_F(RaceApiTest, SavesOfOnePageAreOrdered) {
  const std::string new_item = "e0000000-0000-4000-8000-0000000000b1";
  const std::string new_region = "e0000000-0000-4000-8000-0000000000b2";
  auto labels = [this](const std::vector<std::string>& ids, const std::string& label) {
    std::string body = R"({"edited":[)";
    for (size_t i = 0; i < ids.size(); ++i) {
      body += (i > 0 ? "," : "") + Comp(ids[i], kRcBox, "ITEM", R"("LABEL":")" + label + R"(")");
    }
    return SaveOf(10, body + "]}");
  };
  const GateAt delete_begun{"after delete on page.t_pages", "old.page_num = 10"};
  const RaceRequest del = [this] { return Serve("DELETE", "/ds/pages/10"); };
  struct Case {
    const char* name;
    GateAt gate;  // the first request waits there
    RaceRequest first, second;
    int status;           // the second's answer
    std::string refusal;  // what the second's refusal names; empty: saved
    std::string after;    // the page after both
  } cases[] = {
      // one deletes a region with its item, the other puts an item into it
      // and retitles another region
      {"a region deleted and filled",
       {"after delete on region.t_regions", std::string("old.id = '") + kRcOther + "'"},
       SaveOf(10, R"({"deleted":[)" + Deleted(kRcOther, "REGION") + "]}"),
       SaveOf(10, R"({"created":[)" + Item(new_item, kRcOther, "P10_NEW") + R"(],"edited":[)" +
                      Comp(kRcBox, kRcPage, "REGION", R"("TITLE":"Box2")") + "]}"),
       400,
       std::string("parentID ") + kRcOther + " names no REGION of the page",
       "Box|P10_A=a,P10_B=b"},
      // both relabel the same items, in opposite orders
      {"the same items in opposite orders",
       {"after update on item.t_page_items", std::string("new.id = '") + kRcItemA + "' and new.label = 'x'"},
       labels({kRcItemA, kRcItemB, kRcItemC}, "x"),
       labels({kRcItemC, kRcItemB, kRcItemA}, "y"),
       200,
       "",
       "Box,Other|P10_A=y,P10_B=y,P10_C=y"},
      // the page is deleted while a save of edits alone waits for it
      {"edits of a page being deleted", delete_begun, del, labels({kRcItemA, kRcItemC}, "x"), 500, "Page not found",
       ""},
      // and while a save that creates components waits
      {"components created on a page being deleted", delete_begun, del,
       SaveOf(10, R"({"created":[)" +
                      Comp(new_region, kRcPage, "REGION", R"("TITLE":"New","DATA_SOURCE":")" + source_id_ + R"(")") +
                      "," + Item(new_item, new_region, "P10_NEW") + "]}"),
       500, "Page not found", ""},
  };
  for (const Case& c : cases) {
    LoadPages();
    auto [first, second] = Race(c.gate, c.first, c.second);
    EXPECT_EQ(first.status, 200) << c.name << ": " << first.body;
    EXPECT_EQ(second.status, c.status) << c.name << ": " << second.body;
    if (!c.refusal.empty()) {
      EXPECT_NE(second.body.find(c.refusal), std::string::npos) << c.name << ": " << second.body;
      const Answer serial = c.second();
      EXPECT_EQ(second.body, serial.body) << c.name << ": the same save after the first";
    }
    EXPECT_EQ(One("select concat_ws('|', "
                  "(select string_agg(title, ',' order by title) from region.t_regions where id_page = $1), "
                  "(select string_agg(name || '=' || label, ',' order by name) from item.t_page_items "
                  "where id_page = $1))",
                  {kRcPage}),
              c.after)
        << c.name;
  }
}

// Of two concurrent writers that would give two items one name, the later
// is refused as it would be after the earlier, and writes nothing.
TEST_F(RaceApiTest, OneItemHoldsAName) {
  // new items of the region, ids ...c1, c2 on page 10 and ...d1, d2 on 20
  auto created = [this](const std::string& region, const std::vector<std::string>& names) {
    const std::string id = std::string("e0000000-0000-4000-8000-0000000000") + (region == kRcBox ? "c" : "d");
    std::string body = R"({"created":[)";
    for (size_t i = 0; i < names.size(); ++i) {
      body += (i > 0 ? "," : "") + Item(id + std::to_string(i + 1), region, names[i]);
    }
    return body + "]}";
  };
  auto on_page_10 = [](const std::string& name) {
    return GateAt{"after insert on item.t_page_items",
                  "new.name = '" + name + "' and new.id_page = '" + std::string(kRcPage) + "'"};
  };
  struct Case {
    const char* name;
    GateAt gate;  // the first writer waits there
    RaceRequest first, second;
    int status;           // the second's answer
    std::string refusal;  // and its text
    std::string stored;   // the items of the names afterwards, "page:name"
  } cases[] = {
      // two saves of two pages
      {"two saves", on_page_10("X"), SaveOf(10, created(kRcBox, {"X"})), SaveOf(20, created(kRcTop2, {"X"})), 500,
       "Item with name X already exists", "10:X"},
      // each save creates both names, in the other order
      {"two names in opposite orders", on_page_10("Y"), SaveOf(10, created(kRcBox, {"Y", "X"})),
       SaveOf(20, created(kRcTop2, {"X", "Y"})), 500, "Item with name X already exists", "10:X,10:Y"},
      // a save, and a copy whose renamed item takes the saved name
      {"a save and a copy", on_page_10("P30_T"), SaveOf(10, created(kRcBox, {"P30_T"})), CopyOf(20, 30), 400,
       "Item with name P30_T already exists", "10:P30_T"},
  };
  for (const Case& c : cases) {
    LoadPages();
    auto [first, second] = Race(c.gate, c.first, c.second);
    EXPECT_EQ(first.status, 200) << c.name << ": " << first.body;
    EXPECT_EQ(second.status, c.status) << c.name << ": " << second.body;
    EXPECT_NE(second.body.find(c.refusal), std::string::npos) << c.name << ": " << second.body;
    const Answer serial = c.second();
    EXPECT_EQ(second.body, serial.body) << c.name << ": the same request after the first";
    EXPECT_EQ(One("select string_agg(p.page_num || ':' || i.name, ',' order by i.name) from item.t_page_items i "
                  "join page.t_pages p on p.id = i.id_page where i.name in ('X', 'Y', 'P30_T')"),
              c.stored)
        << c.name;
    EXPECT_EQ(Shape(30), "<no page>") << c.name;
  }
}

// Two administrators create one user name at once: the later gets the
// answer it would get after the earlier.
TEST_F(RaceApiTest, OneUserHoldsAName) {
  auto create = [this](const std::string& name) {
    return RaceRequest([this, name] {
      return Serve("POST", "/ds/users", R"({"userName":")" + name + R"(","password":"pw-x","role":"VIEW"})", admin_);
    });
  };
  struct Case {
    const char* name;
    std::string second;  // the second's spelling of "u1"
  } cases[] = {
      {"the same name", "u1"},
      {"the name in other letters", "U1"},
  };
  for (const Case& c : cases) {
    Exec("delete from app.t_app_users where user_name = 'U1'");
    auto [first, second] =
        Race({"after insert on app.t_app_users", "new.user_name = 'U1'"}, create("u1"), create(c.second));
    EXPECT_EQ(first.status, 200) << c.name << ": " << first.body;
    const Answer serial = create(c.second)();
    EXPECT_NE(serial.body.find("User name already exists"), std::string::npos) << c.name << ": " << serial.body;
    EXPECT_EQ(second.status, serial.status) << c.name << ": " << second.body;
    EXPECT_EQ(second.body, serial.body) << c.name;
    EXPECT_EQ(One("select count(*) from app.t_app_users where user_name = 'U1'"), "1") << c.name;
  }
}

}  // namespace
}  // namespace dorv::services
