#include "muro/pkg/item/upload.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/datasource/recording_fake.h"
#include "common/http/body.h"
#include "common/http/multipart.h"
#include "common/strings/strings.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/item/statements.h"
#include "muro/testing/page_request_test.h"

namespace muro::item {
namespace {

using common::datasource::Bind;

constexpr const char* kPage = "a0000000-0000-0000-0000-000000000001";
constexpr const char* kOtherPage = "a0000000-0000-0000-0000-000000000002";

// One file part of a submitted form.
struct Part {
  std::string field;
  std::string filename;
  std::string content_type;  // empty: the part has no Content-Type
  std::string content;
};

// The files of a multipart form made of `parts`, parsed as a submission is.
common::http::Form FormOf(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.field + "\"; filename=\"" + p.filename +
            "\"\r\n";
    if (!p.content_type.empty()) body += "Content-Type: " + p.content_type + "\r\n";
    body += "\r\n" + p.content + "\r\n";
  }
  body += "--XyZ--\r\n";
  auto form = common::http::ParseMultipart(common::http::Body(std::move(body)), "XyZ",
                                           common::http::kDefaultFormMemory, common::http::DefaultTempDir());
  EXPECT_TRUE(form) << form.error().text();
  return form ? std::move(*form) : common::http::Form{};
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1) out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

// Upload items on two pages over the data sources "main" (Ds1), "second"
// (Ds2), "single" (Ds1 through one connection) and "ora" (an Oracle stand-in
// that records its statements).
class UploadTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    second_ = Register(ds::dstest::SourceRow("second"), Ds2());
    ASSERT_GT(second_, 0);

    single_ = InsertRow(ds::dstest::SourceRow("single"));
    common::datasource::PoolOptions one;
    one.max_open = 1;
    one.max_idle = 1;
    auto pool = common::datasource::Open("postgres", "dbname='" + Ds1() + "'", one);
    ASSERT_OK(pool);
    ASSERT_OK(sources_.AddSource(*repo_, std::move(*pool), "single", "postgresql"));

    oracle_ = InsertRow(ds::dstest::SourceRow("ora"));
    oracle_pool_ = std::make_shared<common::datasource::RecordingPool>();
    ASSERT_OK(sources_.AddSource(*repo_, oracle_pool_, "ora", "oracle"));

    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode)
        values ('{0}', 1, 'Upload', 'NORMAL'), ('{1}', 2, 'Other', 'NORMAL');
        insert into item.t_page_items (id_page, seq, id_source, name, type, upload_sources, protection_level)
        values ('{0}', 1, {2}, 'P1_FILE', 'FILE', '{{{2}}}', null),
               ('{0}', 2, {2}, 'P1_BOTH', 'FILE', '{{{2},{3}}}', null),
               ('{0}', 3, {2}, 'P1_SINGLE', 'FILE', '{{{4}}}', null),
               ('{0}', 4, {2}, 'P1_ORA', 'FILE', '{{{5}}}', null),
               ('{0}', 5, {2}, 'P1_TEXT', 'TEXT', null, null),
               ('{0}', 6, {2}, 'P1_RO', 'FILE', '{{{2}}}', 'R'),
               ('{0}', 7, {2}, 'APP_USER_GROUPS', 'FILE', '{{{2}}}', null),
               ('{1}', 1, {2}, 'P2_FILE', 'FILE', '{{{3}}}', null);)",
                     kPage, kOtherPage, source_, second_, single_, oracle_));
    session_.SetValues({{"APP_USER", "ALICE"}});
  }

  common::Status Upload(const common::http::Form& form) {
    return UploadFiles(rq_, kPage, form.files, session_, *tx_);
  }

  // The upload rows that the request's transaction on `source` sees, as
  // "name|file_name|file_mime|hex of the content", ordered by name.
  std::vector<std::string> Rows(int source) {
    std::shared_ptr<ds::Tx> tx = txs_->Find(source);
    if (tx == nullptr) return {"<no transaction>"};
    auto rows = tx->Query(ctx_,
                          "select name || '|' || file_name || '|' || file_mime || '|' || "
                          "encode(file_content, 'hex') from pg_temp.dorv_files order by name",
                          {});
    EXPECT_OK(rows);
    std::vector<std::string> out;
    if (rows) {
      for (const auto& row : rows->rows) out.push_back(row[0].value_or("<null>"));
    }
    return out;
  }

  int second_ = 0;
  int single_ = 0;
  int oracle_ = 0;
  std::shared_ptr<common::datasource::RecordingPool> oracle_pool_;
};

std::string Hex(std::string_view bytes) { return common::strings::HexEncode(bytes); }

