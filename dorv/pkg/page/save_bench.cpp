// Saves one page over and over with the same request and reports the rate
// and latencies, for bench/page-save.
//
//   dorv_page_save_bench DBNAME PAGE_NUMBER BODY_FILE SECONDS
//   dorv_page_save_bench DBNAME PAGE_NUMBER BODY_FILE n=COUNT
//
// Prints "saves seconds saves_per_second p50_ms p99_ms" on one line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/pg/pool.h"
#include "dorv/init/db/db.h"
#include "dorv/pkg/page/page.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DBNAME PAGE_NUMBER BODY_FILE SECONDS|n=COUNT\n", argv[0]);
    return 2;
  }
  const std::string arg = argv[4];
  const bool by_count = arg.starts_with("n=");
  const long limit = std::stol(by_count ? arg.substr(2) : arg);
  std::ifstream in(argv[3]);
  std::stringstream text;
  text << in.rdbuf();
  dorv::page::SavePageRequest req;
  if (auto st = common::json::Decode(text.str(), req); !st) {
    std::fprintf(stderr, "bad body: %s\n", st.error().text().c_str());
    return 1;
  }
  const common::Context ctx = common::Context::Background();
  // Prepared statements, as the builder's repository pool has them.
  common::pg::PoolOptions options;
  options.statement_cache_capacity = dorv::db::kRepositoryStatementCache;
  auto pool = common::pg::Pool::Open(ctx, common::pg::PoolConfig{{{"dbname", argv[1]}}, options});
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().text().c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(by_count ? 0 : limit);
  while (by_count ? static_cast<long>(ms.size()) < limit : Clock::now() < end) {
    const auto t0 = Clock::now();
    if (auto st = dorv::page::SavePage(ctx, **pool, req, argv[2], "BENCH"); !st) {
      std::fprintf(stderr, "save failed: %s\n", st.error().text().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::printf("%zu %.3f %.0f %.3f %.3f\n", ms.size(), seconds, ms.size() / seconds, at(0.50), at(0.99));
  return 0;
}
