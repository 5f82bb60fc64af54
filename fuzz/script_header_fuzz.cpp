// The header reader of the component script files, which come from the Git
// remote as well as from the builder's own export.
//
// Properties: a header read has each field of its own characters, taken
// from the text; the file data of a header agrees with the header.
#include <cstddef>
#include <string>
#include <string_view>

#include "dorv/pkg/services/script_header.h"
#include "fuzz/check.h"

using namespace dorv::services;

namespace {

bool Only(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto header = InitHeader(text);
  auto file = GetRepoFileDataFromHeader(text);
  FUZZ_CHECK(header.has_value() == file.has_value());
  if (!header) return 0;

  FUZZ_CHECK(!header->dorv_version.empty() && Only(header->dorv_version, "0123456789."));
  FUZZ_CHECK(!header->id.empty() && Only(header->id, "0123456789abcdef-"));
  FUZZ_CHECK(!header->type.empty() && Only(header->type, std::string(kUpper) + "_"));
  FUZZ_CHECK(Only(header->subtype, std::string(kUpper) + "0123456789_"));
  FUZZ_CHECK(!header->name.empty() && header->name.find('\n') == std::string::npos);
  for (const std::string* field : {&header->dorv_version, &header->name, &header->id, &header->type}) {
    FUZZ_CHECK(text.find(*field) != std::string_view::npos);
  }
  FUZZ_CHECK(file->component == header->type);
  FUZZ_CHECK(file->data.id == header->id && file->data.name == header->name && file->data.type == header->subtype);
  FUZZ_CHECK(file->data.editor.empty() && file->data.edit_time.empty());
  return 0;
}