// Several files of one field: each gets its own stored name, the random
// number, "_" and the name with blanks and colons as "_"; the item's value
// is the stored names in file order, joined by ":". The bytes stay exactly
// as sent, NUL and backslashes included.
TEST_F(UploadTest, SeveralFilesInOneField) {
  const std::string binary("a\0b\\x00\\\r\n", 10);
  common::http::Form form = FormOf({{"P1_FILE", "my report: v2.txt", "text/plain", "first"},
                                    {"P1_FILE", " :", "", binary},
                                    {"P1_FILE", "my report: v2.txt", "text/plain", "third"}});
  ASSERT_OK(Upload(form));

  const std::vector<std::string> stored = Split(session_.Get("P1_FILE"), ':');
  ASSERT_EQ(stored.size(), 3u) << session_.Get("P1_FILE");
  static const std::regex kNumber(R"(\d{1,19})");
  const char* tails[] = {"_my_report__v2.txt", "___", "_my_report__v2.txt"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(stored[i].ends_with(tails[i])) << stored[i];
    EXPECT_TRUE(std::regex_match(stored[i].substr(0, stored[i].size() - std::strlen(tails[i])), kNumber))
        << stored[i];
  }
  EXPECT_NE(stored[0], stored[2]) << "two files of one name keep apart";

  std::vector<std::string> want = {stored[0] + "|my report: v2.txt|text/plain|" + Hex("first"),
                                   stored[1] + "| :||" + Hex(binary),
                                   stored[2] + "|my report: v2.txt|text/plain|" + Hex("third")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Rows(source_), want);
}

// Only a field naming an upload item of this page stores its files, and
// only in that item's own sources, under one stored name everywhere.
TEST_F(UploadTest, FieldsGoOnlyToTheirOwnItemsSources) {
  common::http::Form form = FormOf({{"P1_FILE", "one.txt", "text/plain", "1"},
                                    {"P1_BOTH", "both.txt", "text/plain", "2"},
                                    {"P2_FILE", "other page.txt", "text/plain", "3"},
                                    {"P1_TEXT", "no sources.txt", "text/plain", "4"},
                                    {"NOWHERE", "no item.txt", "text/plain", "5"}});
  ASSERT_OK(Upload(form));

  const std::string one = session_.Get("P1_FILE");
  const std::string both = session_.Get("P1_BOTH");
  std::vector<std::string> main = {one + "|one.txt|text/plain|" + Hex("1"),
                                   both + "|both.txt|text/plain|" + Hex("2")};
  std::sort(main.begin(), main.end());
  EXPECT_EQ(Rows(source_), main);
  EXPECT_EQ(Rows(second_), std::vector<std::string>{both + "|both.txt|text/plain|" + Hex("2")});
  for (const char* name : {"P2_FILE", "P1_TEXT", "NOWHERE"}) EXPECT_FALSE(session_.Has(name)) << name;
}

TEST_F(UploadTest, FieldsOfNoUploadItemOfThisPageStoreNothing) {
  common::http::Form form = FormOf({{"P2_FILE", "other page.txt", "text/plain", "3"},
                                    {"P1_TEXT", "no sources.txt", "text/plain", "4"}});
  ASSERT_OK(Upload(form));
  EXPECT_TRUE(txs_->empty()) << "no data source was touched";
  EXPECT_EQ(session_.Values(), (std::map<std::string, std::string>{{"APP_USER", "ALICE"}}));
}

// A file above what a submission keeps in memory goes through a temporary
// file and is stored whole. Sending 66 MB of hexadecimal text under the
// sanitizers on a busy machine can outlast the fixture's one minute.
TEST_F(UploadTest, LargeFileIsStoredWhole) {
  rq_.ctx = common::Context::Background().WithTimeout(std::chrono::minutes(5));
  std::string big(common::http::kDefaultFormMemory + 4096, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  common::http::Form form = FormOf({{"P1_FILE", "big.bin", "application/octet-stream", big}});
  ASSERT_EQ(form.files["P1_FILE"].size(), 1u);
  ASSERT_TRUE(form.files["P1_FILE"][0].spilled());
  ASSERT_OK(Upload(form));

  auto rows = txs_->Find(source_)->Query(
      rq_.ctx, "select length(file_content)::text || ' ' || encode(sha256(file_content), 'hex') from pg_temp.dorv_files",
      {});
  ASSERT_OK(rows);
  ASSERT_EQ(rows->rows.size(), 1u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(big.data()), big.size(), digest);
  EXPECT_EQ(rows->rows[0][0].value_or(""),
            std::to_string(big.size()) + " " + Hex(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)));
}

// A field the request may not set refuses the whole upload before anything
// is stored, also when it names an upload item of the page.
TEST_F(UploadTest, RefusedFieldNamesStoreNothing) {
  for (const char* name : {"APP_USER_GROUPS", "app_user", "P1_RO", "p1_ro"}) {
    SCOPED_TRACE(name);
    common::http::Form form = FormOf({{"P1_FILE", "ok.txt", "text/plain", "1"}, {name, "x.txt", "text/plain", "2"}});
    EXPECT_ERROR_TEXT(Upload(form), "Session state protection violation");
    EXPECT_TRUE(txs_->empty()) << "no data source was touched";
    EXPECT_EQ(session_.Values(), (std::map<std::string, std::string>{{"APP_USER", "ALICE"}}));
  }
}

