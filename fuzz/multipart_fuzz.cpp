// The form parser: ParseForm on a body under a Content-Type (and so
// ParseMediaType, the multipart reader and the urlencoded reader), with a
// small memory limit so that files spill to temporary files.
//
// Input: the Content-Type line, a line feed, the body.
//
// Properties: every file of a form reads back with its size; no temporary
// file outlives the form or a failed parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/http/body.h"
#include "common/http/multipart.h"
#include "fuzz/check.h"

namespace {

// 64 bytes: most seeds hold a file larger than that.
constexpr std::uint64_t kMemory = 64;

const std::filesystem::path& TempDir() {
  static const std::filesystem::path dir = [] {
    std::string tpl = (common::http::DefaultTempDir() / "multipart_fuzz.XXXXXX").string();
    if (mkdtemp(tpl.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TempDir(), ec);
    });
    return std::filesystem::path(tpl);
  }();
  return dir;
}

bool TempDirEmpty() { return std::filesystem::is_empty(TempDir()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto [content_type, body_text] = fuzz::SplitLine(fuzz::Text(data, size));
  {
    common::http::Body body{std::string(body_text)};
    auto form = common::http::ParseForm(body, content_type, kMemory, TempDir());
    if (form.has_value()) {
      for (const auto& [name, files] : form->files) {
        for (const common::http::FilePart& f : files) {
          auto bytes = f.ReadAll();
          FUZZ_CHECK(bytes.has_value());
          FUZZ_CHECK(bytes->size() == f.size());
          FUZZ_CHECK(f.spilled() == !f.file_path().empty());
        }
      }
    } else {
      FUZZ_CHECK(TempDirEmpty());
    }
  }
  FUZZ_CHECK(TempDirEmpty());
  return 0;
}
