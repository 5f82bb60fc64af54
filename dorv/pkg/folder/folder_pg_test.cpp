// The folder tree on a real repository.
#include "dorv/pkg/folder/folder.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"

namespace dorv::folder {
namespace {

// Gives each test a pool on the database the base fixture names. The tests write through pool_ and
// check with One, which reads through the base's Query, so a check does not rest on the functions
// under test.
class FolderTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so it has to
    // be asked for here before a pool is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
  }
  // The first column of the first row as text. SQL NULL and a missing row get their own markers,
  // and a failed query also records a test failure without ending the test.
  std::string One(std::string_view sql) {
    auto r = Query(sql);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok() || r.rows() == 0) return "<no row>";
    return r.is_null(0, 0) ? "NULL" : r.value(0, 0);
  }
  common::Context ctx_ = common::Context::Background();
  std::unique_ptr<common::pg::Pool> pool_;
};

TEST_F(FolderTest, Tree) {
  auto empty = GetFolderList(ctx_, *pool_);
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());

  auto top = Create(ctx_, *pool_, "Top", "ADM", std::nullopt, std::nullopt);
  ASSERT_OK(top);
  // In SQL, || with a NULL operand gives NULL, so folder_seq needs the coalesce to keep the other
  // parts readable. A missing parent is stored as -1.
  EXPECT_EQ(One("select id_parent || '|' || coalesce(folder_seq::text, 'NULL') || '|' || created_by || '|' || "
                "(date_created is not null) from page.t_folders"),
            "-1|NULL|ADM|true");
  auto below = Create(ctx_, *pool_, "Below", "ADM", *top, 3);
  ASSERT_OK(below);
  auto deeper = Create(ctx_, *pool_, "Deeper", "ADM", *below, std::nullopt);
  ASSERT_OK(deeper);
  Exec("insert into page.t_pages (page_num, page_name, page_mode) values (5, 'Five', 'NORMAL')");
  ASSERT_OK(AddPage(ctx_, *pool_, *below, 5, "ADM", 7));

  auto list = GetFolderList(ctx_, *pool_);
  ASSERT_OK(list);
  // Three folders and the one page placed in Below; the page comes last.
  ASSERT_EQ(list->size(), 4u);
  const FolderPageNode& page = list->back();
  EXPECT_EQ(page.type, "PAGE");
  EXPECT_EQ(page.parent_id, std::to_string(*below));
  EXPECT_EQ(page.sequence, 7);
  EXPECT_EQ(page.page_num, 5);
  EXPECT_EQ((*list)[0].parent_id, std::nullopt) << "the top reads as no parent";

  EXPECT_ERROR_TEXT(Rename(ctx_, *pool_, *top, ""), "Folder name must be specified");
  ASSERT_OK(Rename(ctx_, *pool_, *top, "Renamed"));
  // Renaming an unknown id is no error: the update simply matches no row, and the names read next
  // show that nothing else changed.
  ASSERT_OK(Rename(ctx_, *pool_, 999, "Nobody"));
  EXPECT_EQ(One("select string_agg(folder_name, ',' order by id) from page.t_folders"), "Renamed,Below,Deeper");

  // A move into the folder itself or below it is refused.
  for (int64_t target : {*top, *below, *deeper}) {
    // The targets are the folder, its child and its grandchild, so a check of the direct parent
    // alone would not pass.
    EXPECT_ERROR_TEXT(Move(ctx_, *pool_, *top, target, std::nullopt),
                      "A folder cannot be moved into itself or below it")
        << target;
  }
  ASSERT_OK(Move(ctx_, *pool_, *deeper, -1, 2));
  EXPECT_EQ(One("select id_parent || '|' || folder_seq from page.t_folders where folder_name = 'Deeper'"), "-1|2");

  // A delete moves the folder's contents up to its parent.
  ASSERT_OK(Move(ctx_, *pool_, *deeper, *below, std::nullopt));
  // Below now holds both a subfolder and page 5, so one delete covers both kinds of content.
  ASSERT_OK(Delete(ctx_, *pool_, *below));
  EXPECT_EQ(One("select string_agg(folder_name || '<' || id_parent, ',' order by id) from page.t_folders"),
            "Renamed<-1,Deeper<" + std::to_string(*top));
  EXPECT_EQ(One("select id_folder from page.t_folder_pages"), std::to_string(*top));
}

}  // namespace
}  // namespace dorv::folder