// The temporary table lives as long as the connection; a request's rows
// leave it before its commit, and a rollback drops them, so the next
// request on that connection finds none.
TEST_F(UploadTest, LaterRequestOnTheConnectionSeesNoRows) {
  struct Case {
    const char* name;
    bool commit;
  } cases[] = {{"committed", true}, {"rolled back", false}, {"committed again", true}};
  std::string pid;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    txs_ = std::make_unique<ds::TxMap>(&sources_);
    rq_.txs = txs_.get();
    ASSERT_OK(Upload(FormOf({{"P1_SINGLE", "a.txt", "text/plain", "a"}, {"P1_SINGLE", "b.txt", "", "b"}})));
    auto tx = txs_->Find(single_);
    ASSERT_NE(tx, nullptr);
    auto seen = tx->Query(ctx_, "select count(*)::text, pg_backend_pid()::text from pg_temp.dorv_files", {});
    ASSERT_OK(seen);
    EXPECT_EQ(seen->rows[0][0].value_or(""), "2") << "this request's files only";
    if (pid.empty()) pid = seen->rows[0][1].value_or("");
    EXPECT_EQ(seen->rows[0][1].value_or(""), pid) << "one connection throughout";
    if (c.commit) {
      ASSERT_OK(ds::CleanupAll(ctx_, *txs_, session_));
      ASSERT_OK(ds::CommitAll(ctx_, *txs_, session_));
    } else {
      ASSERT_OK(ds::RollbackAll(ctx_, *txs_));
    }
  }
  txs_ = std::make_unique<ds::TxMap>(&sources_);
  rq_.txs = txs_.get();
  auto tx = ds::GetTx(ctx_, *txs_, single_, session_);
  ASSERT_OK(tx);
  auto left = (*tx)->Query(ctx_, "select count(*)::text, pg_backend_pid()::text from pg_temp.dorv_files", {});
  ASSERT_OK(left);
  EXPECT_EQ(left->rows[0][0].value_or(""), "0");
  EXPECT_EQ(left->rows[0][1].value_or(""), pid);
}

// On Oracle the rows go into the data source's table dorv_files with four
// positional binds; a missing table fails the upload with the database's
// error.
TEST_F(UploadTest, OracleBindsPositionally) {
  struct Case {
    const char* name;
    std::function<common::Result<int64_t>(const common::datasource::Call&, std::span<Bind>)> on_exec;
    const char* error;  // nullptr: stored
  } cases[] = {
      {"stored", nullptr, nullptr},
      {"no table",
       [](const common::datasource::Call&, std::span<Bind>) -> common::Result<int64_t> {
         return common::Err("ORA-00942: table or view does not exist");
       },
       "ORA-00942: table or view does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<common::datasource::RecordingTx>();
    fake->on_exec = c.on_exec;
    oracle_pool_->txs.push_back(fake);
    txs_ = std::make_unique<ds::TxMap>(&sources_);
    rq_.txs = txs_.get();
    session_.Remove("P1_ORA");
    common::Status st = Upload(FormOf({{"P1_ORA", "a b.txt", "text/plain", std::string("x\0y", 3)},
                                       {"P1_ORA", "c:d", "", "z"}}));
    if (c.error != nullptr) {
      EXPECT_ERROR_TEXT(st, c.error);
      EXPECT_FALSE(session_.Has("P1_ORA"));
      continue;
    }
    ASSERT_OK(st);
    const std::vector<std::string> stored = Split(session_.Get("P1_ORA"), ':');
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].ends_with("_a_b.txt")) << stored[0];
    EXPECT_TRUE(stored[1].ends_with("_c_d")) << stored[1];
    ASSERT_EQ(fake->calls.size(), 2u);
    const std::vector<std::vector<std::string>> want = {{stored[0], "a b.txt", "text/plain", std::string("x\0y", 3)},
                                                        {stored[1], "c:d", "", "z"}};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(fake->calls[i].kind, common::datasource::Call::Kind::kExec);
      EXPECT_EQ(fake->calls[i].sql, kInsertUploadOracle);
      std::vector<std::string> binds;
      for (const Bind& b : fake->calls[i].binds) {
        EXPECT_EQ(b.name, "") << "positional";
        binds.push_back(b.value.value_or("<null>"));
      }
      EXPECT_EQ(binds, want[i]);
    }
    // Nothing is left for the commit: the table belongs to the data source.
    ASSERT_OK(ds::CommitAll(ctx_, *txs_, session_));
    EXPECT_EQ(fake->calls.size(), 3u);
    EXPECT_EQ(fake->calls.back().kind, common::datasource::Call::Kind::kCommit);
  }
}

}  // namespace
}  // namespace muro::item
